#pragma once
// The tonewheel organ's amplifier overdrive.
//
//   in ─► x pre ─► up x4 (polyphase, 32 taps a phase) ─► + bias ─► curve S ─► - S(bias)
//      ─► down x4 (128 taps) ─► x post ─► 10 Hz high-pass ─► out
//
// The curve S(a) = a (a^2 + 27) / (9 a^2 + 27) on [-3, 3] is a smooth
// saturation with slope 1 at 0 and slope 0 at the ends. Bending the signal
// makes harmonics far above the input's top, so the bending runs at four
// times the rate, between a Kaiser-windowed sinc (beta 8, cut-off at 0.9 of
// the base Nyquist frequency) used both ways. The bias makes the curve
// lopsided, which adds the even harmonics of a driven valve stage; the
// offset it leaves is taken out again by subtracting S(bias) and, for what the
// filters let through, by the high-pass. The two filters delay the sound by
// exactly 31 samples.
//
// A small signal comes out 10^(0.5 d) louder (10 dB at drive 1) while it
// meets the curve 6 x 10^(1.5 d) times louder than it came in.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tarnvik_core/kernel.hpp"

namespace tarnvik_core::organ {

// What the AVX2 twin of the drive's filtering works on: raw arrays only, so
// that no inline library code is compiled for AVX2 and then shared with the
// plain code by the linker.
struct DriveLanes {
    const double* block;      // the chunk's n input samples
    size_t n;
    double* input;            // 1063: history, chunk, spare
    const double* const* phases;
    double* const* shaped;    // the same four vectors, written
    double* decimated;        // n rounded up to 8
    const double* up;         // 4 x 32
    const double* down;       // 128
    double pre, bias, offset;
};
namespace detail {
void drive_stretch_avx2(const DriveLanes& lanes) noexcept;
// The same bits eight lanes at a time, where `has_avx512()`; in drive_avx512.cpp.
void drive_stretch_avx512(const DriveLanes& lanes) noexcept;
}

class Drive {
public:
    static constexpr size_t history = 31;   // samples each filter keeps from the last chunk
    static constexpr size_t chunk = 1024;   // samples filtered at a time at most
    static constexpr size_t spare = 8;      // zeros after a chunk: groups of 8 may read past its end
    static constexpr size_t taps = 128;

    // amount: the drive, clamped to 0..1 (the engine makes a Drive only above 0).
    Drive(double amount, double rate);

    // A live change of the amount: new gains and bias, filters and histories kept.
    void set_amount(double amount) noexcept;

    // Processes the block in place, any length. Never allocates.
    void run(std::span<double> block, Kernel kernel) noexcept;
    void run(std::span<double> block) noexcept { run(block, best_kernel()); }

    double pre() const noexcept { return pre_; }
    double post() const noexcept { return post_; }
    double bias() const noexcept { return bias_; }
    double offset() const noexcept { return offset_; }

    // S of a value first clamped to -3..3 (a value that is not a number stays one).
    static double curve(double a) noexcept;
    // The 128-tap filter h, computed once per process.
    static const std::array<double, taps>& filter() noexcept;

private:
    void stretch(std::span<double> chunk) noexcept;       // steps after the silence test
    void stretch_avx2(std::span<double> chunk) noexcept;  // the same, four lanes at a time
    void finish(std::span<double> chunk) noexcept;        // high-pass and history, shared

    static constexpr size_t width = history + chunk + spare;  // 1063
    std::vector<double> input_;                 // width: history, chunk, spare zeros
    std::array<std::vector<double>, 4> phases_; // width each: shaped samples of sub-sample phase k
    std::vector<double> decimated_;             // chunk + spare: y before the high-pass
    double pre_ = 0.0;
    double post_ = 0.0;
    double bias_ = 0.0;
    double offset_ = 0.0;
    std::array<std::array<double, 32>, 4> up_;  // up[k][j] = 4 h[4 j + k]
    std::array<double, taps> down_;             // h
    uint64_t quiet_ = 0x7fffffffffffffffull;    // zero inputs since the last non-zero one
    double dc_coef_;
    double last_in_ = 0.0;
    double last_out_ = 0.0;
};

}  // namespace tarnvik_core::organ
