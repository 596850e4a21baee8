#include "tarnvik/live/gui/run.hpp"

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/geometry.hpp"
#include "tarnvik/platform/window.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live::gui {

std::expected<void, std::string> run(std::unique_ptr<App> app, const std::function<bool()>& closing) {
    const auto look = [](const platform::Display& display) {
        std::optional<WorkArea> area;
        if (display.work_area) {
            area = WorkArea{display.work_area->left, display.work_area->top, display.work_area->width,
                            display.work_area->height};
        }
        const WindowPlacement placement = window_placement(area, display.dpi);
        platform::WindowLook wanted{std::string(product::get().name), placement.width, placement.height,
                                    std::nullopt, std::nullopt, product::get().icon};
        if (placement.position) {
            wanted.left_pt = placement.position->x;
            wanted.top_pt = placement.position->y;
        }
        return wanted;
    };
    const auto frame = [&app, &closing](bool) {
        if (closing && closing()) return false;
        app->tick();
        ++app->core.frames;
        return !app->core.quit;
    };
    auto ran = platform::run_window(look, frame);
    app.reset();  // its threads end before the window program does
    return ran;
}

}  // namespace tarnvik::live::gui
