#pragma once
// Pictures compiled into the program (the editions' icons), decoded from PNG
// for the window's icon and for the window's own drawing.
#include <optional>
#include <span>
#include <vector>

namespace tarnvik::platform {

// 8-bit RGBA pixels, rows top first, not premultiplied.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

// The pixels of a PNG, or none when it cannot be decoded.
std::optional<Picture> decode_png(std::span<const unsigned char> png);

}  // namespace tarnvik::platform
