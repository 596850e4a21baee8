#pragma once
// The device pull: the one road by which rendered sound leaves the player.
// Every output (the shared-mode device callback and its keeper, the silent
// pacer) calls it once per device period with a buffer to fill.
//
//   render-ahead ring (stereo) ─► gain ramp ─► device buffer (C channels, silence when short)
//                                                  ├─► tap ring (stereo, as the device got it)
//                                                  └─► counters, clock ─► wake the render thread
//
// An underrun (a short ring once the sound flows) is silence on the device
// and in the tap, where it marks the gap. The clock still counts those
// frames, so everything timed by it keeps its place; the ring owes them, and
// the pulls that follow drop them as the render thread catches up: the sound
// after the gap is what was due then, on its lead, not delayed by the gap.
//
// A device that tells what it still holds from earlier pulls (frames written
// to it and not yet played) has the clock set to the frame it plays now, so
// that events stamped by the clock sound their lead after they were stamped,
// not that queue's length later.
//
// It allocates nothing and waits for nothing: the dropout list's lock is only
// tried, and the list never grows past what was reserved for it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "tarnvik/player/render_thread.hpp"

namespace tarnvik::player {

// The pull's state; one thread at a time runs the pull on it.
struct PullData {
    PullData(RenderLink output, std::shared_ptr<SampleRing> tap, double rate);

    RenderLink output;
    std::shared_ptr<SampleRing> tap;  // null without a tap file
    float gain = 1.0f;                // of the current frame
    std::uint64_t owed = 0;           // frames played as silence in an underrun, dropped from the ring as they come
    float gain_step;                  // per frame: a full swing takes 5 ms
};

// Fills all of `buffer` (interleaved, `channels` samples a frame, 1 or more).
// The ring's left and right go to the first two channels (a one-channel
// device gets the left only); further channels, a short ring and a tail that
// makes no whole frame are silence. `held`: the frames of earlier pulls the
// device has not played yet, when it can tell; without it the frames taken
// count as played.
void device_pull(PullData& pull, std::span<float> buffer, std::size_t channels,
                 std::optional<std::uint64_t> held = std::nullopt) noexcept;

// The output gain one frame later: one step towards the target, never past
// it (the mute ramp; also the host's render).
float ramp(float gain, float target, float step) noexcept;

// Interleaved stereo taken by the tap ring: 4 seconds.
std::size_t tap_ring_samples(double rate) noexcept;

}  // namespace tarnvik::player
