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

// The picture averaged down (or up) to `width` × `height` (each at least 1):
// every pixel the mean of the area of the picture it covers, weighted by
// alpha, so that transparent pixels lend no colour to the edges. A picture
// drawn smaller than its pixels is scaled so first: sampling it on the GPU
// would skip most of its pixels and show their noise.
Picture box_scaled(const Picture& picture, int width, int height);

}  // namespace tarnvik::platform
