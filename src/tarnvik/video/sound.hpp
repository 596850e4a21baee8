#pragma once
// The video's sound: the MIDI file rendered offline at 48 kHz for exactly the
// video's length, its end faded over 1.2 s, levelled to −14 LUFS and dithered
// to interleaved 16-bit stereo for the encoder. Fills `permille` 0–250.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarnvik/player/touch.hpp"
#include "tarnvik/video/make.hpp"

namespace tarnvik::video::make {

struct Sound {
    std::vector<std::int16_t> samples;  // left, right, … ; round(seconds × 48000) frames
    std::string level;                  // the loudness report
};

// Calls `engine` once with 48000 (not at all when the MIDI bytes cannot be read).
std::expected<Sound, std::string> sound(EngineFactory engine, std::span<const std::uint8_t> midi,
                                        const std::optional<touch::Touch>& touch, double seconds, Watch& watch);

}  // namespace tarnvik::video::make
