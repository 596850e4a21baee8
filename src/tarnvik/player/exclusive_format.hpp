#pragma once
// The conversion into the sample formats of exclusive output (the formats
// themselves are the device's: platform/exclusive_device).
//
// Each period the player's stereo floats are converted into the device's
// bytes, with the volume gain moving linearly over the period from the
// previous period's gain to the new one (both channels of a frame alike).
// 16-bit output is dithered (triangular, one xorshift state per channel).
#include <cstddef>
#include <cstdint>
#include <span>

#include "tarnvik/platform/exclusive_device.hpp"

namespace tarnvik::exclusive {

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
