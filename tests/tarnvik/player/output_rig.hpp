#pragma once
// What the output tests share: the render thread's side of an output (ring,
// wake, clock, statistics) without a render thread, and a patient wait.
#include <chrono>
#include <memory>
#include <thread>

#include "tarnvik/player/render_thread.hpp"

namespace tarnvik::player::testing {

inline Output make_output(std::size_t ring_samples = 1 << 16) {
    Output out;
    out.ring = std::make_shared<SampleRing>(ring_samples);
    out.wake = std::make_shared<platform::Wake>();
    out.clock = std::make_shared<Clock>();
    out.clock->start = std::chrono::steady_clock::now();
    out.stats = std::make_shared<Stats>();
    return out;
}

// True once `condition` holds; false when it still does not after `limit`.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace tarnvik::player::testing
