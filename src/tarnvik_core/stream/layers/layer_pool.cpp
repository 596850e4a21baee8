#include "tarnvik_core/stream/layers/layer_pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/stream/engine.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tarnvik_core::stream::layers::layer_pool {
namespace {

// Pieces of 128 frames come every few milliseconds: a worker that has just
// finished spins this long for the next batch before it sleeps, and the caller
// spins as long before it sleeps on the last job, so that the usual hand-over
// costs no system call.
constexpr int SPINS = 2000;

constexpr std::uint64_t COUNT_BITS = 12;
constexpr std::uint64_t NEXT_BITS = 12;
constexpr std::uint64_t FIELD_MASK = (1u << 12) - 1;

std::uint64_t next_of(std::uint64_t ticket) { return (ticket >> COUNT_BITS) & FIELD_MASK; }
std::uint64_t count_of(std::uint64_t ticket) { return ticket & FIELD_MASK; }
std::uint64_t batch_of(std::uint64_t ticket) { return ticket >> (COUNT_BITS + NEXT_BITS); }

void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

}  // namespace

std::size_t Pool::workers_for(unsigned processors) noexcept {
    const std::size_t p = processors == 0 ? 2 : processors;
    return std::min<std::size_t>(3, std::max<std::size_t>(1, p - 1));
}

Pool::Pool(std::size_t workers, bool sound) : workers_(workers), sound_(sound) {
    try {
        for (std::size_t i = 0; i < workers_; ++i) {
            std::thread([this, i] { work(i); }).detach();
        }
    } catch (...) {
        fatal("the layers' threads");
    }
    for (std::uint32_t s = started_.load(std::memory_order_acquire); s < workers_;
         s = started_.load(std::memory_order_acquire)) {
        started_.wait(s, std::memory_order_acquire);
    }
}

bool Pool::claim_one() noexcept {
    std::uint64_t t = ticket_.load(std::memory_order_acquire);
    while (next_of(t) < count_of(t)) {
        if (ticket_.compare_exchange_weak(t, t + (1u << COUNT_BITS), std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
            // The batch cannot finish before this job does, so its fields stay
            // put until the job is counted; nothing of it is read after that.
            const std::uint64_t count = count_of(t);
            job_(context_, static_cast<std::size_t>(next_of(t)));
            if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) done_.notify_all();
            return true;
        }
    }
    return false;
}

namespace {
thread_local bool worker_thread = false;
}  // namespace

bool on_worker() noexcept { return worker_thread; }

void Pool::work(std::size_t index) noexcept {
    worker_thread = sound_;
    const std::string name = fmt::format("tarnvik {} {}", sound_ ? "layer" : "render", index);
    pthread_setname_np(pthread_self(), name.c_str());
    try {
        if (sound_) run_sound_thread_start();
    } catch (...) {
        // A failing hook leaves the worker at its normal priority; it still works.
    }
    started_.fetch_add(1, std::memory_order_acq_rel);
    started_.notify_all();
    for (;;) {
        const std::uint32_t seen = wake_.load(std::memory_order_acquire);
        bool worked = false;
        while (claim_one()) worked = true;
        if (worked) continue;
        int spins = 0;
        while (wake_.load(std::memory_order_acquire) == seen && spins < SPINS) {
            relax();
            ++spins;
        }
        wake_.wait(seen, std::memory_order_acquire);
    }
}

bool Pool::start(Job job, void* context, std::size_t count) noexcept {
    if (count == 0 || count > MAX_JOBS) return false;
    bool expected = false;
    if (!taken_.compare_exchange_strong(expected, true, std::memory_order_acquire)) return false;
    job_ = job;
    context_ = context;
    count_ = static_cast<std::uint32_t>(count);
    done_.store(0, std::memory_order_relaxed);
    const std::uint64_t batch = batch_of(ticket_.load(std::memory_order_relaxed)) + 1;
    ticket_.store((batch << (COUNT_BITS + NEXT_BITS)) | count, std::memory_order_release);
    wake_.fetch_add(1, std::memory_order_release);
    wake_.notify_all();
    return true;
}

void Pool::wait() noexcept {
    // Jobs no worker has taken yet (one may be slow to wake) are rendered here;
    // each job has buffers of its own, so the samples are the same.
    while (claim_one()) {
    }
    for (int spins = 0;; ++spins) {
        const std::uint32_t done = done_.load(std::memory_order_acquire);
        if (done == count_) break;
        if (spins < SPINS) {
            relax();
        } else {
            done_.wait(done, std::memory_order_acquire);
        }
    }
    taken_.store(false, std::memory_order_release);
}

std::uint64_t Pool::batches() const noexcept { return batch_of(ticket_.load(std::memory_order_acquire)); }

unsigned processors() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

Pool& POOL() {
    // Never destroyed: its workers run until the process ends.
    static Pool* const pool = new Pool(Pool::workers_for(std::thread::hardware_concurrency()));
    return *pool;
}

Pool& RENDER_POOL() {
    // Never destroyed: its workers run until the process ends.
    static Pool* const pool = new Pool(Pool::workers_for(processors()), false);
    return *pool;
}

}  // namespace tarnvik_core::stream::layers::layer_pool
