/*
 * Keeps the shared sample clock: advance, on the output side, records the frames taken, the pull's
 * instant and the frame then heard; now_at extrapolates from that anchor by elapsed time times
 * rate; now and ahead build on it.
 */
#include "tarnvik/player/clock.hpp"

#include <algorithm>

#include "tarnvik/base/saturating.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::player {

std::uint64_t Clock::now() const noexcept { return now_at(std::chrono::steady_clock::now()); }

std::uint64_t Clock::ahead(std::uint64_t lead) const noexcept { return base::saturating_add(now(), lead); }

void Clock::advance(std::uint64_t frames, std::uint64_t unheard) noexcept {
    // fetch_add returns the old count, so adding frames gives the new total.
    const std::uint64_t now_played = played.fetch_add(frames, std::memory_order_relaxed) + frames;
    const auto since = std::chrono::steady_clock::now() - start;
    callback_ns.store(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()),
                      std::memory_order_relaxed);
    // A queue that grew (a device mending an underrun with silence of its own)
    // does not take the clock back: events already stamped keep their order.
    const std::uint64_t heard = now_played > unheard ? now_played - unheard : 0;
    const std::uint64_t before = played_at_callback.load(std::memory_order_relaxed);
    // Example: heard 900 after an anchor at 1000 leaves the anchor at 1000.
    played_at_callback.store(std::max(heard, before), std::memory_order_relaxed);
}

std::uint64_t Clock::now_at(std::chrono::steady_clock::time_point instant) const noexcept {
    // The host's render advances played itself, so no time is extrapolated.
    if (host) return played.load(std::memory_order_relaxed);
    const std::uint64_t base = played_at_callback.load(std::memory_order_relaxed);
    const std::uint64_t anchor_ns = callback_ns.load(std::memory_order_relaxed);
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(instant - start).count();
    // An instant at or before the pull counts as no time, so now never falls below the anchor's
    // frame.
    const double since_ns = elapsed > 0 && static_cast<std::uint64_t>(elapsed) > anchor_ns
                                ? static_cast<double>(static_cast<std::uint64_t>(elapsed) - anchor_ns)
                                : 0.0;
    // Example: 10 ms after the pull at 48000 Hz adds 480 frames.
    const auto frames = tarnvik_core::numbers::saturate<std::uint64_t>(std::floor(since_ns * 1e-9 * rate));
    return tarnvik::base::saturating_add(base, frames);
}

}  // namespace tarnvik::player
