#pragma once
// The player's sample clock, shared by the player, the outputs and every
// producer of timed events. No lock: each reader computes `now` from atomics
// that the device pull (or, in Host mode, the host render) re-anchors.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace tarnvik::player {

struct Clock {
    std::chrono::steady_clock::time_point start;    // when the player started
    std::atomic<std::uint64_t> played{0};             // frames the output took; device pull adds
    std::atomic<std::uint64_t> callback_ns{0};        // ns from `start` to the latest pull; device pull
    std::atomic<std::uint64_t> played_at_callback{0};  // `played` right after the latest pull; device pull
    double rate = 48000.0;                            // Hz
    bool host = false;                                // Host mode: the host's render advances `played`

    // The current frame: in Host mode `played`; otherwise the latest pull's
    // `played_at_callback` plus the frames of the time since that pull (never
    // less than 0), saturating.
    std::uint64_t now() const noexcept;
    // The output took `frames` more frames now: `played` grows and the pull's
    // anchor (`played_at_callback`, `callback_ns`) moves here. Output side only.
    void advance(std::uint64_t frames) noexcept;
    // The same at a given instant of the monotonic clock (for tests).
    std::uint64_t now_at(std::chrono::steady_clock::time_point instant) const noexcept;
};

}  // namespace tarnvik::player
