#pragma once
// Test signals for the loudness, limiter and levelling tests, all made by code.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <algorithm>
#include <vector>

#include "tarnvik_core/random.hpp"

namespace tarnvik_core::loudness::signals {

struct Stereo {
    std::vector<float> left, right;
};

inline std::size_t frames_of(double seconds, double rate_hz) {
    return static_cast<std::size_t>(std::llround(seconds * rate_hz));
}

inline std::vector<float> sine(double hz, double amplitude, double seconds, double rate_hz,
                               double phase_rad = 0.0) {
    std::vector<float> out(frames_of(seconds, rate_hz));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate_hz + phase_rad));
    }
    return out;
}

// Repeatable noise for a given seed.
class Noise {
public:
    explicit Noise(std::uint64_t seed) : rng_{seed} {}
    std::uint64_t next() { return rng_.next(); }
    // Uniform in [0, 1).
    double uniform() { return rng_.uniform(); }
    // Uniform in [-1, 1).
    double bipolar() { return 2.0 * uniform() - 1.0; }

private:
    random::SplitMix64 rng_;
};

inline std::vector<float> white(double amplitude, double seconds, double rate_hz, std::uint64_t seed) {
    Noise noise(seed);
    std::vector<float> out(frames_of(seconds, rate_hz));
    for (float& v : out) v = static_cast<float>(amplitude * noise.bipolar());
    return out;
}

// Pink (1/f) noise from white noise through a bank of one-pole filters
// spread over the audio band, about 3 dB per octave down. Scaled so that its
// magnitude stays near or under `amplitude`; at 1, about -10.5 LUFS.
inline std::vector<float> pink(double amplitude, double seconds, double rate_hz, std::uint64_t seed) {
    Noise noise(seed);
    std::vector<float> out(frames_of(seconds, rate_hz));
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (float& v : out) {
        const double w = noise.bipolar();
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        const double p = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        v = static_cast<float>(amplitude * p / 8.0);
    }
    return out;
}

// Alternating stretches of a tone and of something much quieter.
inline std::vector<float> bursts(double hz, double loud_amplitude, double quiet_amplitude, double loud_s,
                                 double quiet_s, int repeats, double rate_hz) {
    std::vector<float> out;
    for (int i = 0; i < repeats; ++i) {
        const auto loud = sine(hz, loud_amplitude, loud_s, rate_hz);
        const auto quiet = sine(hz, quiet_amplitude, quiet_s, rate_hz);
        out.insert(out.end(), loud.begin(), loud.end());
        out.insert(out.end(), quiet.begin(), quiet.end());
    }
    return out;
}

// Raised-cosine fades over the first and the last `fade_s`: the wave neither
// starts nor stops with a jump.
inline std::vector<float> faded(std::vector<float> x, double fade_s, double rate_hz) {
    const std::size_t n = std::min(frames_of(fade_s, rate_hz), x.size() / 2);
    for (std::size_t i = 0; i < n; ++i) {
        const double g = 0.5 * (1.0 - std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(n)));
        x[i] = static_cast<float>(x[i] * g);
        x[x.size() - 1 - i] = static_cast<float>(x[x.size() - 1 - i] * g);
    }
    return x;
}

inline std::vector<float> scaled(std::vector<float> x, double gain) {
    for (float& v : x) v = static_cast<float>(v * gain);
    return x;
}

}  // namespace tarnvik_core::loudness::signals
