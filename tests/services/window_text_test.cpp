// The window program's clipped text on a real X server (started by
// scripts/services): made as large as the screen, 1920 × 1200, the window
// zooms to 1.2, where its pixels do not fall on whole points, and the MIDI out
// chooser still shows its "None" whole: the text starts right of the
// chooser's text edge, its N with its full-height stem. At that size the
// frame reaches the window's last column of pixels.
#include <gtest/gtest.h>

#include "window_program_run.hpp"
#include "window_rig.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

namespace {
// The file's own names, apart from the other window checks compiled with it.
namespace window_text_checks {

using namespace std::chrono_literals;
using tarnvik::testing::Rgb;
using tarnvik::testing::Shot;
using tarnvik::testing::WindowRig;
using tarnvik::testing::window_place::BAR;
using tarnvik::testing::window_place::LEFT;
using tarnvik::testing::window_place::TOP;

constexpr Rgb TEXT{214, 218, 226};
constexpr Rgb BUTTON{50, 60, 80};

// The window over the whole screen: 1600 × 1000 points at 1.2 pixels a point.
constexpr double ZOOM = 1.2;
// The MIDI out chooser (slot_boxes.cpp) at R − 152 .. R − 14, 210 .. 231 with
// R = 1600; its text clipped from 8 points in, to 18 short of its right.
constexpr double CHOOSER_LEFT_PT = 1448, CHOOSER_TOP_PT = 210, CHOOSER_BOTTOM_PT = 231;
constexpr double TEXT_LEFT_PT = CHOOSER_LEFT_PT + 8, TEXT_RIGHT_PT = 1600 - 14 - 18;

int px(double points) { return static_cast<int>(std::floor(points * ZOOM)); }

// The columns and rows of ink of a text over a fill: pixels nearer the text's colour than the fill's.
struct Ink {
    int first_column = -1;
    int top = -1;
    int bottom = -1;
    int height() const { return top < 0 ? 0 : bottom - top + 1; }
};

bool inked(const Rgb& c, const Rgb& fill) { return c.g > (fill.g + TEXT.g) / 2; }

Ink ink_in(const Shot& shot, const Rgb& fill) {
    Ink ink;
    for (int x = shot.left; x < shot.left + shot.width; ++x) {
        for (int y = shot.top; y < shot.top + shot.height; ++y) {
            if (!inked(shot.at(x, y), fill)) continue;
            if (ink.first_column < 0) ink.first_column = x;
            ink.top = ink.top < 0 ? y : std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    }
    return ink;
}

// The longest unbroken run of ink down one column.
int longest_run(const Shot& shot, int x, const Rgb& fill) {
    int longest = 0, run = 0;
    for (int y = shot.top; y < shot.top + shot.height; ++y) {
        run = inked(shot.at(x, y), fill) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

class WindowText : public tarnvik::testing::WindowProgramRun {
protected:
    WindowText() : WindowProgramRun("window-text") {}

    // Starts the program and makes its window the whole screen, 1920 × 1200,
    // the pointer in the empty corner below the sustain bar.
    void start_over_the_screen() {
        start_program({"--silent", "--osc-in", "0"}, LEFT + 3, TOP + 3, BAR);
        const tarnvik::testing::XWindow window = rig->find_window("Bellowyn");
        ASSERT_NE(window, 0u);
        const std::string id = std::to_string(window);
        ASSERT_TRUE(WindowRig::xdotool({"windowmove", "--sync", id, "0", "0"}));
        ASSERT_TRUE(WindowRig::xdotool({"windowsize", "--sync", id, "1920", "1200"}));
        ASSERT_TRUE(WindowRig::xdotool({"mousemove", "--sync", "1850", "1188"}));
        // The top bar, 34 points high, ends at 40.8 pixels at the new zoom.
        ASSERT_TRUE(rig->wait_for_pixel(3, 39, BAR, 5s)) << rig->pixel(3, 39);
    }
    // A rectangle of the screen once it stays as it is: the words are baked
    // anew once the zoom has held (150 ms).
    void steady_shot(int left, int top, int width, int height, Shot& shot) {
        ASSERT_TRUE(wait([&] {
            const Shot before = rig->shot(left, top, width, height);
            std::this_thread::sleep_for(500ms);
            shot = rig->shot(left, top, width, height);
            return !shot.pixels.empty() && shot.pixels == before.pixels;
        }, 15s)) << "the screen kept changing";
    }
};

TEST_F(WindowText, AtZoomOnePointTwoTheMidiOutChoosersNoneShowsItsFirstLetterWhole) {
    // The pointer stays away from the chooser.
    ASSERT_NO_FATAL_FAILURE(start_over_the_screen());

    // The chooser's text band, from the chooser's left to the end of its text's clip.
    const int left = px(CHOOSER_LEFT_PT) + 1, right = px(TEXT_RIGHT_PT);
    const int top = px(CHOOSER_TOP_PT) + 1, bottom = px(CHOOSER_BOTTOM_PT) - 1;
    // The text's left edge lies at 1747.2 pixels: the painter's clip keeps
    // from pixel column 1747 on, and the text starts on the next whole pixel, 1748.
    const int text_edge = static_cast<int>(std::ceil(TEXT_LEFT_PT * ZOOM));
    // The N's stem stands as high as the whole text (a capital among lower-case letters).
    const auto stem_of = [](const Shot& shot, const Ink& ink, const Rgb& fill) {
        return std::max(longest_run(shot, ink.first_column, fill), longest_run(shot, ink.first_column + 1, fill));
    };
    // On a busy machine the words' bake at the new zoom can outlast the pause
    // that finds the screen steady, the words scaled from the old bake
    // meanwhile: the band is looked at until it shows them whole (or 15 s
    // pass), and then judged once it stays as it is.
    (void)wait([&] {
        const Shot shot = rig->shot(left, top, right - left, bottom - top);
        if (shot.pixels.empty()) return false;
        const Rgb fill = shot.at(left, (top + bottom) / 2);
        const Ink ink = ink_in(shot, fill);
        return ink.first_column >= text_edge && ink.first_column + 1 < shot.left + shot.width &&
               stem_of(shot, ink, fill) >= ink.height() - 1;
    }, 15s);
    Shot band;
    ASSERT_NO_FATAL_FAILURE(steady_shot(left, top, right - left, bottom - top, band));

    const Rgb fill = band.at(left, (top + bottom) / 2);
    ASSERT_TRUE(tarnvik::testing::near(fill, BUTTON, 2)) << fill << ": the chooser is not where it was looked for";
    const Ink ink = ink_in(band, fill);
    ASSERT_GE(ink.first_column, 0) << "no text in the chooser";
    EXPECT_GE(ink.first_column, text_edge) << "the text starts left of its edge: its first letter is cut";
    const int stem = stem_of(band, ink, fill);
    EXPECT_GE(stem, ink.height() - 1) << "the first column of ink is not the N's stem (" << ink.height()
                                      << " rows of ink)";
}

// 1920 / 1.2 points came back from the renderer as 1919.9999 pixels: the
// frame was drawn one pixel narrow, its last column left black, the one
// before it dimmed, and every text a little soft.
TEST_F(WindowText, AtTheScreensSizeTheFrameReachesTheWindowsLastColumn) {
    ASSERT_NO_FATAL_FAILURE(start_over_the_screen());
    constexpr int WIDTH = 1920, HEIGHT = 1200;
    Shot edge;
    ASSERT_NO_FATAL_FAILURE(steady_shot(WIDTH - 3, 0, 3, HEIGHT, edge));
    ASSERT_EQ(edge.height, HEIGHT);
    // The panel's margin runs down the right edge: the last column shows what the two before it show.
    int unlike = 0;
    for (int y = 0; y < HEIGHT; ++y) {
        const Rgb last = edge.at(WIDTH - 1, y), before = edge.at(WIDTH - 2, y), third = edge.at(WIDTH - 3, y);
        if (tarnvik::testing::near(last, before, 2) && tarnvik::testing::near(before, third, 2)) continue;
        if (++unlike <= 5) ADD_FAILURE() << "row " << y << ": " << third << " " << before << " " << last;
    }
    EXPECT_EQ(unlike, 0) << "rows whose last column is not painted like its neighbours";
}

}  // namespace window_text_checks
}  // namespace
