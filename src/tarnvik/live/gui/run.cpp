#include "tarnvik/live/gui/run.hpp"

#include <chrono>
#include <optional>

#include "tarnvik/live/door.hpp"
#include "tarnvik/live/geometry.hpp"
#include "tarnvik/live/gui/gui.hpp"
#include "tarnvik/platform/painter.hpp"
#include "tarnvik/platform/window.hpp"
#include "tarnvik/platform/window_services.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live::gui {
namespace {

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

// One frame of the window program around the shared frame body; whether the
// window stays open.
bool run_frame(Gui& gui, platform::Window& window, platform::Painter& painter, platform::WindowServices& services,
               const platform::FrameInput& input) {
    if (gui.first_frame()) window.maximize();
    ImDrawData* drawn = gui.frame(input, services);
    if (std::optional<std::string> title = gui.title_change()) window.set_title(*title);
    if (platform::asks_to_close(input.events) && gui.close_goes_ahead()) return false;
    if (gui.quit()) return false;
    // Shown only when it looks different, or what showed was lost; where the
    // window keeps its back buffer, only the parts that changed.
    const bool forced = platform::must_repaint(input.events);
    if (window.shows_parts()) {
        if (window.show(painter.paint_parts(drawn, forced))) painter.forget_painted();
    } else if (painter.paint(drawn, forced)) {
        window.end_frame();
    }
    return true;
}

}  // namespace

std::expected<void, std::string> run(std::unique_ptr<App> app, const std::function<bool()>& closing) {
    auto live = std::make_unique<LiveDoor>(std::move(app));
    auto window = platform::Window::open(instrument_look);
    if (!window) {
        live.reset();  // its threads end before the window program does
        return std::unexpected(std::move(window.error()));
    }
    auto made = platform::Painter::create();
    if (!made) {
        window->close();
        live.reset();
        return std::unexpected(std::move(made.error()));
    }
    auto painter = std::make_unique<platform::Painter>(std::move(*made));
    platform::WindowServices services(*window, *painter);
    auto gui = std::make_unique<Gui>(std::move(live));

    // The frame asks when it wants the next one (soon while sound or work
    // goes on, rarely while idle); input wakes the window at once.
    std::chrono::milliseconds wait{0};
    for (;;) {
        const platform::FrameInput input = window->begin_frame(wait, platform::WakeOn::input);
        services.begin_frame();
        if (closing && closing()) break;
        if (!run_frame(*gui, *window, *painter, services, input)) break;
        wait = services.repaint_wait();
    }
    // The window object gives its textures back while their context lives,
    // and lets the live state go (its threads end before the window program does).
    gui.reset();
    painter.reset();
    window->close();
    return {};
}

}  // namespace tarnvik::live::gui
