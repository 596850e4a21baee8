/*
 * Keeps a fixed store of float blocks for recorded audio. The blocks are handed out as chains in
 * Samples and come back when those Samples are released. SamplePool keeps its free blocks on a
 * stack that is safe to use from several threads. The stack's 64-bit top packs a change count
 * above a block number plus one, so a stale compare-exchange fails instead of linking a block that
 * was reused. Samples reach their data only through each_part, which walks the chain links in
 * chain_.
 */
#include "tarnvik/player/sample_pool.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::player {

namespace {
constexpr double POOL_S = 30.0;
constexpr std::size_t PIECE_FRAMES = 128;
// Mask for the lower 32 bits of top_ and of each free link; also the bound on the block count, so
// that block + 1 always fits.
constexpr std::uint64_t LOW = 0xFFFF'FFFFu;
}  // namespace

// [section] samples

Samples& Samples::operator=(Samples&& other) noexcept {
    if (this != &other) {
        // Gives back this object's own blocks before taking over other's. Moving other's pool_
        // leaves other with nothing to release.
        release();
        pool_ = std::move(other.pool_);
        first_ = other.first_;
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void Samples::release() noexcept {
    if (!pool_) return;
    // Rounds up to whole blocks: 600 samples in 256-sample blocks is 3 blocks. The chain link is
    // read before push, because once a block is pushed another thread may take it and relink it.
    const std::size_t blocks = (size_ + pool_->block_samples_ - 1) / pool_->block_samples_;
    std::uint32_t b = first_;
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::uint32_t next = pool_->chain_[b];
        pool_->push(b);
        b = next;
    }
    pool_.reset();
    size_ = 0;
}

template <class F>
void Samples::each_part(std::size_t at, std::size_t count, F&& f) const noexcept {
    const std::size_t per = pool_->block_samples_;
    std::uint32_t b = first_;
    // Skips whole blocks, then starts inside one. With 256-sample blocks, at = 600 and count =
    // 300, the walk skips 2 blocks and starts at 88. It gives 168 samples there and 132 from the
    // next block, with done = 0 and then 168.
    for (std::size_t skip = at / per; skip > 0; --skip) b = pool_->chain_[b];
    std::size_t within = at % per;
    std::size_t done = 0;
    while (done < count) {
        const std::size_t n = std::min(per - within, count - done);
        f(pool_->block(b) + within, done, n);
        done += n;
        within = 0;
        b = pool_->chain_[b];
    }
}

void Samples::write(std::size_t at, std::span<const float> values) noexcept {
    each_part(at, values.size(), [&](float* dst, std::size_t done, std::size_t n) {
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(done), n, dst);
    });
}

void Samples::zero(std::size_t at, std::size_t count) noexcept {
    each_part(at, count, [](float* dst, std::size_t, std::size_t n) { std::fill_n(dst, n, 0.0f); });
}

std::vector<float> Samples::to_vector() const {
    std::vector<float> out(size_);
    if (size_ > 0) {
        each_part(0, size_, [&](float* src, std::size_t done, std::size_t n) {
            std::copy_n(src, n, out.begin() + static_cast<std::ptrdiff_t>(done));
        });
    }
    return out;
}

// [section] the pool

SamplePool::SamplePool(std::size_t blocks, std::size_t block_samples)
    : block_samples_(block_samples), data_(blocks * block_samples), next_(blocks), chain_(blocks) {
    if (blocks == 0 || blocks >= LOW || block_samples == 0) tarnvik_core::fatal("a take's sample pool of no size");
    // Pushes from the highest block down, so block 0 ends on top and is taken first.
    for (std::uint32_t b = static_cast<std::uint32_t>(blocks); b > 0; --b) push(b - 1);
}

std::shared_ptr<SamplePool> SamplePool::make(std::size_t samples, std::size_t block_samples) {
    // Takes at least one block, so the constructor's zero check holds for make.
    const std::size_t blocks = std::max<std::size_t>(1, (samples + block_samples - 1) / block_samples);
    return std::shared_ptr<SamplePool>(new SamplePool(blocks, block_samples));
}

std::shared_ptr<SamplePool> SamplePool::for_takes(double rate_hz) {
    const auto frames = tarnvik_core::numbers::saturate<std::size_t>(std::ceil(POOL_S * rate_hz));
    // Two samples per frame. At 48 kHz, 1,440,000 frames become 2,880,000 samples, which fill
    // 11,250 blocks of 256.
    return make(2 * frames, 2 * PIECE_FRAMES);
}

std::optional<std::uint32_t> SamplePool::pop() noexcept {
    std::uint64_t top = top_.load(std::memory_order_acquire);
    for (;;) {
        const std::uint64_t plus_one = top & LOW;
        if (plus_one == 0) return std::nullopt;
        const auto b = static_cast<std::uint32_t>(plus_one - 1);
        const std::uint64_t next = next_[b].load(std::memory_order_relaxed);
        // The change count rises on every pop and push. A block popped and pushed back between the
        // load and the exchange gives a different top, so the exchange retries.
        const std::uint64_t changed = ((top >> 32) + 1) << 32 | next;
        if (top_.compare_exchange_weak(top, changed, std::memory_order_acq_rel, std::memory_order_acquire)) {
            free_.fetch_sub(1, std::memory_order_relaxed);
            return b;
        }
    }
}

void SamplePool::push(std::uint32_t b) noexcept {
    std::uint64_t top = top_.load(std::memory_order_relaxed);
    for (;;) {
        next_[b].store(static_cast<std::uint32_t>(top & LOW), std::memory_order_relaxed);
        const std::uint64_t changed = ((top >> 32) + 1) << 32 | (static_cast<std::uint64_t>(b) + 1);
        if (top_.compare_exchange_weak(top, changed, std::memory_order_release, std::memory_order_relaxed)) {
            free_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
}

std::optional<Samples> SamplePool::take(std::size_t samples) noexcept {
    // An empty Samples has no pool, so releasing it gives nothing back.
    if (samples == 0) return Samples{};
    const std::size_t blocks = (samples + block_samples_ - 1) / block_samples_;
    // A fast refusal only. The count can still fall before the pops below, and that case is
    // handled inside the loop.
    if (blocks > free_blocks()) return std::nullopt;
    Samples out;
    out.pool_ = shared_from_this();
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::optional<std::uint32_t> b = pop();
        if (!b) {
            // Another taker was quicker: give back what this one got.
            out.size_ = i * block_samples_;
            return std::nullopt;
        }
        if (i == 0) {
            out.first_ = *b;
        } else {
            chain_[last] = *b;
        }
        last = *b;
    }
    out.size_ = samples;
    return out;
}

}  // namespace tarnvik::player
