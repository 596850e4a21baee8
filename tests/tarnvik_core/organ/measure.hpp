#pragma once
// Measurements of what a listener hears, for the organ's tests: pitch from
// zero crossings, the level of one frequency, loudness as RMS.
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

namespace tarnvik_core::organ::measure {

// Times (in samples, interpolated) where the signal crosses zero upwards.
inline std::vector<double> rising_crossings(std::span<const double> x) {
    std::vector<double> at;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0 && x[i] >= 0.0) at.push_back(static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
    return at;
}

// Mean frequency in Hz from the first to the last upward zero crossing.
inline double pitch_hz(std::span<const double> x, double rate) {
    const std::vector<double> at = rising_crossings(x);
    if (at.size() < 2) return 0.0;
    return static_cast<double>(at.size() - 1) * rate / (at.back() - at.front());
}

// Amplitude of the component at `hz` (Goertzel over the whole span, Hann-windowed).
inline double amplitude_at(std::span<const double> x, double hz, double rate) {
    double re = 0.0, im = 0.0, window_sum = 0.0;
    const double n = static_cast<double>(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n);
        const double angle = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        re += w * x[i] * std::cos(angle);
        im -= w * x[i] * std::sin(angle);
        window_sum += w;
    }
    return 2.0 * std::hypot(re, im) / window_sum;
}

inline double rms(std::span<const double> x) {
    double sum = 0.0;
    for (double v : x) sum += v * v;
    return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

inline std::vector<double> sine(double hz, double amplitude, double rate, size_t frames) {
    std::vector<double> x(frames);
    for (size_t i = 0; i < frames; ++i)
        x[i] = amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
    return x;
}

}  // namespace tarnvik_core::organ::measure
