// The reclaim thread sleeps while no garbage comes; what is handed over next
// must wake it, and be destroyed there, never on the thread that handed it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tarnvik/player/reclaim.hpp"

namespace tarnvik::player {
namespace {

using namespace std::chrono_literals;

// Counts its destructions and notes the threads they ran on.
struct ReclaimProbe {
    static inline std::atomic<int> gone{0};
    static inline std::mutex lock;
    static inline std::vector<std::thread::id> threads;
    ~ReclaimProbe() {
        const std::lock_guard hold(lock);
        threads.push_back(std::this_thread::get_id());
        gone.fetch_add(1);
    }
};

bool reclaim_probes_gone(int count, std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (ReclaimProbe::gone.load() < count) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Hand-overs back to back (the thread keeps its pace), a little apart (the
// thread may be falling asleep as each comes) and far apart (it is asleep for
// each): every one is destroyed, on the reclaim thread, with the player still
// running. A lost wake-up leaves garbage on the ring until the player stops.
TEST(Reclaimer, GarbageHandedOverWhileItSleepsIsDestroyedOnItsThread) {
    const struct {
        const char* name;
        std::chrono::microseconds apart;
        int count;
    } cases[] = {
        {"back to back", 0us, 3000},  // past the ring: some wait on the render side's own list
        {"a little apart", 300us, 200},
        {"far apart", 70ms, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReclaimProbe::gone = 0;
        ReclaimProbe::threads.clear();
        auto ring = std::make_shared<GarbageRing>(Reclaim::RING);
        Reclaimer reclaimer(ring);
        Reclaim hands(ring);
        std::this_thread::sleep_for(60ms);  // its first pass found nothing: it sleeps
        for (int i = 0; i < c.count; ++i) {
            hands.hand(garbage_of(new ReclaimProbe));
            if (c.apart > 0us) std::this_thread::sleep_for(c.apart);
        }
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (hands.kept() > 0 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(1ms);
            hands.flush();
        }
        EXPECT_TRUE(reclaim_probes_gone(c.count, 10s)) << ReclaimProbe::gone.load() << " of " << c.count;
        reclaimer.stop();
        const std::lock_guard hold(ReclaimProbe::lock);
        for (const std::thread::id thread : ReclaimProbe::threads) EXPECT_NE(thread, std::this_thread::get_id());
    }
}

}  // namespace
}  // namespace tarnvik::player
