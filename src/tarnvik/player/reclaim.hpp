#pragma once
// Where the render thread's garbage goes: faded and retired engines, run
// `Layers` closures and channel nodes travel on a preallocated ring to the
// reclaim thread, which destroys them every 50 ms at normal priority, so that
// freeing a large engine never costs the render thread a dropout.
//
//   render thread: Reclaim::hand ─► ring (1024) ─► reclaim thread: dispose
//                        └─ ring full: kept on a list of its own (4096), handed over later
//
// Neither side waits on the other. A pass that found nothing puts the reclaim
// thread to sleep until the next hand-over (an idle player wakes it never);
// only that first hand-over signals it, so a busy render thread makes no
// system call for it. Only when both the ring and the render thread's own
// list are full (the reclaim thread has stopped for minutes) is an object
// abandoned without being destroyed, and counted.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "tarnvik/base/spsc_ring.hpp"
#include "tarnvik/platform/wake.hpp"
#include "tarnvik/player/garbage.hpp"

namespace tarnvik::player {

// The ring between the render thread and the reclaim thread. Whatever is still
// on it when the last of them lets go of it is destroyed then.
class GarbageRing : public base::SpscRing<Garbage> {
public:
    using base::SpscRing<Garbage>::SpscRing;
    ~GarbageRing() {
        while (std::optional<Garbage> g = pop()) g->dispose();
    }

    // Writer side: `push`, and the reader woken when it sleeps for want of garbage.
    bool hand_over(Garbage g) noexcept {
        if (!push(g)) return false;
        // Both sides exchange `asleep`, so one of them sees the other: the
        // reader that set it before this sees the push, or this sees it set.
        if (asleep.exchange(false, std::memory_order_acq_rel)) wake.signal();
        return true;
    }

    platform::Wake wake;           // signalled by the first hand-over after `asleep` is set, and by a stop
    std::atomic<bool> asleep{false};  // the reader waits on `wake` for the next hand-over
};

// The render thread's end of the road.
class Reclaim {
public:
    static constexpr std::size_t RING = 1024;
    static constexpr std::size_t KEPT = 4096;

    explicit Reclaim(std::shared_ptr<GarbageRing> ring);
    Reclaim(Reclaim&&) noexcept = default;
    // Whatever is still kept is destroyed here (the render thread is ending).
    ~Reclaim();

    // Hands `g` over, or keeps it for a later `flush`. Never allocates or frees.
    void hand(Garbage g) noexcept;
    // Hands over what was kept, as far as the ring has room.
    void flush() noexcept;

    std::size_t kept() const noexcept { return kept_.size(); }
    // Entries that could not be handed over at once, in all.
    std::uint64_t deferred() const noexcept { return deferred_; }
    // Entries abandoned because the ring and the list were both full.
    std::uint64_t abandoned() const noexcept { return abandoned_; }

private:
    std::shared_ptr<GarbageRing> ring_;
    std::vector<Garbage> kept_;  // capacity KEPT, reserved at start
    std::uint64_t deferred_ = 0;
    std::uint64_t abandoned_ = 0;
};

// The reclaim thread: destroys what arrives on the ring every 50 ms while
// garbage comes, sleeps until the next hand-over once a pass finds none, and
// ends when stopped; stopping destroys what is left.
class Reclaimer {
public:
    explicit Reclaimer(std::shared_ptr<GarbageRing> ring);
    ~Reclaimer();
    Reclaimer(const Reclaimer&) = delete;
    Reclaimer& operator=(const Reclaimer&) = delete;

    // Ends the thread after one last pass (idempotent).
    void stop();

private:
    void run();
    std::shared_ptr<GarbageRing> ring_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace tarnvik::player
