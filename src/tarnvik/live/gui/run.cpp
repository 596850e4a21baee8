#include "tarnvik/live/gui/run.hpp"

#include <algorithm>
#include <chrono>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/geometry.hpp"
#include "tarnvik/platform/window.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live::gui {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds ACTIVE_FRAME{33};  // while the window has the focus
constexpr std::chrono::milliseconds IDLE_FRAME{200};   // while it has not, or is minimised

// The window titled, sized and placed for the display it opens on.
platform::WindowLook instrument_look(const platform::Display& display) {
    std::optional<WorkArea> area;
    if (display.work_area) {
        area = WorkArea{display.work_area->left, display.work_area->top, display.work_area->width,
                        display.work_area->height};
    }
    const WindowPlacement placement = window_placement(area, display.dpi);
    platform::WindowLook wanted{std::string(product::get().name), placement.width, placement.height, std::nullopt,
                                std::nullopt, product::get().icon};
    if (placement.position) {
        wanted.left_pt = placement.position->x;
        wanted.top_pt = placement.position->y;
    }
    return wanted;
}

}  // namespace

std::expected<void, std::string> run(std::unique_ptr<App> app, const std::function<bool()>& closing) {
    auto window = platform::Window::open(instrument_look);
    if (!window) {
        app.reset();  // its threads end before the window program does
        return std::unexpected(std::move(window.error()));
    }

    // A frame is due at `next`; input between frames waits for it, only a
    // close request comes at once.
    Clock::time_point next = Clock::now();
    for (;;) {
        const platform::FrameInput input = window->begin_frame(next - Clock::now(), platform::WakeOn::close_request);
        if (platform::asks_to_close(input.events)) break;
        if (closing && closing()) break;
        app->tick();
        app->frame_drawn();
        if (app->quit_asked()) break;
        window->end_frame();

        next += input.focused && !input.minimised ? ACTIVE_FRAME : IDLE_FRAME;
        next = std::max(next, Clock::now());
    }
    window->close();
    app.reset();  // its threads end before the window program does
    return {};
}

}  // namespace tarnvik::live::gui
