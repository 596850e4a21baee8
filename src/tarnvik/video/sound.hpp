#pragma once
// The video's sound: the MIDI file rendered offline at 48 kHz for exactly the
// video's length, its end faded over 1.2 s, levelled to −14 LUFS and dithered
// to interleaved 16-bit stereo for the encoder. Fills `permille` 0–250.
#include <cstddef>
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
// Answers the MIDI reader's or the factory's message unchanged, or CANCELLED
// when `watch.cancel` is set during the render or when it ends.
std::expected<Sound, std::string> sound(EngineFactory engine, std::span<const std::uint8_t> midi,
                                        const std::optional<touch::Touch>& touch, double seconds, Watch& watch);

// The steps after the render, each on its own.

// Frames of the end's fade: 1.2 s at 48 kHz.
inline constexpr std::size_t FADE_FRAMES = 57600;

// Fades the last min(frames, FADE_FRAMES) = n frames of both channels: frame
// k of them times (n − k) / n in 32-bit float, so the last keeps 1/n.
void fade_end(std::span<float> left, std::span<float> right) noexcept;

// Interleaved 16-bit samples: each sample × 32767 plus a triangular dither of
// two outputs of a 32-bit xorshift started from its seed on every call,
// rounded half away from zero and held to −32768..32767.
std::vector<std::int16_t> dither_16(std::span<const float> left, std::span<const float> right);

}  // namespace tarnvik::video::make
