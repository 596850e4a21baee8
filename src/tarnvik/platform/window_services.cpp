/*
 * Forwards the clipboard and cursor to the window and texture calls to its painter, skips repeated
 * cursor shapes, and keeps the shortest repaint delay a frame asks for; begin_frame must run first
 * in each frame to delete released textures and clear that request.
 */
#include "tarnvik/platform/window_services.hpp"

#include <algorithm>

#include "tarnvik/platform/painter.hpp"
#include "tarnvik/platform/window.hpp"

namespace tarnvik::platform {

void WindowServices::begin_frame() {
    painter_.delete_released();
    asked_.reset();
}

std::string WindowServices::clipboard() { return window_.clipboard(); }

void WindowServices::set_cursor(Cursor cursor) {
    if (cursor_ == cursor) return;
    cursor_ = cursor;
    window_.set_cursor(cursor);
}

int WindowServices::largest_texture_side() const { return painter_.largest_texture_side(); }

std::optional<TextureId> WindowServices::upload(int width, int height, std::span<const std::uint8_t> rgba) {
    return painter_.upload(width, height, rgba);
}

void WindowServices::release(TextureId texture) { painter_.release(texture); }

void WindowServices::repaint_after(std::chrono::milliseconds after) {
    // A negative delay counts as zero, an immediate repaint.
    after = std::max(after, std::chrono::milliseconds{0});
    // Keeps the shortest ask: 50 ms then 16 ms leaves 16 ms.
    asked_ = asked_ ? std::min(*asked_, after) : after;
}

double WindowServices::now() const {
    // Seconds from the steady clock's own epoch, so only differences between two readings mean
    // anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace tarnvik::platform
