/*
 * Tests the pure steps a GUI frame takes between the platform's events and the drawing. These are
 * the zoom fitted to the window and kept within a steady margin, the points that give the renderer
 * back each pixel, and wheel sums turned into whole steps. They also cover key events and typed
 * characters mapped to KeyPress values, withheld while a focused box widget may take them, pasted
 * text cleaned into a typed name, and the wait before the next repaint. Each free function is
 * checked against a table of cases, with SCOPED_TRACE naming any case that fails.
 */
#include "tarnvik/live/gui/frame_steps.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tarnvik/platform/painter.hpp"

namespace tarnvik::live::gui {
namespace {

using platform::Key;
using platform::KeyAction;
using platform::KeyEvent;
namespace mod = platform::modifier;

TEST(Zoom, FitsTheDesignIntoTheWindowWithinItsLimits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double width_px, height_px;
        bool host;
        float zoom;
    } cases[] = {
        {"the design size", 1600, 992, false, 1.0f},
        {"twice the design", 3200, 1984, false, 2.0f},
        {"half as wide: the width rules", 800, 992, false, 0.5f},
        {"a tiny window: the floor", 300, 200, false, 0.4f},
        {"a huge window: the ceiling", 8000, 5000, false, 4.0f},
        {"the plug-in's design", 1600, 938, true, 1.0f},
        {"the plug-in's design is short for the window's", 1600, 938, false, 938.0f / 992.0f},
        {"a height that is not a number takes the width's", 2400, nan, false, 1.5f},
        {"no size at all: the floor", nan, nan, false, 0.4f},
    };
    // The cases fit the smaller of width/1600 and height/992, held within 0.4 to 4. For example,
    // 800 × 992 gives min(0.5, 1) = 0.5, 8000 × 5000 gives 5 held to 4, and a NaN height leaves
    // the width's 2400/1600 = 1.5.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FLOAT_EQ(zoom_for(c.width_px, c.height_px, c.host), c.zoom);
    }
}

TEST(Zoom, KeepsTheFactorUnlessItMovesPastTheSteadyMargin) {
    // A new factor inside the steady margin of the kept one is ignored: 0.002 away from 1 stays at
    // 1, while 0.0025 away is taken.
    EXPECT_EQ(next_zoom(1.0f, 1.002f), 1.0f);
    EXPECT_EQ(next_zoom(1.0f, 0.998f), 1.0f);
    EXPECT_EQ(next_zoom(1.0f, 1.0025f), 1.0025f);
    EXPECT_EQ(next_zoom(2.0f, 1.0f), 1.0f);
}

// Whether the renderer, multiplying the display's side in points by the zoom
// in single precision and truncating, gets back every pixel of a side, and a
// point stays the zoom's pixels; reported with the side and zoom when not.
::testing::AssertionResult side_comes_back(int pixels, float zoom) {
    // points_for_pixels must pick a float that framebuffer_side, multiplying by the zoom and
    // truncating, turns back into the same integer. A value a hair under the exact quotient would
    // lose a whole pixel.
    const float points = points_for_pixels(pixels, zoom);
    const int drawn = platform::framebuffer_side(points, zoom);
    if (drawn != pixels)
        return ::testing::AssertionFailure() << pixels << " px at zoom " << zoom << " drawn " << drawn << " px wide";
    // The second check keeps a value nudged to survive truncation within a thousandth of the exact
    // pixels / zoom.
    if (std::abs(static_cast<double>(points) * zoom - pixels) > 1e-3 * pixels)
        return ::testing::AssertionFailure() << pixels << " px at zoom " << zoom << " are " << points << " points";
    return ::testing::AssertionSuccess();
}

// At 1920 × 1200 (zoom 1.2) 1920 / 1.2 points came back as 1919.9999 pixels:
// the frame was drawn one pixel narrow and every text a little soft.
TEST(Zoom, TheDisplayInPointsGivesTheRendererBackEveryPixelAtTheWindowsZoom) {
    int failures = 0;
    const auto check = [&](int width_px, int height_px, bool host) {
        const float zoom = zoom_for(width_px, height_px, host);
        for (const int side : {width_px, height_px}) {
            const ::testing::AssertionResult back = side_comes_back(side, zoom);
            // Every failure is counted, but only the first ten are reported, so the sweep over
            // thousands of sizes cannot flood the log.
            if (!back && ++failures <= 10) ADD_FAILURE() << back.message() << " (" << width_px << " x " << height_px
                                                         << (host ? ", in a host)" : ")");
        }
    };
    for (const bool host : {false, true}) {
        const double design_height = host ? HOST_DESIGN_HEIGHT_PT : DESIGN_HEIGHT_PT;
        for (int side = 64; side <= 8192; ++side) {
            // Each side with the other at the design's ratio, and far off it either way.
            const int height_at_ratio = static_cast<int>(std::lround(side * design_height / DESIGN_WIDTH_PT));
            const int width_at_ratio = static_cast<int>(std::lround(side * DESIGN_WIDTH_PT / design_height));
            for (const int other : {height_at_ratio, side / 8, side * 8}) check(side, other, host);
            for (const int other : {width_at_ratio, side / 8, side * 8}) check(other, side, host);
        }
    }
    EXPECT_EQ(failures, 0);
}

// A zoom the window keeps while its size moves within the steady margin need
// not be the size's own: every side at every zoom comes back whole.
TEST(Zoom, TheDisplayInPointsGivesTheRendererBackEveryPixelAtAnyZoom) {
    int failures = 0;
    for (int step = 0; step <= 360; ++step) {
        const float zoom = ZOOM_MIN + static_cast<float>(step) * 0.01f;
        for (int side = 1; side <= 16384; ++side) {
            const ::testing::AssertionResult back = side_comes_back(side, zoom);
            if (!back && ++failures <= 10) ADD_FAILURE() << back.message();
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(points_for_pixels(0, 1.2f), 0.0f) << "a minimised window";
}

TEST(Wheel, GivesWholeStepsOfTheFramesSum) {
    struct Case {
        const char* what;
        double sum;
        std::int32_t steps;
    } cases[] = {
        {"10 points", 10 * WHEEL_STEPS_PER_POINT, 1},
        {"-30 points round away from zero", -30 * WHEEL_STEPS_PER_POINT, -1},
        {"80 points", 80 * WHEEL_STEPS_PER_POINT, 2},
        {"+2 and -2 lines", 2.0 - 2.0, 0},
        {"3 lines", 3.0, 3},
        {"a touch of a point is a step", 0.02, 1},
        {"half a step rounds away", -2.5, -3},
        {"past the 32-bit range", 1e12, std::numeric_limits<std::int32_t>::max()},
        {"not a number", std::nan(""), 0},
    };
    // wheel_steps rounds the frame's summed scroll away from zero, so any nonzero sum moves at
    // least one step: 0.02 gives 1 and −2.5 gives −3. Opposite scrolls within one frame cancel
    // before rounding. Sums past the int32 range saturate, and NaN gives no step.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wheel_steps(c.sum), c.steps);
    }
}

TEST(FrameKeys, MapsPressesToTheKeyHandlersKinds) {
    struct Case {
        const char* what;
        KeyEvent event;
        bool withheld;
        std::optional<KeyPress> press;
    } cases[] = {
        {"Ctrl+Q", {Key{'Q'}, 0, KeyAction::press, mod::CONTROL}, false, KeyPress{KeyPress::character, 0, U'q'}},
        {"Ctrl+R repeating", {Key{'R'}, 0, KeyAction::repeat, mod::CONTROL}, false,
         KeyPress{KeyPress::character, 0, U'r'}},
        {"a plain Q comes as text only", {Key{'Q'}, 0, KeyAction::press, 0}, false, std::nullopt},
        {"Ctrl+A is not the frame's", {Key{'A'}, 0, KeyAction::press, mod::CONTROL}, false, std::nullopt},
        {"a release", {Key::down, 0, KeyAction::release, 0}, false, std::nullopt},
        {"Down", {Key::down, 0, KeyAction::press, 0}, false, KeyPress{KeyPress::down}},
        {"Page Up", {Key::page_up, 0, KeyAction::press, 0}, false, KeyPress{KeyPress::page_up}},
        {"Delete", {Key::del, 0, KeyAction::press, 0}, false, KeyPress{KeyPress::del}},
        {"Escape", {Key::escape, 0, KeyAction::press, 0}, false, KeyPress{KeyPress::escape}},
        {"Enter", {Key::enter, 0, KeyAction::press, 0}, false, KeyPress{KeyPress::enter}},
        {"Enter withheld", {Key::enter, 0, KeyAction::press, 0}, true, std::nullopt},
        {"Tab still comes while withheld", {Key::tab, 0, KeyAction::press, 0}, true, KeyPress{KeyPress::tab}},
        {"F1", {Key::f1, 0, KeyAction::press, 0}, false, KeyPress{KeyPress::function, 1}},
        {"F6", {Key::f6, 0, KeyAction::press, 0}, false, KeyPress{KeyPress::function, 6}},
        {"F4 does nothing", {Key::f4, 0, KeyAction::press, 0}, false, std::nullopt},
        {"F7 does nothing", {Key::f7, 0, KeyAction::press, 0}, false, std::nullopt},
        {"Insert is dropped", {Key::insert, 0, KeyAction::press, 0}, false, std::nullopt},
        {"Space comes as text", {Key{' '}, 0, KeyAction::press, 0}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In these cases Ctrl+Q and Ctrl+R become lower-case characters, repeats included, and F1
        // and F6 become function presses with their number. Plain letters and Space give nothing,
        // because they arrive again as text. While keys are withheld, Enter is dropped but Tab
        // still comes.
        EXPECT_EQ(key_press_for(c.event, c.withheld), c.press);
    }
}

TEST(FrameKeys, TakesTypedCharactersButControlsAndAWithheldSpace) {
    EXPECT_EQ(text_key_for(U'q', false), (KeyPress{KeyPress::character, 0, U'q'}));
    EXPECT_EQ(text_key_for(U'é', true), (KeyPress{KeyPress::character, 0, U'é'}));
    EXPECT_EQ(text_key_for(U' ', false), (KeyPress{KeyPress::character, 0, U' '}));
    EXPECT_EQ(text_key_for(U' ', true), std::nullopt);
    // text_key_for refuses the control characters checked here: NUL, tab, DEL and the C1 codes
    // 0x85 and 0x9F. A space is taken unless keys are withheld.
    for (char32_t control : {U'\t', U'\x7F', U'\x85', U'\x9F', U'\0'}) EXPECT_EQ(text_key_for(control, false), std::nullopt);
    // All five modifier flags together fold to 7, so the byte has fewer bits than there are flags.
    EXPECT_EQ(modifier_byte(mod::SHIFT | mod::CONTROL | mod::ALT | mod::SUPER | mod::CAPS_LOCK), 7);
}

TEST(FrameKeys, AreWithheldOnlyWhileAFocusedWidgetOfABoxMayTakeThem) {
    struct Case {
        const char* what;
        BoxView box;
        bool focused;
        bool withheld;
    } cases[] = {
        {"a Confirm button has focus", dialog::Confirm{}, true, true},
        {"the save box's field has focus", dialog::SavePreset{}, true, true},
        {"the Confirm box, nothing focused", dialog::Confirm{}, false, false},
        {"no box", std::monostate{}, true, false},
        {"the make-video box", dialog::Video{}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Here keys are withheld only when a widget inside a Confirm or save box has focus. The
        // video box, even with focus, and having no box do not withhold them.
        EXPECT_EQ(keys_withheld(c.box, c.focused), c.withheld);
    }
}

TEST(Paste, InsertsTheTrimmedTextWithoutControlsAtTheCursor) {
    struct Case {
        const char* what;
        TypedName typed;
        std::string pasted;
        TypedName result;
    } cases[] = {
        {"trimmed, the tab dropped", {"xy", 1}, "  ab\tc  ", {"xabcy", 4}},
        {"a cursor past the end inserts at the end", {"xy", 9}, "z", {"xyz", 3}},
        {"characters, not bytes", {"éé", 1}, "ü", {"éüé", 2}},
        {"C1 controls and line feeds go", {"", 0}, "a\xC2\x85" "b\nc", {"abc", 3}},
        {"a broken byte shows as U+FFFD", {"", 0}, "a\xFF", {"a\xEF\xBF\xBD", 2}},
        {"only white space", {"xy", 1}, " \t\n ", {"xy", 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Trace of the first case: "  ab\tc  " trims to "ab\tc", loses the tab to become "abc",
        // and goes in after the "x" of "xy", giving "xabcy" with the cursor at 4. Cursors count
        // characters, so "ü" pasted at 1 lands between the two "é".
        EXPECT_EQ(paste_into(c.typed, c.pasted), c.result);
    }
}

TEST(Paste, InsertsAtMostAThousandCharacters) {
    // The 5000 characters are cut to PASTE_MOST and inserted at cursor 1, which leaves the cursor
    // at PASTE_MOST + 1. With 1500 two-byte "é" the cap still counts characters, so the name holds
    // twice as many bytes.
    const TypedName got = paste_into({"ab", 1}, std::string(5000, 'x'));
    EXPECT_EQ(got.name, "a" + std::string(PASTE_MOST, 'x') + "b");
    EXPECT_EQ(got.cursor, PASTE_MOST + 1);
    const TypedName wide = paste_into({}, [] {
        std::string s;
        for (int i = 0; i < 1500; ++i) s += "é";
        return s;
    }());
    EXPECT_EQ(wide.cursor, PASTE_MOST);
    EXPECT_EQ(wide.name.size(), 2 * PASTE_MOST);
}

TEST(Repaint, AsksForFramesFasterOnlyWhileSomethingMoves) {
    using std::chrono::milliseconds;
    struct Case {
        const char* what;
        Pacing pacing;
        milliseconds wait;
    } cases[] = {
        {"idle", Pacing{}, milliseconds{200}},
        {"a voice sounds", Pacing{.voices = 1}, milliseconds{33}},
        {"the meter moves", Pacing{.meter_level = 0.00011f}, milliseconds{33}},
        {"the meter at the edge is still", Pacing{.meter_level = 0.0001f}, milliseconds{200}},
        {"armed", Pacing{.record_state = 1}, milliseconds{33}},
        {"recording", Pacing{.record_state = 2}, milliseconds{33}},
        {"a file plays", Pacing{.file_playing = true}, milliseconds{33}},
        {"a build or render runs", Pacing{.busy = true}, milliseconds{33}},
        {"an edit waits", Pacing{.edit_waiting = true}, milliseconds{33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Anything moving asks for a frame within 33 ms, while idle waits 200 ms. The meter counts
        // as moving only strictly above 0.0001. With the second argument true, every case waits
        // 200 ms.
        EXPECT_EQ(repaint_wait(c.pacing, false), c.wait);
        EXPECT_EQ(repaint_wait(c.pacing, true), milliseconds{200});
    }
}

TEST(Repaint, TheSlowTestSwitchCountsOnlyAsExactlyOne) {
    const char* before = std::getenv("TARNVIK_TEST_NO_REDRAW");
    // The process's own value is saved and restored at the end, because setenv changes the
    // environment for every later test in the run.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    struct Case {
        const char* value;
        bool slow;
    } cases[] = {{"1", true}, {"11", false}, {"yes", false}, {"", false}, {"\xFF", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("TARNVIK_TEST_NO_REDRAW", c.value, 1);
        // Only the exact string "1" turns the switch on. "11", a word, the empty string and a lone
        // high byte all leave it off.
        EXPECT_EQ(slow_redraw_asked(), c.slow);
    }
    unsetenv("TARNVIK_TEST_NO_REDRAW");
    EXPECT_FALSE(slow_redraw_asked());
    if (saved) setenv("TARNVIK_TEST_NO_REDRAW", saved->c_str(), 1);
}

}  // namespace
}  // namespace tarnvik::live::gui
