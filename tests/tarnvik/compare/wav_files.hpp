#pragma once
// Stereo 32-bit float WAV files for the compare player's checks.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace tarnvik::testing {

// Writes `left` and `right` (equal lengths) as a float WAV at `rate`.
inline void write_float_wav(const std::filesystem::path& path, const std::vector<float>& left,
                            const std::vector<float>& right, std::uint32_t rate) {
    std::string b;
    const auto put = [&b](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const auto data = static_cast<std::uint32_t>(left.size() * 8);
    b += "RIFF";
    put(36 + data, 4);
    b += "WAVEfmt ";
    put(16, 4);
    put(3, 2);
    put(2, 2);
    put(rate, 4);
    put(rate * 8, 4);
    put(8, 2);
    put(32, 2);
    b += "data";
    put(data, 4);
    for (std::size_t i = 0; i < left.size(); ++i) {
        for (float s : {left[i], right[i]}) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &s, 4);
            put(bits, 4);
        }
    }
    std::ofstream(path, std::ios::binary) << b;
}

// A sine of `frames` frames at `hz` and `amplitude`, the same in both channels.
inline std::vector<float> sine(std::size_t frames, double hz, double rate, double amplitude = 1.0) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    return out;
}

}  // namespace tarnvik::testing
