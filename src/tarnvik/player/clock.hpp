#pragma once
// The player's sample clock, shared by the player, the outputs and every
// producer of timed events. No lock: each reader computes `now` from atomics
// that the device pull (or, in Host mode, the host render) re-anchors.
//
// `now` is the frame the device plays at this instant. A device that tells
// how much it still holds (frames written to it and not yet played) has the
// anchor set that far back from `played`; for one that cannot tell, a frame
// counts as played once it was taken. Counting taken frames as played for a
// device that queues them would stamp every event that queue's length late.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace tarnvik::player {

struct Clock {
    std::chrono::steady_clock::time_point start;    // when the player started
    std::atomic<std::uint64_t> played{0};             // frames the output took; device pull adds
    std::atomic<std::uint64_t> callback_ns{0};        // ns from `start` to the latest pull; device pull
    std::atomic<std::uint64_t> played_at_callback{0};  // the frame the device played at the latest pull; device pull
    double rate = 48000.0;                            // Hz
    bool host = false;                                // Host mode: the host's render advances `played`

    // The current frame: in Host mode `played`; otherwise the latest pull's
    // `played_at_callback` plus the frames of the time since that pull (never
    // less than 0), saturating.
    std::uint64_t now() const noexcept;
    // The frame an event made now is stamped with: `now` plus the player's
    // `lead` (its render-ahead), saturating. Every live road stamps this way.
    std::uint64_t ahead(std::uint64_t lead) const noexcept;
    // The output took `frames` more frames now, and the device has not yet
    // played the last `unheard` of all it took (these frames included; 0: all
    // count as played). `played` grows; the anchor moves to this instant and
    // to `played` less `unheard`, never back before the previous anchor's
    // frame. Output side only.
    void advance(std::uint64_t frames, std::uint64_t unheard = 0) noexcept;
    // The same at a given instant of the monotonic clock (for tests).
    std::uint64_t now_at(std::chrono::steady_clock::time_point instant) const noexcept;
};

}  // namespace tarnvik::player
