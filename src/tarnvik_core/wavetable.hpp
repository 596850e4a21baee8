#pragma once
// Six wavetables of 32 waves each, band-limited at ten levels.
//
// Level L keeps harmonics 1..(512 >> L) in waves of 4096 >> L samples (at least
// 64), so an oscillator reads the level whose highest harmonic stays below the
// Nyquist frequency. Each wave is stored followed by a copy of its first sample,
// so interpolation may read index `size`. A wave is scaled to peak 1 at level 0,
// and that scale is kept for all its levels.
//
// The tables, by index: 0 Classic (sine, triangle, saw, square), 1 Harmonics,
// 2 Vowels, 3 Sync, 4 FM, 5 Fold.
#include <array>
#include <cstddef>
#include <vector>

namespace tarnvik_core::wavetable {

inline constexpr int WAVES = 32;
inline constexpr int LEVELS = 10;
inline constexpr int TABLE_COUNT = 6;

struct WaveLevel {
    std::vector<float> samples;  // WAVES x (size + 1)
    int size = 0;                // samples in one wave at this level
};

struct Wavetable {
    std::array<WaveLevel, LEVELS> levels;
};

// The table `index` (0..5), computed on first use; other threads asking
// meanwhile wait for it. Never freed.
const Wavetable& table(int index);

// Builds one table from scratch (what `table` keeps).
Wavetable make(int index);

// The level whose highest harmonic fits below min(0.45 rate, 20 kHz) at an
// oscillator frequency of `increment` x rate.
int level_for(float increment, float rate_hz) noexcept;

// Reads a table at level (limited to 9), position 0..1 across the waves and
// phase in [0, 1); no table gives 0.
float read(const Wavetable* table, int level, float position, float phase) noexcept;

}  // namespace tarnvik_core::wavetable
