#pragma once
// The record channel: the render thread's `Rec` messages to the live state's
// take collector.
//
// Its one sender is the render thread, which may not allocate, so unlike the
// event and command channels it holds a fixed number of messages, reserved at
// start: enough for a take's whole sample pool plus many events. The recorder
// ends a take when it is nearly full (as when the sample pool runs dry),
// keeping the last place for the `End`. As with the other channels, a send
// fails once the receiver is gone, and the receiver reads it as closed once
// the sender is gone and nothing is left.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "tarnvik/base/spsc_ring.hpp"
#include "tarnvik/player/messages.hpp"

namespace tarnvik::player {

namespace record_detail {
struct Shared {
    explicit Shared(std::size_t capacity) : ring(capacity) {}
    base::SpscRing<Rec> ring;
    std::atomic<bool> sending{true};
    std::atomic<bool> receiving{true};
};
}  // namespace record_detail

class RecordSender {
public:
    RecordSender() = default;
    RecordSender(RecordSender&&) noexcept = default;
    RecordSender& operator=(RecordSender&& other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~RecordSender() {
        if (shared_) shared_->sending.store(false, std::memory_order_release);
    }

    // Queues `rec`; false when the receiver is gone or there is no room (then
    // `rec` is dropped here, which hands its samples back to the pool).
    bool send(Rec&& rec) noexcept {
        if (!shared_ || !shared_->receiving.load(std::memory_order_acquire)) return false;
        return shared_->ring.push(std::move(rec));
    }
    // Messages that fit now.
    std::size_t room() const noexcept { return shared_ ? shared_->ring.space() : 0; }

private:
    friend std::pair<RecordSender, class RecordReceiver> record_channel(std::size_t);
    explicit RecordSender(std::shared_ptr<record_detail::Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<record_detail::Shared> shared_;
};

class RecordReceiver {
public:
    RecordReceiver() = default;
    RecordReceiver(RecordReceiver&&) noexcept = default;
    RecordReceiver& operator=(RecordReceiver&& other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~RecordReceiver() {
        if (shared_) shared_->receiving.store(false, std::memory_order_release);
    }

    // The next message, or none; never waits.
    std::optional<Rec> try_recv() {
        if (!shared_) return std::nullopt;
        return shared_->ring.pop();
    }
    // True when the sender is gone and nothing is left.
    bool closed() const noexcept {
        if (!shared_) return true;
        return !shared_->sending.load(std::memory_order_acquire) && shared_->ring.size() == 0;
    }

private:
    friend std::pair<RecordSender, RecordReceiver> record_channel(std::size_t);
    explicit RecordReceiver(std::shared_ptr<record_detail::Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<record_detail::Shared> shared_;
};

// A record channel holding up to `capacity` messages.
inline std::pair<RecordSender, RecordReceiver> record_channel(std::size_t capacity) {
    auto shared = std::make_shared<record_detail::Shared>(capacity);
    return {RecordSender(shared), RecordReceiver(shared)};
}

}  // namespace tarnvik::player
