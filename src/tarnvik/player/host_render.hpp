#pragma once
// Host mode's render side: inside a plug-in the host's audio thread renders
// each block itself, with no render thread and no device.
//
//   host events ─► event(): frame = rendered + offset + delay, note-on velocity through the touch table
//   host block  ─► render(): take commands and events ─► pieces of ≤ 1024 frames ─► mute ramp ─► block
//                            └─► clock and counters as a device pull moves them
//
// Events are scheduled straight into the renderer (a channel send would
// allocate on the host's thread). A block allocates, frees, locks and writes
// nothing; what the renderer lets go goes to the player's reclaim thread.
#include <cstdint>
#include <memory>
#include <span>

#include "tarnvik/player/clock.hpp"
#include "tarnvik/player/renderer.hpp"
#include "tarnvik/player/touch.hpp"

namespace tarnvik::player {

class HostRender {
public:
    // `renderer` in piece mode; `delay_frames` is the player's lead.
    HostRender(std::unique_ptr<Renderer> renderer, std::shared_ptr<Clock> clock,
               std::shared_ptr<touch::TouchTable> touch, std::uint64_t delay_frames, float gain = 1.0f);

    // Renders the host's block (left and right of equal length).
    void render(std::span<float> left, std::span<float> right) noexcept;
    // An event of the block about to be rendered, `offset` frames into it.
    void event(std::size_t offset, std::uint8_t channel, tarnvik_core::midi::EventKind kind) noexcept;
    // What the host must make up for: the delay plus the limiter's look-ahead.
    std::uint64_t latency() const noexcept { return delay_frames_ + renderer_->lookahead_frames(); }

    const Renderer& renderer() const noexcept { return *renderer_; }

private:
    std::unique_ptr<Renderer> renderer_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<Stats> stats_;
    std::shared_ptr<touch::TouchTable> touch_;
    std::uint64_t delay_frames_;
    float gain_;
    float gain_step_;
};

}  // namespace tarnvik::player
