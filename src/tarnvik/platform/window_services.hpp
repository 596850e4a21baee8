#pragma once
// The program window's side of a GUI's frame (frame_services.hpp): the
// clipboard and the pointer's shape from the window, textures from its
// painter, the time from the steady clock, and the repaint request the
// window's loop waits with. A frame runs:
//   begin_frame (the releases asked for are carried out) ─► the GUI's frame asks ─► repaint_wait
#include <chrono>
#include <optional>

#include "tarnvik/platform/frame_services.hpp"

namespace tarnvik::platform {

class Window;
class Painter;

class WindowServices final : public FrameServices {
public:
    // The wait when a frame asks for none: the pace of an idle window.
    static constexpr std::chrono::milliseconds UNASKED_WAIT{200};

    // Both outlive the services.
    WindowServices(Window& window, Painter& painter) : window_(window), painter_(painter) {}

    // A frame begins, with the window's context current: the textures
    // released during the frame before are deleted, and the repaint request
    // starts over.
    void begin_frame();
    // How long the window may wait for its next frame: the shortest request
    // of this frame, `UNASKED_WAIT` when it made none.
    std::chrono::milliseconds repaint_wait() const { return asked_.value_or(UNASKED_WAIT); }

    std::string clipboard() override;
    // Changes the shape only when it differs from the one set last (each change is a request to the X server).
    void set_cursor(Cursor cursor) override;
    int largest_texture_side() const override;
    std::optional<TextureId> upload(int width, int height, std::span<const std::uint8_t> rgba) override;
    void release(TextureId texture) override;
    void repaint_after(std::chrono::milliseconds after) override;
    double now() const override;

private:
    Window& window_;
    Painter& painter_;
    std::optional<Cursor> cursor_;  // the shape set last
    std::optional<std::chrono::milliseconds> asked_;
};

}  // namespace tarnvik::platform
