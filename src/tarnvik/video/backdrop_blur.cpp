// One pass of the box blur: a running sum along each line.
#include "tarnvik/video/backdrop_blur.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "tarnvik_core/fatal.hpp"

namespace tarnvik::video::backdrop {

void blur(std::span<std::uint8_t> pixels, std::size_t count, std::size_t lines, std::size_t line_step,
          std::size_t pixel_step, std::uint32_t radius) {
    if (count == 0 || lines == 0) return;
    // The last byte of the last line, computed without overflowing.
    const std::size_t room = pixels.size();
    // The last pixel's first byte, (lines − 1) × line_step + (count − 1) × pixel_step, must leave
    // three bytes. Comparing against quotients of the room, instead of multiplying, keeps huge
    // steps from wrapping. A step of zero is divided as one.
    const bool fits = room >= 3 && (lines - 1) <= (room - 3) / std::max<std::size_t>(line_step, 1) &&
                      (count - 1) <= (room - 3 - (lines - 1) * line_step) / std::max<std::size_t>(pixel_step, 1);
    if (!fits) tarnvik_core::fatal("blurring lines that reach past the picture");

    // The line as it was, so the pass reads only unblurred values.
    std::vector<std::uint8_t> scratch(count * 3);
    // Adding radius before dividing by 2 × radius + 1 rounds to nearest: with radius 1, pixels 10,
    // 11 and 13 sum to 34, and (34 + 1) / 3 = 11.
    const std::uint32_t width = 2 * radius + 1;
    const std::size_t last = count - 1;
    const auto at = [last](std::int64_t j) {
        return static_cast<std::size_t>(std::clamp<std::int64_t>(j, 0, static_cast<std::int64_t>(last)));
    };
    for (std::size_t line = 0; line < lines; ++line) {
        std::uint8_t* start = pixels.data() + line * line_step;
        for (std::size_t j = 0; j < count; ++j)
            std::copy_n(start + j * pixel_step, 3, scratch.begin() + static_cast<std::ptrdiff_t>(3 * j));

        std::array<std::uint32_t, 3> sums{};
        const std::int64_t r = radius;
        // The window of pixel 0, with clamped indices: radius 2 sums pixels 0, 0, 0, 1 and 2.
        for (std::int64_t offset = -r; offset <= r; ++offset)
            for (std::size_t c = 0; c < 3; ++c) sums[c] += scratch[3 * at(offset) + c];
        for (std::size_t j = 0; j < count; ++j) {
            std::uint8_t* out = start + j * pixel_step;
            for (std::size_t c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>((sums[c] + radius) / width);
            const std::size_t enters = at(static_cast<std::int64_t>(j) + r + 1);
            const std::size_t leaves = at(static_cast<std::int64_t>(j) - r);
            // Slides the window one pixel. The leaving pixel is always inside the sum, so the
            // unsigned subtraction never goes below zero.
            for (std::size_t c = 0; c < 3; ++c) sums[c] = sums[c] + scratch[3 * enters + c] - scratch[3 * leaves + c];
        }
    }
}

std::uint32_t blur_radius(std::uint64_t longer_side) {
    // A side of 1188 gives 18; any side under 192 gives 2.
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(2, longer_side / 64));
}

}  // namespace tarnvik::video::backdrop
