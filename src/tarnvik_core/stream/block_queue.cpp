#include "tarnvik_core/stream/block_queue.hpp"

#include <algorithm>

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/stream/engine.hpp"

namespace tarnvik_core::stream {
namespace {
// A slot holds one rendered block.
constexpr std::size_t SLOT_FRAMES = BLOCK_FRAMES;
}

BlockQueue::BlockQueue(BlockSink& out, std::size_t slots) : out_(out), slots_(std::max<std::size_t>(slots, 1)) {
    for (Slot& slot : slots_) {
        slot.left.resize(SLOT_FRAMES);
        slot.right.resize(SLOT_FRAMES);
    }
    thread_ = std::thread([this] { feed(); });
}

BlockQueue::~BlockQueue() { finish(); }

bool BlockQueue::take(std::span<const float> left, std::span<const float> right) {
    if (left.size() > SLOT_FRAMES || right.size() < left.size())
        fatal("index out of bounds: a block longer than a slot or a right channel shorter than the left");
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return filled_ < slots_.size() || !going_; });
    if (!going_) return false;
    // The slot past the filled ones is the render thread's alone until it is counted as filled.
    Slot& slot = slots_[(first_ + filled_) % slots_.size()];
    lock.unlock();
    std::copy(left.begin(), left.end(), slot.left.begin());
    std::copy(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(left.size()), slot.right.begin());
    slot.frames = left.size();
    lock.lock();
    ++filled_;
    changed_.notify_all();
    return going_;
}

void BlockQueue::feed() {
    for (;;) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return filled_ > 0 || closed_; });
        if (filled_ == 0) return;  // closed and drained
        // The oldest filled slot is the encoder thread's alone until it is counted as free.
        Slot& slot = slots_[first_];
        lock.unlock();
        bool going = false;
        try {
            going = out_.take(std::span(slot.left).first(slot.frames), std::span(slot.right).first(slot.frames));
        } catch (...) {
            going = false;  // a failing sink ends the render like one that says stop
        }
        lock.lock();
        first_ = (first_ + 1) % slots_.size();
        --filled_;
        if (!going) going_ = false;  // what is still queued is not passed on
        changed_.notify_all();
        if (!going) return;
    }
}

bool BlockQueue::finish() {
    if (!thread_.joinable()) return going_;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    thread_.join();
    return going_;
}

}  // namespace tarnvik_core::stream
