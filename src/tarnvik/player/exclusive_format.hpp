#pragma once
// The sample formats of exclusive output and the conversion into them.
//
// The device is offered the formats finest first; the first it takes is kept
// for the stream. Each period the player's stereo floats are converted into the
// device's bytes, with the volume gain moving linearly over the period from
// the previous period's gain to the new one (both channels of a frame alike).
// 16-bit output is dithered (triangular, one xorshift state per channel).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace tarnvik::exclusive {

struct SampleFormat {
    std::size_t bytes;      // one sample's container, little-endian
    std::string_view name;  // what the output's description shows
};

// In the order they are offered.
enum FormatIndex : std::uint8_t { FLOAT32 = 0, INT32 = 1, INT24_IN_32 = 2, INT24_PACKED = 3, INT16_DITHERED = 4 };
inline constexpr std::array<SampleFormat, 5> FORMATS{{
    {4, "32-bit float"},
    {4, "32 bits"},
    {4, "24 bits"},  // left-justified: the high three bytes
    {3, "24 bits"},
    {2, "16 bits, dithered"},
}};

// The first of the allowed formats (bit i: index i) that `takes` accepts.
std::optional<FormatIndex> finest(std::uint8_t allowed, const std::function<bool(FormatIndex)>& takes);

// The rates a device is asked for, in order: the mixer's, 48000, 44100, 96000;
// the first one that `takes` accepts.
std::optional<std::uint32_t> first_rate_taken(std::uint32_t mixer_rate, const std::function<bool(std::uint32_t)>& takes);

// The two channels' dither states; set once per output thread, never reset.
struct Dither {
    std::uint32_t left = 0x9E3779B9u;
    std::uint32_t right = 0x7F4A7C15u;
};

// Converts the interleaved stereo `samples` (full scale ±1) into `out`
// (samples.size() × FORMATS[format].bytes bytes). The gain of frame i is
// `from_gain` + i × (`to_gain` − `from_gain`) / frames. Values that are not a
// number become 0 in the integer formats; everything is limited to the range.
void convert(FormatIndex format, std::span<const float> samples, float from_gain, float to_gain, Dither& dither,
             std::span<std::byte> out) noexcept;

// The same, one sample at a time: the values `convert` must give bit for bit
// (it works on several samples at once where the processor can).
void convert_plain(FormatIndex format, std::span<const float> samples, float from_gain, float to_gain, Dither& dither,
                   std::span<std::byte> out) noexcept;

}  // namespace tarnvik::exclusive
