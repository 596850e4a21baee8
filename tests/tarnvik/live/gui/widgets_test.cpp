/*
 * Tests the GUI widgets through the WidgetRig fixture, which draws frames at a given pointer
 * position and button state and then reads back fill colours, recorded texts and the draw lists.
 * Each test draws a widget and compares what it returned or drew against fixed colours and
 * coordinates. Several tests draw the same frame twice before checking state that depends on an
 * earlier frame's input, such as a press or a tooltip. Where several inputs share one widget, the
 * cases are tabled and SCOPED_TRACE names the failing one.
 */
#include "tarnvik/live/gui/widgets.hpp"

#include <imgui.h>

#include <gtest/gtest.h>

#include "tarnvik/live/gui/gui_harness.hpp"

namespace tarnvik::live::gui::testing {
namespace {

using Widgets = WidgetRig;

// Spans 100 to 200 across and 100 to 126 down, so 100 wide and 26 high.
const Rect BOX{100.0f, 100.0f, 200.0f, 126.0f};
constexpr float INSIDE_X = 105.0f;  // clear of the label in the middle
// Three below the top edge, well off the vertical centre of 113.
constexpr float INSIDE_Y = 103.0f;

// Hovering adds 22 to each channel and pressing adds 44, capped at 255: blue 234 + 22 = 256 clips
// to 255, and red 212 + 44 = 256 clips too.
TEST_F(Widgets, ButtonsBrightenWhileHoveredAndPressedUpTo255) {
    struct Case {
        const char* what;
        float x;
        bool down;
        Colour fill;
    } cases[] = {
        {"resting", 50.0f, false, rgba(212, 40, 234)},
        {"hovered: 22 brighter", INSIDE_X, false, rgba(234, 62, 255)},
        {"pressed: 44 brighter", INSIDE_X, true, rgba(255, 84, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An x of 50 lies left of BOX, so the resting case has no hover.
        frame([] { button("b", BOX, "Go", rgba(212, 40, 234), palette::TEXT); }, c.x, INSIDE_Y, c.down);
        // The pressed case draws a second frame with the button still held before the fill is
        // read.
        if (c.down) frame([] { button("b", BOX, "Go", rgba(212, 40, 234), palette::TEXT); }, c.x, INSIDE_Y, c.down);
        EXPECT_EQ(fill_at(INSIDE_X, INSIDE_Y), c.fill);
    }
    // Only the last frame's label is left in texts.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].size_pt, 13.0f);
    EXPECT_EQ(texts[0].anchor, Anchor::centre);
    // BOX's centre is at y 113.
    EXPECT_EQ(texts[0].at.y, 112.0f) << "one point above the centre";
}

// Both button and chooser report a left click inside; a right click, or x 99 just left of the left
// edge at 100, reports nothing.
TEST_F(Widgets, OnlyAPrimaryClickInAnEnabledAreaCounts) {
    const auto plain = [] { return button("b", BOX, "Go", palette::BUTTON_FILL, palette::TEXT); };
    const auto field = [] { return chooser("c", BOX, "Shared", palette::TEXT); };
    EXPECT_TRUE(click(plain, INSIDE_X, INSIDE_Y));
    EXPECT_TRUE(click(field, INSIDE_X, INSIDE_Y));
    EXPECT_FALSE(click(plain, INSIDE_X, INSIDE_Y, true)) << "a right click";
    EXPECT_FALSE(click(field, INSIDE_X, INSIDE_Y, true)) << "a right click";
    EXPECT_FALSE(click(plain, 99.0f, INSIDE_Y)) << "beside it";
    // Wraps a draw in an ImGui disabled block, so the same widget is clicked with its input
    // blocked.
    const auto disabled = [&](const std::function<bool()>& draw) {
        return [draw] {
            ImGui::BeginDisabled(true);
            const bool clicked = draw();
            ImGui::EndDisabled();
            return clicked;
        };
    };
    EXPECT_FALSE(click(disabled(plain), INSIDE_X, INSIDE_Y));
    EXPECT_FALSE(click(disabled(field), INSIDE_X, INSIDE_Y));
    EXPECT_FALSE(click(disabled([] { return tip_button("t", BOX, "?", palette::BUTTON_FILL, palette::TEXT, "Tip"); }),
                       INSIDE_X, INSIDE_Y));
}

// The two buttons share the name "same" but sit in different child windows, so ImGui gives them
// different IDs and only the one under the pointer reports.
TEST_F(Widgets, OneIdentifierInTwoAreasIsTwoWidgets) {
    const Rect other{300.0f, 100.0f, 400.0f, 126.0f};
    bool first = false;
    bool second = false;
    const auto both = [&] {
        ImGui::BeginChild("left", ImVec2(250.0f, 300.0f));
        first = button("same", BOX, "A", palette::BUTTON_FILL, palette::TEXT);
        ImGui::EndChild();
        // Moves the right child to start at x 260, so it spans 260 to 510.
        ImGui::SetCursorScreenPos(ImVec2(260.0f, 0.0f));
        ImGui::BeginChild("right", ImVec2(250.0f, 300.0f));
        second = button("same", other, "B", palette::BUTTON_FILL, palette::TEXT);
        ImGui::EndChild();
        return first || second;
    };
    // x 305 lies inside `other` (300 to 400) and inside the right child.
    EXPECT_TRUE(click(both, 305.0f, INSIDE_Y));
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    // In one area the index form tells a row of them apart.
    const auto row = [&] {
        // Indices 0 and 1 keep two "slot" buttons apart in one window; the click at x 105 hits
        // only index 0.
        first = button("slot", 0, BOX, "A", palette::BUTTON_FILL, palette::TEXT);
        second = button("slot", 1, other, "B", palette::BUTTON_FILL, palette::TEXT);
        return first || second;
    };
    EXPECT_TRUE(click(row, INSIDE_X, INSIDE_Y));
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
}

TEST_F(Widgets, AChooserShowsItsWholeTextOnHoverOnlyWhenCut) {
    // Text room is the box width less 26, here 100 − 26 = 74.
    const float room = BOX.width() - 26.0f;
    std::string fits = "a";
    while (text_width(fits + "a", Family::words, 13.0f) <= room) fits += "a";
    const std::string wider = fits + "aa";
    frame([&] { chooser("c", BOX, fits, palette::TEXT); }, INSIDE_X, INSIDE_Y);
    frame([&] { chooser("c", BOX, fits, palette::TEXT); }, INSIDE_X, INSIDE_Y);
    EXPECT_FALSE(tooltip_shown());
    frame([&] { chooser("c", BOX, wider, palette::TEXT); }, INSIDE_X, INSIDE_Y);
    frame([&] { chooser("c", BOX, wider, palette::TEXT); }, INSIDE_X, INSIDE_Y);
    EXPECT_TRUE(tooltip_shown());
    // The one recorded text is the whole string, not a shortened one, placed 8 in from the left
    // edge at x 108.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, wider);
    EXPECT_EQ(texts[0].at.x, BOX.left + 8.0f);
    EXPECT_EQ(fill_at(INSIDE_X, INSIDE_Y), palette::HOVER_FIELD);
    // The index form with no colour argument draws its text in SKY_BLUE, and with the frame's
    // default pointer the field keeps the resting BUTTON_FILL.
    frame([&] { chooser("c", 2, BOX, "Room"); });
    EXPECT_EQ(texts.at(0).colour, palette::SKY_BLUE);
    EXPECT_EQ(fill_at(INSIDE_X, INSIDE_Y), palette::BUTTON_FILL);
}

// Strings that would otherwise act as printf specifiers or ImGui ID separators (## and ###) must
// come out unchanged.
TEST_F(Widgets, OutsideNamesShowVerbatim) {
    for (const char* name : {"%s%n", "##x", "a###b", "%%"}) {
        SCOPED_TRACE(name);
        frame([&] { chooser("File", BOX, name, palette::TEXT); });
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, name);
    }
    // The lone 0xFF byte becomes the three bytes EF BF BD.
    frame([&] { chooser("File", BOX, "bad\xFFname", palette::TEXT); });
    EXPECT_EQ(texts.at(0).text, "bad\xEF\xBF\xBDname") << "invalid UTF-8 shows as U+FFFD";
}

// The track runs from left + 58 to right − 34, here 158 to 366. A pointer at 154 clamps to the
// minimum of −10, one right of the track clamps to 10, and the midpoint 262 gives 0. x 150 gives
// nothing, so the area that answers starts between 150 and 154. In the narrow rect the track would
// run from 158 to 156, and no value comes back.
TEST_F(Widgets, ASmallSliderGivesTheValueUnderThePointer) {
    const Rect rect{100.0f, 100.0f, 400.0f, 120.0f};
    const float x0 = rect.left + 58.0f;
    const float x1 = rect.right - 34.0f;
    struct Case {
        const char* what;
        Rect rect;
        float x;
        bool enabled;
        std::optional<double> value;
    } cases[] = {
        {"left of the track, inside the area: the minimum", rect, x0 - 4.0f, true, -10.0},
        {"right of the track: the maximum", rect, x1 + 4.0f, true, 10.0},
        {"the middle", rect, (x0 + x1) / 2.0f, true, 0.0},
        {"disabled", rect, (x0 + x1) / 2.0f, false, std::nullopt},
        {"outside the area", rect, rect.left + 50.0f, true, std::nullopt},
        {"a track of no length", Rect{100.0f, 100.0f, 190.0f, 120.0f}, 157.0f, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<double> got;
        const auto slider = [&] { got = small_slider("s", c.rect, "Level", 0.0, -10.0, 10.0, "0 dB", c.enabled); };
        // The first frame only hovers; the value is read after the second frame, which presses.
        frame(slider, c.x, 110.0f);
        frame(slider, c.x, 110.0f, true);
        ASSERT_EQ(got.has_value(), c.value.has_value());
        if (c.value) {
            EXPECT_NEAR(*got, *c.value, 1e-9);
        }
    }
}

// A value of 20 beyond the maximum of 10 puts the knob at the track's end with BLUE fill before
// it, and −20 puts it at the start. When disabled, neither blue is drawn, the label dims, and the
// value text is right-centred in the mono family.
TEST_F(Widgets, ASmallSliderDrawsItsFillAndKnobOnlyWhenEnabled) {
    const Rect rect{100.0f, 100.0f, 400.0f, 120.0f};
    const float x0 = rect.left + 58.0f;
    const float x1 = rect.right - 34.0f;
    frame([&] { small_slider("s", rect, "Level", 20.0, -10.0, 10.0, "20", true); });
    EXPECT_EQ(fill_at(x1 - 1.0f, 110.0f), palette::LIGHT_BLUE) << "above the maximum: the knob at the end";
    EXPECT_EQ(fill_at(x0 + 20.0f, 111.0f), palette::BLUE);
    frame([&] { small_slider("s", rect, "Level", -20.0, -10.0, 10.0, "-20", true); });
    EXPECT_EQ(fill_at(x0 + 1.0f, 110.0f), palette::LIGHT_BLUE) << "below the minimum: at the start";
    frame([&] { small_slider("s", rect, "Level", 5.0, -10.0, 10.0, "5", false); });
    EXPECT_FALSE(colour_drawn(drawn, palette::BLUE));
    EXPECT_FALSE(colour_drawn(drawn, palette::LIGHT_BLUE));
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].colour, palette::DIM_TEXT);
    EXPECT_EQ(texts[1].family, Family::mono);
    EXPECT_EQ(texts[1].anchor, Anchor::right_centre);
}

TEST_F(Widgets, APanelFrameTakesItsAccent) {
    const Rect rect{100.0f, 100.0f, 300.0f, 200.0f};
    frame([&] { gui::frame(rect, "Organ", palette::ORANGE); });
    // An alpha of 179 is 255 × 0.7 = 178.5, rounded.
    EXPECT_TRUE(colour_drawn(drawn, rgba(179, 105, 14, 179))) << "the outline at 70 %";
    EXPECT_EQ(fill_at(200.0f, 150.0f), palette::BOX_FILL);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].colour, palette::ORANGE);
    EXPECT_EQ(texts[0].family, Family::strong);
    // With no accent, the outline uses EDGE and the title uses plain TEXT.
    frame([&] { gui::frame(rect, "Plain"); });
    EXPECT_TRUE(colour_drawn(drawn, palette::EDGE));
    EXPECT_EQ(texts.at(0).colour, palette::TEXT);
}

// A tick fills PLAY_GREEN or BUTTON_FILL, with lighter fills while hovered, and draws its GREEN
// mark only when ticked; the fill is sampled at 101.5, 112.5, inside the box drawn from 100, 100.
TEST_F(Widgets, TickMarksLightenWhileHovered) {
    struct Case {
        bool ticked, hovered;
        Colour fill;
        bool mark;
    } cases[] = {
        {true, false, palette::PLAY_GREEN, true},
        {true, true, rgba(52, 114, 72), true},
        {false, false, palette::BUTTON_FILL, false},
        {false, true, rgba(72, 82, 102), false},
    };
    for (const Case& c : cases) {
        frame([&] { tick_mark(ImGui::GetWindowDrawList(), {100.0f, 100.0f}, c.ticked, c.hovered); });
        EXPECT_EQ(fill_at(101.5f, 112.5f), c.fill);
        EXPECT_EQ(colour_drawn(drawn, palette::GREEN), c.mark);
    }
    bool clicked = click([] { return tick(false, "Loop"); }, 12.0f, 18.0f);
    EXPECT_TRUE(clicked) << "the box and its label answer together";
}

TEST_F(Widgets, WordsInAreCutToTheirRectangle) {
    const Rect rect{100.0f, 100.0f, 140.0f, 120.0f};
    frame([&] { words_in(rect, "a long name that does not fit", Family::words, 13.0f, palette::TEXT); });
    bool clipped = false;
    // Looks for any non-empty draw command whose clip range across equals the rect's 100 to 140.
    for (int l = 0; l < drawn->CmdListsCount; ++l)
        for (const ImDrawCmd& cmd : drawn->CmdLists[l]->CmdBuffer)
            if (cmd.ElemCount > 0 && cmd.ClipRect.z == rect.right && cmd.ClipRect.x == rect.left) clipped = true;
    EXPECT_TRUE(clipped);
    // Three lines of 13.5 plus 2 give 42.5.
    EXPECT_FLOAT_EQ(about_height(), 3 * 13.5f + 2);
}

}  // namespace
}  // namespace tarnvik::live::gui::testing
