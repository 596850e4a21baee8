/*
 * Tests window_placement, which fits a 1600 by 992 point design into a work area and centres it.
 * When less than 100 points is left, the position is left to the system. As the cases show, 16
 * points of width and 40 of height are kept back: full HD gives x = (1920 - 16 - 1600) / 2 = 152
 * and y = (1040 - 40 - 992) / 2 = 4.
 */
#include "tarnvik/live/geometry.hpp"

#include <gtest/gtest.h>

namespace tarnvik::live {
namespace {

struct Case {
    const char* what;
    std::optional<WorkArea> area;
    double dpi;
    double width, height;
    std::optional<Point> position;
};

TEST(WindowPlacement, ShrinksToTheWorkAreaAndCentresInIt) {
    // A 728-pixel-high work area leaves 728 - 40 = 688 points, so the design is scaled by 688 /
    // 992.
    const double s1366 = 688.0 / 992.0;
    // At 144 DPI a pixel is 1.5 points' worth, so 1400 pixels are about 933.3 points before the 40
    // are taken off.
    const double s1440 = (1400.0 / 1.5 - 40.0) / 992.0;
    const Case cases[] = {
        {"full HD fits the design size", WorkArea{0, 0, 1920, 1040}, 96, 1600, 992, Point{152, 4}},
        {"a small laptop shrinks by height", WorkArea{0, 0, 1366, 728}, 96, 1600 * s1366, 992 * s1366,
         Point{(1350 - 1600 * s1366) / 2, 0}},
        {"144 DPI counts in points", WorkArea{0, 0, 2560, 1400}, 144, 1600 * s1440, 992 * s1440,
         Point{(2560 / 1.5 - 16 - 1600 * s1440) / 2, 0}},
        {"the work area's corner moves it", WorkArea{300, 60, 1920, 1040}, 96, 1600, 992, Point{452, 64}},
        {"72 DPI is read as 96", WorkArea{0, 0, 1920, 1040}, 72, 1600, 992, Point{152, 4}},
        {"under 100 points wide is left to the system", WorkArea{0, 0, 115, 1040}, 96, 1600, 992, std::nullopt},
        {"under 100 points high likewise", WorkArea{0, 0, 1920, 139}, 96, 1600, 992, std::nullopt},
        {"no work area", std::nullopt, 96, 1600, 992, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WindowPlacement got = window_placement(c.area, c.dpi);
        EXPECT_NEAR(got.width, c.width, 1e-9);
        EXPECT_NEAR(got.height, c.height, 1e-9);
        ASSERT_EQ(got.position.has_value(), c.position.has_value());
        if (c.position) {
            EXPECT_NEAR(got.position->x, c.position->x, 1e-9);
            EXPECT_NEAR(got.position->y, c.position->y, 1e-9);
        }
    }
    // The figures people check by eye.
    EXPECT_NEAR(window_placement(WorkArea{0, 0, 1366, 728}, 96).width, 1109.7, 0.05);
    EXPECT_NEAR(window_placement(WorkArea{0, 0, 2560, 1400}, 144).width, 1440.9, 0.05);
}

}  // namespace
}  // namespace tarnvik::live
