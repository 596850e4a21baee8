#pragma once
// Hands a render's blocks to another thread, so that an offline render and the
// encoding of its file run side by side on two cores.
//
//   render thread: take ─► copy into a free slot ──► [ring of slots] ──► encoder thread: out.take
//
// The ring is small and made once: a full ring makes the render wait, an empty
// one the encoder. The blocks reach `out` in order and unchanged, so what `out`
// makes does not depend on whether the queue stands between.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "tarnvik_core/stream/offline.hpp"

namespace tarnvik_core::stream {

class BlockQueue final : public BlockSink {
public:
    // Starts the thread that feeds `out`, which must outlive the queue.
    explicit BlockQueue(BlockSink& out, std::size_t slots = 8);
    ~BlockQueue() override;
    BlockQueue(const BlockQueue&) = delete;
    BlockQueue& operator=(const BlockQueue&) = delete;

    // Copies the block into the ring, waiting while it is full. Answers false
    // once `out` has answered false (or failed); later blocks are not passed on.
    bool take(std::span<const float> left, std::span<const float> right) override;

    // Waits until `out` has taken every block, and ends the thread. Answers
    // whether `out` went on to the end.
    bool finish();

private:
    struct Slot {
        std::vector<float> left, right;
        std::size_t frames = 0;
    };
    void feed();

    BlockSink& out_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t first_ = 0;   // the oldest filled slot; guarded by mutex_
    std::size_t filled_ = 0;  // guarded by mutex_
    bool closed_ = false;     // no more blocks; render thread writes, guarded by mutex_
    bool going_ = true;       // `out` still takes blocks; encoder thread writes, guarded by mutex_
    std::thread thread_;
};

}  // namespace tarnvik_core::stream
