#pragma once
// Where the window opens and how large: the design size, shrunk (never
// enlarged) to fit the primary display's work area, and centred in it.
// Sizes and positions are logical points: device pixels divided by the
// display's scale (its DPI over 96).
#include <optional>

namespace tarnvik::live {

inline constexpr double DESIGN_WIDTH = 1600.0;   // points
inline constexpr double DESIGN_HEIGHT = 992.0;   // points

// The part of the primary display that windows may cover, in device pixels.
struct WorkArea {
    double left = 0.0;
    double top = 0.0;
    double width = 0.0;
    double height = 0.0;
};

struct Point {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct WindowPlacement {
    double width = DESIGN_WIDTH;    // inner size, points
    double height = DESIGN_HEIGHT;
    std::optional<Point> position;  // the inner area's left-top corner; none: the system places it
};

// The window's size and place for a work area (none when it cannot be read) at
// a display DPI (below 96 counts as 96). The frame takes 16 points of width and
// 40 of height; a work area leaving under 100 points on a side is ignored.
WindowPlacement window_placement(std::optional<WorkArea> work_area, double dpi);

}  // namespace tarnvik::live
