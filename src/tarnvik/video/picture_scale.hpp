#pragma once
// The scaler of background pictures: a separable cubic of our own over
// premultiplied RGBA, which makes only the part of the scaled picture that is
// kept (the painter's window, the whole of a small or cover copy).
//
//   stored pixels ─► rows: each needed source row to the window's columns
//                 ─► columns: those rows to the window's rows
//
// The kernel is the cubic convolution with a = −0.5 (Catmull-Rom), widened by
// the shrink factor when shrinking so that every source pixel counts; edge
// pixels are repeated beyond the picture. A picture kept at its size comes
// out unchanged.
#include "tarnvik/video/picture_decode.hpp"

#include <cstdint>

namespace tarnvik::video::backdrop {

// A rectangle of a picture, in pixels.
struct Window {
    std::uint64_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Window&, const Window&) = default;
};

// The `window` of `from` scaled to `to_width` × `to_height`: a picture of
// window.width × window.height premultiplied pixels. The window must lie
// inside that size and `from` must have pixels (an internal error otherwise).
Rgba scaled_window(const Rgba& from, std::uint64_t to_width, std::uint64_t to_height, Window window);

}  // namespace tarnvik::video::backdrop
