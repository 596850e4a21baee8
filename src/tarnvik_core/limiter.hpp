#pragma once
// The stereo look-ahead peak limiter at the end of every road to the listener.
//
//   in ─► × gain ramp ─► peak ─► target gain (hold L frames, release 200 ms)
//                   │                └─► [live: slow automatic gain] ─► mean of last L gains ─┐
//                   └─► delay of L frames (5 ms) ───────────────────────────────────────────── × ─► out
//
// Each frame entering is multiplied by the caller's gain ramp (a volume or a
// level) and its peak sets a target gain that holds the frame at the ceiling.
// The applied gain is the mean of the last L frame gains, so a reduction slides
// in linearly over L frames and is complete when the loud frame leaves the
// delay: a frame over the ceiling sets a target of at most ceiling / peak held
// for L frames, exactly the frames whose gains are averaged when it leaves.
//
// The live form adds a slow automatic gain: while the limiter keeps working the
// level eases down toward the target's (250 ms time constant), so a steadily hot
// signal is turned down rather than squashed; once the limiter lets go, both
// climb back at 5 dB per second.
//
// Lifecycle: building allocates the two rings; `process` never allocates, locks
// or fails. The delay and the gain history carry from call to call: with a
// constant gain, a stream cut into calls of any size gives the same samples as
// one call. One thread at a time.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace tarnvik_core::loudness {

class Limiter {
public:
    // The player's ceiling, about -1.0 dBFS.
    static constexpr float LIVE_CEILING = 0.891f;

    // A plain limiter (no automatic gain) for offline work; `ceiling` is the
    // largest magnitude a sample may leave with, linear.
    static Limiter with_ceiling(double rate_hz, float ceiling);

    // The player's limiter: ceiling 0.891 with the slow automatic gain.
    static Limiter live(double rate_hz);

    // Limits one block in place, `left.size()` frames; the input is first
    // multiplied by a ramp from `gain_from` (first frame) toward `gain_to` (one
    // step short of it on the last frame). Frames leave L frames after they
    // entered. Infinite or NaN input leaves as 0. Returns the smallest gain
    // applied to any frame of this call, 1.0 for an empty block; the reduction
    // in dB is -20 log10(max(result, 1e-6)). A right channel shorter than the
    // left is a caller's error that ends the program. Denormals are flushed to
    // zero during the call; the caller's floating-point mode is restored.
    float process(std::span<float> left, std::span<float> right, float gain_from, float gain_to) noexcept;

    // L, the look-ahead and delay in frames: floor(0.005 x rate), at least 1.
    std::size_t lookahead_frames() const noexcept { return delay_.size(); }
    float ceiling() const noexcept { return ceiling_; }
    // The gain the limiter aims at now, 1 when at rest.
    float target() const noexcept { return target_; }
    // The automatic gain in dB, never above 0; stays 0 in the plain form.
    float auto_db() const noexcept { return auto_db_; }

private:
    Limiter(double rate_hz, float ceiling, double auto_time_s, double auto_db_per_s);

    std::vector<std::array<float, 2>> delay_;  // look-ahead ring, (left, right) per frame
    std::vector<float> gains_;                 // frame gains of the last L frames
    double gain_sum_;                          // running sum of gains_, recomputed at each wrap
    std::size_t pos_ = 0;                      // common index into both rings
    std::size_t hold_ = 0;                     // frames during which the target may not rise
    float ceiling_;                            // linear
    float target_ = 1.0f;
    float release_;                            // per frame: 1 - exp(-1 / (0.2 s x rate))
    float auto_db_ = 0.0f;                     // automatic gain, dB, <= 0
    float auto_coef_;                          // automatic gain's fall per frame; 0: off
    float auto_step_;                          // automatic gain's rise in dB per frame; 0: off
};

}  // namespace tarnvik_core::loudness
