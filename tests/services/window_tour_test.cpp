// The window program tried as a new user would, on a real X server and the
// test sound server (started by scripts/services), in one start: open a
// preset, play the on-screen keys, edit a slider, undo, save, compare with
// another preset (the box hung from the window's top, the screen behind it
// not dimmed, the keys still playing), render the demo song, open Help and
// the user guide, About and its details, and quit with the question.
#include <gtest/gtest.h>

#include "support/fake_opener.hpp"
#include "tarnvik/platform/png_picture.hpp"
#include "tarnvik/platform/spawn.hpp"
#include "tarnvik/product.hpp"
#include "window_program_run.hpp"
#include "window_rig.hpp"
// After the test framework, whose names the X headers' macros would spell.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {
// The file's own names, apart from the other window checks compiled with it.
namespace window_tour_checks {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnvik::testing::Rgb;
using tarnvik::testing::WindowRig;

using namespace tarnvik::testing::window_place;
constexpr Rgb OUTLINE{60, 140, 240};
constexpr Rgb BUTTON{50, 60, 80};
constexpr Rgb SELECTED{70, 84, 112};
constexpr Rgb KEY_WHITE{232, 232, 232};
constexpr Rgb KEY_LIT{195, 50, 0};
constexpr Rgb BOX_FILL{23, 26, 32};
// The keys' block: 52 white keys 28 wide from x = 9, y 904 to 988; middle C is the 24th.
constexpr int MIDDLE_C_X = 9 + 23 * 28 + 14, KEY_Y = 988 - 12;
constexpr int STRIP_Y = 144;  // the action strip's buttons, above their labels
constexpr int COMPARE_TOP = 84;  // the compare box's top below the window's

using tarnvik::testing::near;

class WindowTour : public tarnvik::testing::WindowProgramRun {
protected:
    WindowTour() : WindowProgramRun("window-tour") {}

    void start(const std::vector<std::string>& arguments) {
        start_program(arguments, LEFT + 3, TOP + 3, BAR);
        pointer(800, 600);
    }
    // The pointer over a place of the window (keys go to the window under it).
    static void pointer(int x, int y) {
        ASSERT_TRUE(WindowRig::xdotool({"mousemove", "--sync", std::to_string(LEFT + x), std::to_string(TOP + y)}));
    }
    static bool keys(const std::string& keys) { return WindowRig::xdotool({"key", "--delay", "20", keys}); }
    static bool type(const std::string& text) { return WindowRig::xdotool({"type", "--delay", "20", text}); }
    // The first row from the window's top where the box's outline crosses the
    // centre line; -1 when no box shows.
    int outline_top() const {
        const tarnvik::testing::Shot column = rig->shot(CX, TOP, 1, HEIGHT);
        for (int y = TOP; y < TOP + HEIGHT; ++y)
            if (near(column.at(CX, y), OUTLINE, 8)) return y - TOP;
        return -1;
    }
    bool box_shown() const { return outline_top() >= 0; }
    // The box's outline along a row: its left and right edges.
    std::pair<int, int> outline_across(int y) const {
        const tarnvik::testing::Shot line = rig->shot(LEFT, TOP + y, WIDTH, 1);
        int left = -1, right = -1;
        for (int x = LEFT; x < LEFT + WIDTH; ++x) {
            if (!near(line.at(x, TOP + y), OUTLINE, 8)) continue;
            if (left < 0) left = x;
            right = x;
        }
        return {left, right};
    }
    // The runs of a colour along a row of the window, as (first x, length), window coordinates.
    std::vector<std::pair<int, int>> runs(int y, const Rgb& colour, int from = 0, int to = WIDTH) const {
        const tarnvik::testing::Shot line = rig->shot(LEFT + from, TOP + y, to - from, 1);
        std::vector<std::pair<int, int>> found;
        for (int x = from; x < to; ++x) {
            if (line.at(LEFT + x, TOP + y) != colour) continue;
            if (!found.empty() && found.back().first + found.back().second == x) {
                ++found.back().second;
            } else {
                found.emplace_back(x, 1);
            }
        }
        return found;
    }
    // The first place, row by row inside the rectangle, that shows `colour`.
    std::optional<std::pair<int, int>> first_of(const Rgb& colour, int left, int top, int width, int height) const {
        const tarnvik::testing::Shot area = rig->shot(LEFT + left, TOP + top, width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (area.at(LEFT + left + x, TOP + top + y) == colour) return std::pair{left + x, top + y};
        return std::nullopt;
    }
    // Whether green text shows in the rectangle (its smoothed glyphs are green over the box's fill).
    bool green_text(int left, int top, int width, int height) const {
        const tarnvik::testing::Shot area = rig->shot(LEFT + left, TOP + top, width, height);
        return std::ranges::any_of(area.pixels, [](const Rgb& c) { return c.g > c.r + 70 && c.g > c.b + 50; });
    }
    // How far the 64 × 64 pixels from (left, top) stray from the edition's icon
    // scaled to 64 × 64 over the box's fill: the mean difference of a channel.
    double icon_error(int left, int top) const {
        const auto png = tarnvik::platform::decode_png(tarnvik::product::ORGAN.icon);
        if (!png) return 255.0;
        const tarnvik::platform::Picture icon = tarnvik::platform::box_scaled(*png, 64, 64);
        const tarnvik::testing::Shot shown = rig->shot(LEFT + left, TOP + top, 64, 64);
        double error = 0.0;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const unsigned char* p = &icon.rgba[static_cast<std::size_t>((y * 64 + x) * 4)];
                const double a = p[3] / 255.0;
                const Rgb c = shown.at(LEFT + left + x, TOP + top + y);
                error += std::abs(c.r - (p[0] * a + BOX_FILL.r * (1 - a))) + std::abs(c.g - (p[1] * a + BOX_FILL.g * (1 - a))) +
                         std::abs(c.b - (p[2] * a + BOX_FILL.b * (1 - a)));
            }
        }
        return error / (64.0 * 64.0 * 3.0);
    }
    static std::string clipboard() {
        const auto read = tarnvik::platform::run_and_read({"xclip", "-o", "-selection", "clipboard"});
        return read && read->status == 0 ? read->output : std::string("(nothing on the clipboard)");
    }
    // Holds middle C for a moment: whether it lit.
    bool middle_c_lights() const {
        pointer(MIDDLE_C_X, KEY_Y);
        if (!WindowRig::xdotool({"mousedown", "1"})) return false;
        const bool lit = rig->wait_for_pixel(LEFT + MIDDLE_C_X, TOP + KEY_Y, KEY_LIT, 2s);
        std::this_thread::sleep_for(150ms);
        WindowRig::xdotool({"mouseup", "1"});
        rig->wait_for_pixel(LEFT + MIDDLE_C_X, TOP + KEY_Y, KEY_WHITE, 2s);
        pointer(800, 600);
        return lit;
    }
};

TEST_F(WindowTour, ANewUserOpensPlaysEditsSavesComparesRendersReadsHelpAndQuits) {
    const fs::path presets = scratch / "home" / "presets";
    fs::create_directories(presets);
    // Another organ to compare with: two drawbars out.
    std::ofstream(presets / "Alder.json") << R"({"params": {"engine": 1, "upper_8": 8, "upper_4": 6}})";
    const tarnvik::testing::FakeOpener opener(scratch);  // first on PATH of the program started next
    start({TARNVIK_SOURCE_DIR "/examples/demo.mid", "--osc-in", "0"});

    // A preset from the list.
    ASSERT_TRUE(keys("p"));
    ASSERT_TRUE(wait([&] { return box_shown(); })) << "the preset list";
    ASSERT_TRUE(keys("Down"));
    ASSERT_TRUE(keys("Return"));
    ASSERT_TRUE(wait([&] { return !box_shown(); })) << "the list closes";

    // The on-screen keys play.
    EXPECT_TRUE(middle_c_lights());

    // A slider moved, taken back, moved again, and saved as a preset of one's own.
    ASSERT_TRUE(keys("Right"));
    ASSERT_TRUE(keys("u"));
    ASSERT_TRUE(keys("Right"));
    ASSERT_TRUE(keys("s"));
    ASSERT_TRUE(wait([&] { return box_shown(); })) << "the save box";
    ASSERT_TRUE(WindowRig::xdotool({"key", "--repeat", "40", "--delay", "5", "BackSpace"}));
    ASSERT_TRUE(type("Tour"));
    ASSERT_TRUE(keys("Return"));
    EXPECT_TRUE(wait([&] { return fs::exists(presets / "Tour.json"); }));
    ASSERT_TRUE(wait([&] { return !box_shown(); }));

    // Compare… in the action strip (its third button), then Alder from the list.
    const Rgb beside_before = rig->pixel(LEFT + 6, TOP + 500);
    const auto strip = runs(STRIP_Y, BUTTON, 0, 800);
    ASSERT_GE(strip.size(), 3u) << "the strip's buttons";
    ASSERT_TRUE(WindowRig::click_at(LEFT + strip[2].first + strip[2].second / 2, TOP + STRIP_Y + 8));
    ASSERT_TRUE(wait([&] { return box_shown(); })) << "the compare-with list";
    pointer(800, 600);
    ASSERT_TRUE(keys("End"));  // the user's presets close the list: Alder, then Tour
    ASSERT_TRUE(keys("Up"));
    ASSERT_TRUE(keys("Return"));
    // One reading of the screen for both checks: a frame being presented can
    // read as no box at all for a moment.
    int top = -1;
    ASSERT_TRUE(wait([&] {
        top = outline_top();
        return top >= 0 && top <= COMPARE_TOP + 1;
    })) << top;
    EXPECT_NEAR(top, COMPARE_TOP, 1) << "hung from the window's top";
    EXPECT_EQ(rig->pixel(LEFT + 6, TOP + 500), beside_before) << "the screen beside it is not dimmed";
    EXPECT_TRUE(middle_c_lights()) << "the keys still play beside the box";
    pointer(800, 600);
    ASSERT_TRUE(keys("Tab"));
    ASSERT_TRUE(keys("Tab"));
    ASSERT_TRUE(keys("Escape"));
    ASSERT_TRUE(wait([&] { return !box_shown(); })) << "Esc keeps and closes";

    // The demo song rendered to audio.
    ASSERT_TRUE(keys("w"));
    ASSERT_TRUE(wait([&] { return box_shown(); }, 30s)) << "the audio-saved box";
    EXPECT_FALSE(fs::is_empty(scratch / "home" / "recordings"));
    ASSERT_TRUE(keys("Escape"));
    ASSERT_TRUE(wait([&] { return !box_shown(); }));

    // Help, and its User guide: the guide the build tree holds, the box closed.
    ASSERT_TRUE(keys("h"));
    ASSERT_TRUE(wait([&] { return box_shown(); })) << "Help";
    const auto [help_left, help_right] = outline_across(HEIGHT / 2);
    ASSERT_GE(help_left, 0);
    const auto guide = first_of(SELECTED, help_left - LEFT, 0, help_right - help_left, HEIGHT);
    ASSERT_TRUE(guide) << "User guide";
    ASSERT_TRUE(WindowRig::click_at(LEFT + guide->first + 10, TOP + guide->second + 8));
    EXPECT_NE(opener.calls().find("share/bellowyn/help/index.html"), std::string::npos) << opener.calls();
    ASSERT_TRUE(wait([&] { return !box_shown(); })) << "the guide closes Help";

    // About from Help: Copy details puts the details on the clipboard and says Copied.
    pointer(800, 600);
    ASSERT_TRUE(keys("h"));
    ASSERT_TRUE(wait([&] { return box_shown(); }));
    ASSERT_TRUE(keys("a"));
    ASSERT_TRUE(wait([&] {
        const auto [left, right] = outline_across(HEIGHT / 2);
        return left >= 0 && right - left < 700;
    })) << "the About box, 600 wide";
    const auto [about_left, about_right] = outline_across(HEIGHT / 2);
    // The icon inside the margins (16 across, 10 down) of a box whose outline is 2 wide.
    const int about_top = outline_top();
    double best = 255.0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) best = std::min(best, icon_error(about_left - LEFT + 16 + dx, about_top + 10 + dy));
    EXPECT_LT(best, 1.0) << "the icon's pixels, scaled to 64 x 64, with no gap above them";
    const auto copy = first_of(BUTTON, about_left - LEFT + 2, 0, about_right - about_left - 4, HEIGHT);
    ASSERT_TRUE(copy) << "Copy details";
    ASSERT_TRUE(WindowRig::click_at(LEFT + copy->first + 10, TOP + copy->second + 8));
    EXPECT_TRUE(wait([&] { return clipboard().starts_with("Bellowyn 1.0.0"); })) << clipboard();
    pointer(40, 500);  // the button's hover text would cover the word
    EXPECT_TRUE(wait([&] { return green_text(about_left - LEFT, copy->second - 4, about_right - about_left, 34); }))
        << "Copied, in green rgb(60,210,90)";
    pointer(800, 600);
    ASSERT_TRUE(keys("Escape"));
    ASSERT_TRUE(wait([&] { return !box_shown(); }));

    // An edit left unsaved: Ctrl+Q asks, and Enter leaves.
    ASSERT_TRUE(keys("Right"));
    ASSERT_TRUE(keys("ctrl+q"));
    ASSERT_TRUE(wait([&] { return box_shown(); })) << "the quit question";
    ASSERT_TRUE(keys("Return"));
    EXPECT_EQ(ended(), std::optional<int>(0));
}

}  // namespace window_tour_checks
}  // namespace
