#pragma once
// stream/layers/: the layer mixer's worker threads, for every instrument it layers.
//
// The layer pool: the process-wide worker threads on which the layer mixer
// renders its sounding layers in parallel, in pieces and in whole blocks.
//
//   caller: start(batch) ─► render its own entries ─► wait: take the jobs not yet
//           taken, then spin, then sleep
//   workers "tarnvik layer 0".."2": wake ─► claim jobs one at a time ─► the last job done wakes the caller
//
// Built on first use (when the first layer mixer is made) and never torn down
// (its threads outlive every static). min(3, max(1, processors − 1)) workers;
// each runs the sound-thread start hook once when it starts, and building
// returns only when all have, so no thread starts later, under a render. Starting a batch and waiting for it take no lock and
// allocate nothing. One batch runs at a time: a caller that finds the pool busy
// (another mixer is using it) is told so and renders its jobs itself, which
// gives the same samples.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tarnvik_core::stream::layers::layer_pool {

using Job = void (*)(void* context, std::size_t job);

class Pool {
public:
    // Starts `workers` threads and waits until each has started (the sound
    // pool's have run the start hook); ends the program with "the layers'
    // threads" when one cannot be started.
    explicit Pool(std::size_t workers, bool sound = true);
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // The number of workers for `processors` logical processors (0, unknown, counts as 2).
    static std::size_t workers_for(unsigned processors) noexcept;
    std::size_t workers() const noexcept { return workers_; }

    // Runs jobs 0..count-1 as `job(context, i)` on the workers and returns at
    // once. False, with nothing started, when another batch is running or
    // `count` is 0 or above MAX_JOBS.
    bool start(Job job, void* context, std::size_t count) noexcept;
    // Runs the jobs no worker has taken yet, then returns when every job of the
    // started batch has run; then the pool is free.
    void wait() noexcept;

    static constexpr std::size_t MAX_JOBS = 4095;

    // How many batches were started so far (for statistics and tests).
    std::uint64_t batches() const noexcept;

private:
    void work(std::size_t index) noexcept;
    bool claim_one() noexcept;

    std::size_t workers_;
    bool sound_;  // the sound threads' pool: named "tarnvik layer N", start hook run
    std::atomic<bool> taken_{false};  // a caller owns the pool between start and wait
    // The running batch: written by its owner before it publishes `ticket_`,
    // read by workers only after they claimed a job of it.
    Job job_ = nullptr;
    void* context_ = nullptr;
    std::uint32_t count_ = 0;
    // Batch number (upper 40 bits), next job (12 bits), job count (12 bits):
    // one word, so a claim is a single compare-and-swap and a worker that
    // looks late at a finished batch finds no job in it.
    std::atomic<std::uint64_t> ticket_{0};
    std::atomic<std::uint32_t> done_{0};  // jobs of the running batch finished
    std::atomic<std::uint32_t> wake_{0};  // bumped for every batch; sleeping workers wait on it
    std::atomic<std::uint32_t> started_{0};  // workers past their start hook; the constructor waits for all
};

// The logical processors this process may run on (its affinity mask; the
// machine's count when that cannot be read), at least 1.
unsigned processors() noexcept;

// The one process-wide pool of sound threads (the player's pieces and
// blocks), built by the first caller.
Pool& POOL();

// The process-wide pool of offline renders' whole blocks, built by the first
// caller: workers named "tarnvik render N" at the priority of the thread
// that built it, that never run the sound threads' start hook, so that a
// render beside a playing player neither takes the player's workers nor runs
// at their priority.
Pool& RENDER_POOL();

// True on the sound pool's worker threads (already while they run the start
// hook), false on every other thread, the render pool's included.
bool on_worker() noexcept;

}  // namespace tarnvik_core::stream::layers::layer_pool
