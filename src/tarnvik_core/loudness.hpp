#pragma once
// Loudness and peak measurement of stereo sound.
//
//   left, right ─► K-weighting (shelf ─► high pass) ─► power per frame
//                   ─► 100 ms sums ─► 400 ms blocks ─► absolute gate (-70 LUFS)
//                   ─► relative gate (10 LU under) ─► integrated loudness
//   left, then right ─► sample peak + 4x interpolation between samples ─► true peak
//
// Loudness follows ITU-R BS.1770: the K-weighting constants are the standard's
// filter expressed as frequency, Q and gains, so the filter is designed for any
// rate. Both channels weigh 1. All filter arithmetic is 64-bit.
//
// The true peak uses a 16-tap Hann-windowed sinc at the three fractions 1/4,
// 1/2 and 3/4 between samples. To stay cheap it interpolates only around
// samples that can matter: a window whose two middle samples are both under
// 1/1.5 of the peak found so far is passed over. So the scan order (left
// channel first, windows in order) is part of the result.
//
// The functions keep no state; any thread may call them at any time. The other
// parts of this module are the limiter (limiter.hpp) and the levelling of
// rendered files (loudness_file.hpp).
#include <span>
#include <vector>

namespace tarnvik_core::loudness {

// The integrated loudness in LUFS of the frames both channels have, or minus
// infinity when there is nothing to measure (silence, or under 0.4 s of sound,
// or a rate under 5 Hz). Frames after the last whole 100 ms are not used.
double integrated(std::span<const float> left, std::span<const float> right, double rate_hz);

// The true peak in dB relative to full scale: 20 log10 of the largest magnitude
// among the samples and the values interpolated between them, each channel over
// its own length; minus infinity for silence. NaN samples are passed over; a
// channel under 16 samples counts by its sample peak alone.
double true_peak_db(std::span<const float> left, std::span<const float> right);

// The K-weighted power (left² + right², after the filter, from a zero state) of
// every frame both channels have.
std::vector<double> k_weighted_power(std::span<const double> left, std::span<const double> right,
                                     double rate_hz);

}  // namespace tarnvik_core::loudness
