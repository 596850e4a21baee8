#pragma once
// What a window gives the GUI drawn in it, frame by frame, besides its input
// (window_input.hpp): the clipboard, the pointer's shape, textures on the
// drawing device, a time and a request to be drawn again. The program's own
// window implements it, and so does the plug-in's editor inside a host's
// window, so the GUI's frame never knows which window it is drawn in.
// Called on the window's thread only, between the start and the end of a frame.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarnvik::platform {

enum class Cursor { arrow, text, hand, crosshair, resize_horizontal, resize_vertical, hidden };

// A rectangle of framebuffer pixels, rows counted from the top; `right` and
// `bottom` lie just outside it.
struct PixelRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const PixelRect&) const = default;
    bool empty() const { return right <= left || bottom <= top; }
};

// A texture on the drawing device; 0 is none.
using TextureId = std::uint64_t;

class FrameServices {
public:
    virtual ~FrameServices() = default;

    // The clipboard's text (empty when it holds none).
    virtual std::string clipboard() = 0;
    virtual void set_cursor(Cursor cursor) = 0;

    // The largest side of a texture the device takes (4096 when it says none).
    virtual int largest_texture_side() const = 0;
    // Uploads `rgba` (width × height pixels, 4 bytes each, rows top first,
    // not premultiplied); none when a side is 0 or over the largest side.
    virtual std::optional<TextureId> upload(int width, int height, std::span<const std::uint8_t> rgba) = 0;
    // Lets a texture go. The release is carried out on the window's thread at
    // the start of the next frame or when the window closes, never into a
    // device that is gone; the texture may still be drawn this frame.
    virtual void release(TextureId texture) = 0;

    // Asks for the next frame after at most `after` (input comes sooner); the
    // shortest request of a frame wins.
    virtual void repaint_after(std::chrono::milliseconds after) = 0;
    // Seconds on a steady clock: the frame's time.
    virtual double now() const = 0;
};

}  // namespace tarnvik::platform
