#pragma once
// The silent output: stands in for a device when the player has none (output
// mode Silent). It pulls 480 frames at a time at real-time pace and discards
// them, so the render thread, the clock and everything timed by it run as
// with a device.
//
// The schedule is absolute, from the thread's start: pull k is due at
// t0 + 480·k / rate. A late pull is caught up by the following ones, which run
// without sleeping, so the pace never drifts.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "tarnvik/player/device_pull.hpp"

namespace tarnvik::player {

constexpr std::size_t SILENT_PERIOD_FRAMES = 480;

// The pacing loop (also the shared output's drain while it has no device),
// with its clock, its sleep and its pull given (tests drive it with a clock of
// their own). Ends at the first period that finds `stop` set.
template <class Now, class SleepUntil, class Pull>
void pace(const std::atomic<bool>& stop, std::uint64_t period_frames, double rate, Now now, SleepUntil sleep_until,
          Pull pull) {
    const auto t0 = now();
    for (std::uint64_t frames = period_frames; !stop.load(std::memory_order_acquire); frames += period_frames) {
        pull();
        const auto target = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(frames) / rate));
        if (now() < target) sleep_until(target);
    }
}

// While an output has lost its device: pulls at real-time pace with `pull` (the
// sound goes nowhere, but the clock and the render thread go on), and calls
// `reopen` every `retry_every`. Returns once `reopen` gives true, or at the
// first period that finds `stop` set.
template <class Pull, class Reopen>
void drain_until_reopened(const std::atomic<bool>& stop, std::uint64_t period_frames, double rate,
                          std::chrono::steady_clock::duration retry_every, Pull pull, Reopen reopen) {
    using steady = std::chrono::steady_clock;
    steady::time_point last_attempt = steady::now();
    std::atomic<bool> leave{false};
    pace(
        leave, period_frames, rate, [] { return steady::now(); },
        [](steady::time_point t) { std::this_thread::sleep_until(t); },
        [&] {
            pull();
            if (stop.load(std::memory_order_acquire)) {
                leave = true;
                return;
            }
            if (steady::now() - last_attempt < retry_every) return;
            last_attempt = steady::now();
            if (reopen()) leave = true;
        });
}

class SilentOut {
public:
    SilentOut(PullData pull, double rate);
    // Stops the thread and waits for it: it never outlives its player.
    ~SilentOut();
    SilentOut(const SilentOut&) = delete;
    SilentOut& operator=(const SilentOut&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tarnvik::player
