#pragma once
// The box blur with which the painter softens a background picture: one pass
// along lines of three-byte pixels, in place. The painter runs it six times,
// a horizontal then a vertical pass, three times over, which is close to a
// Gaussian blur at the cost of a box.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnvik::video::backdrop {

// One pass of a box blur of `radius` over `lines` lines of `count` pixels of
// three bytes each (all three channels alike). Line i starts at byte
// i × `line_step` of `pixels`; pixel j of a line lies j × `pixel_step` bytes
// after its start. Each pixel becomes the mean of the 2 × radius + 1 pixels
// around it, rounded to the nearest (an odd count never ties); beyond either
// end the edge pixel is repeated. Radius 0 changes nothing; so do lines of no
// pixels.
//
// A horizontal pass over a picture W × H with rows of 3W bytes: count W,
// lines H, line_step 3W, pixel_step 3; a vertical pass: count H, lines W,
// line_step 3, pixel_step 3W. Lines that reach past `pixels` are an internal
// error.
void blur(std::span<std::uint8_t> pixels, std::size_t count, std::size_t lines, std::size_t line_step,
          std::size_t pixel_step, std::uint32_t radius);

// The painter's blur radius for a picture whose longer side is `longer_side`
// pixels: a 64th of it, at least 2.
std::uint32_t blur_radius(std::uint64_t longer_side);

}  // namespace tarnvik::video::backdrop
