#include "tarnvik/live/geometry.hpp"

#include <algorithm>

namespace tarnvik::live {
namespace {
constexpr double FRAME_WIDTH = 16.0;    // points taken off the work area for the window frame
constexpr double FRAME_HEIGHT = 40.0;
constexpr double SMALLEST_SIDE = 100.0; // points; less cannot hold the window
constexpr double BASE_DPI = 96.0;
}  // namespace

WindowPlacement window_placement(std::optional<WorkArea> work_area, double dpi) {
    if (!work_area) return {};
    // `!(dpi >= BASE_DPI)` also takes a DPI that is not a number as 96.
    const double scale = !(dpi >= BASE_DPI) ? 1.0 : dpi / BASE_DPI;
    const double free_width = work_area->width / scale - FRAME_WIDTH;
    const double free_height = work_area->height / scale - FRAME_HEIGHT;
    if (!(free_width >= SMALLEST_SIDE && free_height >= SMALLEST_SIDE)) return {};
    const double s = std::min({free_width / DESIGN_WIDTH, free_height / DESIGN_HEIGHT, 1.0});
    WindowPlacement placement{DESIGN_WIDTH * s, DESIGN_HEIGHT * s, std::nullopt};
    placement.position = Point{work_area->left / scale + (free_width - placement.width) / 2.0,
                               work_area->top / scale + (free_height - placement.height) / 2.0};
    return placement;
}

}  // namespace tarnvik::live
