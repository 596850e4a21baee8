#pragma once
// The vivid colour of a picture: the colour its falling notes take when the
// video's note colour comes from its background picture.
//
//   RGB pixels ─► sample ─► Lab, binned by the top 5 bits of r, g, b
//              ─► bins, heaviest first ─► k-means (≤ 16 centres, 10 rounds)
//              ─► colourful groups (chroma ≥ 10) ─► hue families (±15°)
//              ─► best candidate by lightness, commonness and strength
//              ─► pushed to lightness 45 … 65 and chroma ≥ 60, inside sRGB
//
// Lab is CIE Lab with the D65 white (Xn 0.95047, Yn 1, Zn 1.08883). The result
// is the same on every run for the same pixels: bins that tie in pixel count
// and mean lightness keep the order of their keys.
//
// The callers pass the small upright copy of the picture (at most 560 × 240),
// so every pixel is read; a larger picture is sampled evenly, so that at most
// about 240,000 pixels are read whatever its size.
#include "tarnvik/video/text.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace tarnvik::video::palette {

// A CIE Lab colour: lightness 0 … 100, a and b the green–red and blue–yellow axes.
struct Lab {
    double l = 0.0, a = 0.0, b = 0.0;
};

// The colour of a picture with no colour worth taking (greys only, or no pixels).
inline constexpr text::Rgb NO_COLOUR{137, 146, 153};

// The picture's vivid colour. `pixels` are whole RGB triplets (red, green,
// blue, sRGB, one byte each) in any order of rows: the rows of a picture with
// no gaps between them, say; bytes after the last whole triplet are ignored.
// Never fails: a picture of greys only, or no pixels, gives NO_COLOUR.
text::Rgb vivid(std::span<const std::uint8_t> pixels);

// `lab` as sRGB bytes (channels rounded to the nearest, halves away from zero),
// or none when it lies outside the sRGB gamut by more than 0.001 in a linear
// channel (or is not a number).
std::optional<text::Rgb> rgb(Lab lab);

}  // namespace tarnvik::video::palette
