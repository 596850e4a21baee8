#pragma once
// A bounded ring between exactly one writing thread and one reading thread.
//
//   writer: push / write ─► [ slots ... ] ─► pop / read: reader
//
// The capacity is fixed when the ring is made (the only allocation); pushing,
// popping and the bulk copies never allocate, lock or wait. Each side owns its
// index and only reads the other's, with acquire/release ordering, so a value
// is fully written before the reader can see it. Used for the key ring, the
// render-ahead ring of samples, the record channel and the reclaim ring.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace tarnvik::base {

template <class T>
class SpscRing {
public:
    explicit SpscRing(std::size_t capacity) : slots_(capacity + 1) {}
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    std::size_t capacity() const noexcept { return slots_.size() - 1; }

    // Writer side. Values that can be written now (re-reads the reader's position).
    std::size_t space() const noexcept {
        const std::size_t w = write_.load(std::memory_order_relaxed);
        const std::size_t r = read_.load(std::memory_order_acquire);
        return capacity() - distance(r, w);
    }
    // False, with `value` untouched, when the ring is full.
    bool push(T&& value) noexcept(std::is_nothrow_move_assignable_v<T>) {
        const std::size_t w = write_.load(std::memory_order_relaxed);
        const std::size_t next = w + 1 == slots_.size() ? 0 : w + 1;
        if (next == read_.load(std::memory_order_acquire)) return false;
        slots_[w] = std::move(value);
        write_.store(next, std::memory_order_release);
        return true;
    }
    bool push(const T& value) noexcept(std::is_nothrow_copy_assignable_v<T>) {
        T copy = value;
        return push(std::move(copy));
    }
    // Writes all of `values` or nothing; false when they do not fit.
    bool write(std::span<const T> values) noexcept
        requires std::is_trivially_copyable_v<T>
    {
        return write(values, std::span<const T>{});
    }
    // Writes `first` then `second` as one record, both or nothing; the reader
    // sees them together.
    bool write(std::span<const T> first, std::span<const T> second) noexcept
        requires std::is_trivially_copyable_v<T>
    {
        if (first.size() + second.size() > space()) return false;
        std::size_t w = write_.load(std::memory_order_relaxed);
        for (std::span<const T> part : {first, second}) {
            const std::size_t head = std::min(part.size(), slots_.size() - w);
            std::copy_n(part.begin(), head, slots_.begin() + static_cast<std::ptrdiff_t>(w));
            std::copy(part.begin() + static_cast<std::ptrdiff_t>(head), part.end(), slots_.begin());
            w = (w + part.size()) % slots_.size();
        }
        write_.store(w, std::memory_order_release);
        return true;
    }

    // Reader side. Values waiting now.
    std::size_t size() const noexcept {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        const std::size_t w = write_.load(std::memory_order_acquire);
        return distance(r, w);
    }
    std::optional<T> pop() noexcept(std::is_nothrow_move_constructible_v<T>) {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) return std::nullopt;
        std::optional<T> out(std::move(slots_[r]));
        slots_[r] = T{};  // what the slot still owned goes with the value, not with the ring
        read_.store(r + 1 == slots_.size() ? 0 : r + 1, std::memory_order_release);
        return out;
    }
    // Copies up to out.size() values out; returns how many.
    std::size_t read(std::span<T> out) noexcept
        requires std::is_trivially_copyable_v<T>
    {
        const std::size_t n = std::min(out.size(), size());
        std::size_t r = read_.load(std::memory_order_relaxed);
        const std::size_t first = std::min(n, slots_.size() - r);
        std::copy_n(slots_.begin() + static_cast<std::ptrdiff_t>(r), first, out.begin());
        std::copy_n(slots_.begin(), n - first, out.begin() + static_cast<std::ptrdiff_t>(first));
        read_.store((r + n) % slots_.size(), std::memory_order_release);
        return n;
    }

private:
    std::size_t distance(std::size_t from, std::size_t to) const noexcept {
        return to >= from ? to - from : to + slots_.size() - from;
    }

    std::vector<T> slots_;  // one slot stays empty, so full and empty differ
    alignas(64) std::atomic<std::size_t> write_{0};  // writer stores, reader loads
    alignas(64) std::atomic<std::size_t> read_{0};   // reader stores, writer loads
};

}  // namespace tarnvik::base
