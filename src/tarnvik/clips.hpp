#pragma once
// The compare player's sound: decoded versions of one piece played from memory
// in a loop, switched with a 480-frame linear crossfade, and the A-weighted
// level that loudness matching evens out.
//
//   main thread ── ClipControl atomics (version, paused, origin, seek) ──► ClipEngine::process (render thread)
//   render thread ── position ──► main thread, MIDI thread
//
// The engine reads only atomics and allocates nothing while it plays; a seek
// request is taken with one exchange, so it is taken exactly once.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "tarnvik_core/stream/engine.hpp"

namespace tarnvik::clips {

// "None" in `origin` and `seek`.
inline constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();
// Frames of a crossfade between versions or positions.
inline constexpr std::uint32_t FADE_FRAMES = 480;

// What the player, its MIDI thread and the engine share; copies share the atomics.
struct ClipControl {
    std::shared_ptr<std::atomic<std::size_t>> version = std::make_shared<std::atomic<std::size_t>>(0);
    std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> origin = std::make_shared<std::atomic<std::uint64_t>>(NONE);
    std::shared_ptr<std::atomic<std::uint64_t>> seek = std::make_shared<std::atomic<std::uint64_t>>(NONE);
    std::shared_ptr<std::atomic<std::uint64_t>> position = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::size_t length = 0;  // the shortest version, frames
    std::size_t tail = 0;    // frames of silence after the end before the loop starts again
};

struct Clip {
    std::vector<float> left;
    std::vector<float> right;  // as long as `left`
};

class ClipEngine final : public tarnvik_core::stream::Engine {
public:
    ClipEngine(std::vector<Clip> versions, ClipControl control);

    void event(std::size_t offset, tarnvik_core::midi::EventKind event) override;
    void process(std::span<float> left, std::span<float> right) override;
    bool idle() const override;

private:
    std::vector<Clip> versions_;
    ClipControl control_;
    std::size_t length_ = 0;  // the shortest version
    std::size_t current_ = 0;
    std::size_t previous_ = 0;  // the version fading out
    std::uint32_t fade_ = 0;    // frames of fade left
    std::uint64_t play_ = 0;
    std::uint64_t previous_play_ = 0;
};

// The A-weighted level of a stereo signal in dB (a full-scale sine at 1 kHz in
// both channels: −6.02 dB; silence: −300 dB). One real transform per channel up
// to 2^20 frames; a longer signal is the power mean of its whole 2^16-frame chunks.
double a_weighted_db(std::span<const float> left, std::span<const float> right, double rate);

}  // namespace tarnvik::clips
