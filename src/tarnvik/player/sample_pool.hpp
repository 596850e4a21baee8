#pragma once
// The take's sample blocks: a pool of 30 s of stereo audio made when the
// player starts, from which the render thread takes the samples of every
// `Rec::Begin` and `Rec::Audio` and to which the collector hands them back by
// dropping them.
//
//   render thread: take(n) ─► Samples (a chain of blocks) ─► record channel ─► collector
//   collector: drops Samples ─► blocks back on the free stack ─► render thread
//
// The free blocks form a lock-free stack of block numbers whose top carries a
// change count, so that a block taken and given back between another thread's
// read and its exchange cannot be mistaken (any thread may give back, any may
// take). Taking and giving back never allocate or wait. A dry pool (the
// collector has not handed back 30 s of audio) answers none.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tarnvik::player {

class SamplePool;

// Samples taken from the pool: interleaved stereo in a chain of blocks. Owns
// its blocks and gives them back when destroyed.
class Samples {
public:
    Samples() = default;
    Samples(Samples&& other) noexcept { *this = std::move(other); }
    Samples& operator=(Samples&& other) noexcept;
    Samples(const Samples&) = delete;
    Samples& operator=(const Samples&) = delete;
    ~Samples() { release(); }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // Copies `values` in at sample `at`; the caller keeps within size().
    void write(std::size_t at, std::span<const float> values) noexcept;
    // Writes `count` zeros at sample `at`.
    void zero(std::size_t at, std::size_t count) noexcept;
    // All samples in order, as a new list (for the collector and tests).
    std::vector<float> to_vector() const;

private:
    friend class SamplePool;
    void release() noexcept;
    template <class F>
    void each_part(std::size_t at, std::size_t count, F&& f) const noexcept;

    std::shared_ptr<SamplePool> pool_;
    std::uint32_t first_ = 0;  // the first block of the chain
    std::size_t size_ = 0;     // samples
};

class SamplePool : public std::enable_shared_from_this<SamplePool> {
public:
    // A pool of `samples` interleaved samples (rounded up to whole blocks) in
    // blocks of `block_samples`.
    static std::shared_ptr<SamplePool> make(std::size_t samples, std::size_t block_samples);
    // The player's pool: 30 s of stereo at `rate_hz`, in blocks of one 128-frame piece.
    static std::shared_ptr<SamplePool> for_takes(double rate_hz);

    // `samples` samples in as few blocks as hold them, uninitialised; none when
    // the pool has not enough free blocks (then nothing is taken).
    std::optional<Samples> take(std::size_t samples) noexcept;

    std::size_t blocks() const noexcept { return next_.size(); }
    std::size_t block_samples() const noexcept { return block_samples_; }
    // Blocks free now (a snapshot; others may change it at once).
    std::size_t free_blocks() const noexcept { return free_.load(std::memory_order_relaxed); }

private:
    friend class Samples;
    SamplePool(std::size_t blocks, std::size_t block_samples);
    std::optional<std::uint32_t> pop() noexcept;
    void push(std::uint32_t block) noexcept;
    float* block(std::uint32_t b) noexcept { return data_.data() + static_cast<std::size_t>(b) * block_samples_; }

    std::size_t block_samples_;
    std::vector<float> data_;
    std::vector<std::atomic<std::uint32_t>> next_;  // free stack links (block + 1; 0 ends it)
    std::vector<std::uint32_t> chain_;  // a taken chain's links, written before it is sent
    // The top of the free stack: change count (upper 32 bits), block + 1 (lower 32; 0 = empty).
    std::atomic<std::uint64_t> top_{0};
    std::atomic<std::size_t> free_{0};
};

}  // namespace tarnvik::player
