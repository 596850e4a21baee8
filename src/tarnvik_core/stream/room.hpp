#pragma once
// The convolution reverb that follows every instrument engine.
//
//   left  ──┬──────────────────────────── × dry ──┐
//           └─► LL ─► wet L ◄─ RL ◄──┐            ├─► + ─► left
//           └─► LR ─► wet R ◄─ RR ◄──┤  × wet_gain┘
//   right ──┴────────────────────────┴─── × dry ────► + ─► right
//
// Two convolvers (left to left, right to right) for a two-channel response; for a
// room model's four-channel response (true stereo) one convolver of two inputs
// and two outputs, whose four paths share each input's transforms and sum each
// output's two paths as spectra before one inverse transform. The dry signal stays
// at full level; the wet signal is added on top, in place.
//
// A room knows when it has fallen silent: after `tail_need` frames of silent
// input with 0.2 s of output below -110 dB it sleeps, cutting whatever negligible
// tail its convolvers still hold, so that `busy` turns false and the engines and
// the layer mixer can report themselves idle. One non-zero (or NaN) input sample
// wakes it.
//
// Built with its engine on a worker thread (everything is allocated then); `run`
// never allocates, locks or fails. One thread runs a room at a time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarnvik_core/stream/conv.hpp"

namespace tarnvik_core::params {
struct Params;
}
namespace tarnvik_core::reverb {
struct Irs;
}

namespace tarnvik_core::stream::room {

// Frames per block; `run` takes at most this many frames per call.
inline constexpr std::size_t BLOCK = 1024;
// Output magnitude below which a sample is quiet (about -110 dB); NaN never is.
inline constexpr float QUIET = 3.16e-6f;

// The convolvers of a room: two (left, right), or one true-stereo convolver of
// two inputs and two outputs (paths LL, LR, RL, RR: left input to left output,
// left to right, right to left, right to right).
struct Stage {
    std::vector<conv::Convolver> convolvers;
};

class Room {
public:
    // None when the parameters give no reverb (reverb_amount 0 or less). The
    // responses come from reverb::irs (memory cache, disk cache or synthesis).
    static std::optional<Room> make(const params::Params& params, double rate_hz,
                                    std::uint64_t seed);

    // A room over responses already at hand, with wet gain 0.8 · amount.
    Room(const reverb::Irs& irs, double rate_hz, double amount);

    // Adds the room's sound to the stereo signal in place. With `piece`, min(left
    // length, 1024) frames in piece mode; without it exactly 1024 frames in block
    // mode (both buffers must hold them). The right buffer must be at least as long
    // as the frames processed. A caller keeps to one mode for a stream.
    void run(std::span<float> left, std::span<float> right, bool piece) noexcept;

    // True while any convolver still holds sound.
    bool busy() const noexcept;

    bool asleep() const noexcept { return asleep_; }
    float wet_gain() const noexcept { return wet_gain_; }
    float dry() const noexcept { return dry_; }
    std::uint64_t quiet_need() const noexcept { return quiet_need_; }
    std::uint64_t tail_need() const noexcept { return tail_need_; }
    const Stage& stage() const noexcept { return stage_; }

private:
    std::vector<float> wet_[2];  // convolver output for this call: left, right
    Stage stage_;
    std::uint64_t silent_in_ = 0;  // consecutive exactly silent input frames, saturating
    std::uint64_t quiet_out_ = 0;  // consecutive output frames below QUIET, saturating
    std::uint64_t quiet_need_;     // 0.2 s in frames
    std::uint64_t tail_need_;      // silent input frames before the room may sleep
    float dry_ = 1.0f;
    float wet_gain_;
    bool asleep_ = false;
};

// The text that names a room: "{spec text} at {rate} seed {seed}", or "off" when
// the parameters give no reverb. Equal keys mean equal rooms.
std::string key(const params::Params& params, double rate_hz, std::uint64_t seed);

// How long a response keeps sounding, gap-aware, as a multiple of 1024 samples:
// walking back from the end over 1024-sample blocks, the first block more than
// 20 dB louder in peak than the `window` samples before it (or coming within the
// window of the start) ends the walk.
std::uint64_t guard(std::span<const float> samples, std::uint64_t window);

}  // namespace tarnvik_core::stream::room
