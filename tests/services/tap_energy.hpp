#pragma once
// What the player's tap file (TARNVIK_TAP_WAV) holds near one frequency: how
// the window checks hear which sound plays.
#include <sndfile.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <vector>

namespace tarnvik::testing {

// The energy near `hz` in the last `seconds` of what the tap file holds so far
// (Goertzel, first channel); -1 when it cannot be read or is shorter.
inline double tap_energy_before_end(const std::filesystem::path& tap, double seconds, double hz) {
    SF_INFO info{};
    SNDFILE* file = sf_open(tap.c_str(), SFM_READ, &info);
    if (file == nullptr) return -1.0;
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    const auto n = static_cast<std::size_t>(seconds * info.samplerate);
    const auto frames = static_cast<std::size_t>(info.frames);
    if (frames < n) return -1.0;
    const double w = 2.0 * std::acos(-1.0) * hz / info.samplerate;
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = frames - n; i < frames; ++i) {
        const double s0 = samples[i * static_cast<std::size_t>(info.channels)] + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
}

}  // namespace tarnvik::testing
