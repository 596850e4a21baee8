/*
 * Drives the player's pull without a device: one thread at render priority pulls 480 stereo frames
 * per period into a scratch buffer and discards them, paced by the steady clock.
 */
#include "tarnvik/player/silent_out.hpp"

#include "tarnvik/base/thread_entry.hpp"
#include "tarnvik/platform/priority.hpp"

namespace tarnvik::player {

SilentOut::SilentOut(PullData pull, double rate) {
    thread_ = std::thread([this, pull = std::move(pull), rate]() mutable {
        base::guarded("the silent output", [&] {
            platform::priority::raise(platform::priority::Level::Render);
            std::array<float, 2 * SILENT_PERIOD_FRAMES> buffer{};
            pace(
                stop_, SILENT_PERIOD_FRAMES, rate, [] { return std::chrono::steady_clock::now(); },
                [](std::chrono::steady_clock::time_point t) { std::this_thread::sleep_until(t); },
                [&] { device_pull(pull, buffer, 2); });
        });
    });
}

SilentOut::~SilentOut() {
    // The release store pairs with pace's acquire load, which sees it at the start of its next
    // period, so join returns once the current period ends.
    stop_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

}  // namespace tarnvik::player
