/*
 * Renders a plug-in host's blocks on the host's own audio thread. event() schedules each host
 * event straight into the renderer at the block's frame plus the player's delay, and shapes
 * note-on velocity through the touch table. render() takes what was queued, renders the block in
 * pieces, ramps the gain toward the mute target and then moves the clock and counters as a device
 * pull would.
 */
#include "tarnvik/player/host_render.hpp"

#include <algorithm>

#include "tarnvik/player/device_pull.hpp"
#include "tarnvik_core/realtime.hpp"

namespace tarnvik::player {

namespace {
constexpr double MUTE_RAMP_S = 0.005;  // the device pull's mute ramp
}

// The gain step covers 0 to 1 in the ramp's time: at 48 kHz, 1 / (0.005 × 48000) ≈ 0.0042 a frame,
// so 240 frames.
HostRender::HostRender(std::unique_ptr<Renderer> renderer, std::shared_ptr<Clock> clock,
                       std::shared_ptr<touch::TouchTable> touch, std::uint64_t delay_frames, float gain)
    : renderer_(std::move(renderer)),
      clock_(std::move(clock)),
      stats_(renderer_->stats()),
      touch_(std::move(touch)),
      delay_frames_(delay_frames),
      gain_(gain),
      gain_step_(static_cast<float>(1.0 / (MUTE_RAMP_S * clock_->rate))) {}

void HostRender::event(std::size_t offset, std::uint8_t channel, tarnvik_core::midi::EventKind kind) noexcept {
    using tarnvik_core::midi::EventKind;
    if (const auto* on = kind.get_if<EventKind::NoteOn>())
        kind = EventKind::NoteOn{on->key, touch_->note_on(touch::Road::Host, on->velocity)};
    // Offset 10 with 4096 rendered and a delay of 960 schedules at frame 5066; the delay keeps
    // events from the block about to render from landing in the past.
    renderer_->schedule(renderer_->rendered() + offset + delay_frames_, channel, kind);
}

void HostRender::render(std::span<float> left, std::span<float> right) noexcept {
    tarnvik_core::realtime::mark_thread();
    const std::size_t frames = std::min(left.size(), right.size());
    // Taken before any piece, so commands and events queued since the last block apply to this
    // one.
    renderer_->take();
    // Read once a block: a mute change starts at the next block and is spread over frames by the
    // ramp.
    const float target = stats_->muted.load(std::memory_order_relaxed) ? 0.0f : 1.0f;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(frames - done, tarnvik_core::stream::BLOCK_FRAMES);
        renderer_->render(n);
        const std::span<const float> l = renderer_->left(n), r = renderer_->right(n);
        for (std::size_t i = 0; i < n; ++i) {
            gain_ = ramp(gain_, target, gain_step_);
            left[done + i] = l[i] * gain_;
            right[done + i] = r[i] * gain_;
        }
        // Only after l and r were copied out.
        renderer_->done(n);
        done += n;
    }
    stats_->callbacks.fetch_add(1, std::memory_order_relaxed);
    stats_->device_frames.fetch_add(frames, std::memory_order_relaxed);
    // Moved by the whole block once it is rendered.
    clock_->advance(frames);
    tarnvik_core::realtime::mark_thread(false);
}

}  // namespace tarnvik::player
