#pragma once
// The synthesizer's process-wide tables: a sine table, the band-limited step
// residual for the oscillators, and the ladder filter's frequency table.
//
// Each is computed once, on first use, by the thread that asks first (others
// asking meanwhile wait for it), in 64-bit arithmetic stored as 32-bit floats,
// and is read-only afterwards. The synthesizer asks for them when it is built, so
// no table is ever computed on the audio thread.
#include <array>
#include <cstdint>
#include <vector>

namespace tarnvik_core::analog {

inline constexpr int SINE_SIZE = 4096;        // one cycle; entry 4096 guards interpolation
inline constexpr int BLEP_OVERSAMPLING = 64;  // residual points per sample period
inline constexpr int BLEP_TAPS = 32;          // sample periods a residual lasts
inline constexpr int BLEP_SIZE = BLEP_OVERSAMPLING * BLEP_TAPS;  // 2048, plus a 0 guard
inline constexpr int LADDER_ROWS = 512;

// 4097 values: sin(2 pi i / 4096).
const std::vector<float>& sine_table();

// 2049 values: a band-limited unit step minus the naive one, 64 points per
// sample over the 32 samples after the step; -1 at entry 0, exactly 0 from
// entry 2047 on.
const std::vector<float>& blep_table();

// Computes the residual from scratch (what `blep_table` keeps).
std::vector<float> make_blep();

// Rows j = 0..511, evenly spaced in log frequency from 2e-5 to 0.245 cycles per
// filter step: the stage frequency `base`, the frequency `peak` where the
// ladder's loop phase reaches -180 degrees (where it resonates), and the
// feedback scale `comp` that makes the loop gain 1 there at resonance 1.
//
// `start` narrows the lookup's search: the float bits of a frequency at or
// above peak[0], less peak[0]'s bits, shifted right by LADDER_BUCKET_SHIFT
// (1/64 octave a bucket), pick a bucket b; start[b] is the count of peaks below
// the bucket's lowest float, so the count below any frequency in the bucket
// lies between start[b] and start[b + 1].
inline constexpr int LADDER_BUCKET_SHIFT = 17;
struct LadderTable {
    std::array<float, LADDER_ROWS> base;
    std::array<float, LADDER_ROWS> peak;
    std::array<float, LADDER_ROWS> comp;
    std::vector<std::uint16_t> start;  // one per bucket, and LADDER_ROWS at the end
};
const LadderTable& ladder_table();

// Table sine of a phase in [0, 1), linearly interpolated.
inline float sine_at(const float* table, float phase) noexcept {
    float x = phase * static_cast<float>(SINE_SIZE);
    int i = x > 0.0f ? static_cast<int>(x) : 0;  // x < 4096 * 2 for any phase below 2
    if (i > SINE_SIZE - 1) i = SINE_SIZE - 1;
    float a = table[i];
    return a + (table[i + 1] - a) * (x - static_cast<float>(i));
}

// The ladder's coefficients for a resonance placed at `frequency_hz`.
struct LadderCoefficients {
    float g;      // stage coefficient, 1 - exp(-2 pi b)
    float scale;  // feedback scale at resonance 1
};
LadderCoefficients ladder_lookup(const LadderTable& table, float frequency_hz, float rate_hz) noexcept;

}  // namespace tarnvik_core::analog
