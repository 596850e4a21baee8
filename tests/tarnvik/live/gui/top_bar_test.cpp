/*
 * Tests the top bar through `GuiHarness`: each test opens the window, draws frames, and reads back
 * the recorded texts and fills, driving controls with fake clicks and pointer moves. The `TopBar`
 * helpers keep only texts anchored within the bar's 34 points. They locate a field's widget from
 * where its label ends. Some tests start the app with their own `LiveArgs`, such as an OSC port or
 * a host rate, before `open_gui`. A test that resizes the window puts it back to 1600 wide and
 * draws settling frames.
 */
#include <gtest/gtest.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/gui_harness.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live::gui::testing {
namespace {

class TopBar : public GuiHarness {
protected:
    // The texts drawn in the bar (the bands below have words of their own) that read `text`.
    std::vector<TextDrawn> in_bar(const std::string& text) const {
        std::vector<TextDrawn> found = texts_reading(text);
        // Texts anchored below y 34 belong to the bands under the bar.
        std::erase_if(found, [](const TextDrawn& t) { return t.at.y > 34.0f; });
        return found;
    }
    // The one text drawn that reads `text`.
    TextDrawn the(const std::string& text) {
        const std::vector<TextDrawn> found = in_bar(text);
        EXPECT_EQ(found.size(), 1u) << text;
        // On a miss the expectation fails and an empty `TextDrawn` is returned, so later checks
        // fail rather than index out of range.
        return found.empty() ? TextDrawn{} : found[0];
    }
    // The left edge of the widget after a field's label.
    float widget_after(const std::string& label) {
        const TextDrawn drawn = the(label);
        return drawn.at.x + drawn.width + 6.0f;
    }
};

TEST_F(TopBar, ShowsTheNameAndTheFieldsInTheBarsColours) {
    open_gui();
    frame();
    // The bar fills the first 34 points of height; at y 35 the panel starts.
    EXPECT_EQ(fill_at(800, 2), palette::BAR_FILL);
    EXPECT_EQ(fill_at(800, 33.5f), palette::BAR_FILL);
    EXPECT_EQ(fill_at(800, 35), palette::PANEL);
    const TextDrawn name = the(std::string(product::get().name));
    EXPECT_EQ(name.family, Family::strong);
    EXPECT_EQ(name.size_pt, 15.0f);
    EXPECT_EQ(name.at.x, 41.0f);
    EXPECT_EQ(name.at.y, 17.0f);
    // The Preset label starts 22 points after the product name ends.
    EXPECT_EQ(the("Preset").at.x, name.at.x + name.width + 22.0f);
    EXPECT_EQ(the("None").colour, palette::TEXT) << "no MIDI input";
    EXPECT_EQ(the("Off").colour, palette::YELLOW) << "OSC stopped";
    EXPECT_EQ(the("No file").colour, palette::TEXT);
    EXPECT_EQ(the("Silent").colour, palette::TEXT);
    EXPECT_EQ(the("20 ms").family, Family::mono);
    EXPECT_EQ(the("\u2212").colour, palette::TEXT);
    EXPECT_EQ(the("Fine").colour, palette::DIM_TEXT);
    EXPECT_EQ(fill_at(1600 - 59, 9), palette::BUTTON_FILL);
}

TEST_F(TopBar, MarksAnEditedPresetAndShowsTheOscPort) {
    LiveArgs options = args();
    options.osc_in = live::testing::free_udp_port();
    ASSERT_TRUE(start(options));
    open_gui();
    frame();
    const std::string preset = gui->app().view().top.preset_name;
    // An unchanged preset shows its name alone; after a knob edit the name gains " *".
    EXPECT_EQ(in_bar(preset).size(), 1u) << "unchanged: the name alone";
    EXPECT_EQ(the(std::to_string(options.osc_in)).colour, palette::TEXT);
    live_state().sound().knobs().set_knob_to("gain", -3.0, false);
    frame();
    EXPECT_EQ(in_bar(preset + " *").size(), 1u);
}

TEST_F(TopBar, AClickOnFineTurnsItBlueInTheNextFrame) {
    open_gui();
    frame();
    // The click lands on Fine, 50 points in from the right; `move_to` draws the next frame, in
    // which the button is blue and its label black.
    click(1600 - 50, 17);
    EXPECT_TRUE(gui->app().view().fine);
    move_to(800, 500);
    EXPECT_EQ(fill_at(1600 - 59, 9), palette::BLUE);
    EXPECT_EQ(the("Fine").colour, palette::BLACK);
}

TEST_F(TopBar, EachControlRunsItsAction) {
    open_gui();
    frame();
    const float preset = widget_after("Preset");
    click(preset + 10, 17);
    const BoxView box = gui->app().view().box;
    EXPECT_TRUE(std::holds_alternative<dialog::List>(box)) << "the preset list";
    // The list dialog is closed so the next click reaches the bar.
    live_state().close_dialog();
    const double delay = gui->app().view().top.delay_ms;
    frame();
    // A text's anchor is its centre here, so clicking at the "+" label hits its button.
    click(the("+").at.x, 17);  // the button's centre
    EXPECT_GT(gui->app().view().top.delay_ms, delay);
}

TEST_F(TopBar, AnUnavailableArrowNeitherLightensNorClicks) {
    open_gui();
    frame();
    const LiveView before = gui->app().view();
    ASSERT_FALSE(before.top.has_previous) << "the first preset has none before it";
    // The left arrow lies 4 points past the 170-point preset field.
    const float left_arrow = widget_after("Preset") + 170.0f + 4.0f;
    move_to(left_arrow + 2, 8);
    move_to(left_arrow + 2, 8);
    // With no previous preset, hovering leaves the arrow at the button fill and a click leaves the
    // preset unchanged.
    EXPECT_EQ(fill_at(left_arrow + 2, 8), palette::BUTTON_FILL);
    click(left_arrow + 2, 8);
    EXPECT_EQ(gui->app().view().top.preset_name, before.top.preset_name);
    const float right_arrow = left_arrow + 26.0f;
    // The right arrow, 26 points further on, is tried only when a next preset exists: it lightens
    // under the pointer and a click moves on.
    if (before.top.has_next) {
        move_to(right_arrow + 2, 8);
        move_to(right_arrow + 2, 8);
        EXPECT_EQ(fill_at(right_arrow + 2, 8), palette::HOVER_FIELD);
        click(right_arrow + 2, 8);
        EXPECT_NE(gui->app().view().top.preset_name, before.top.preset_name);
    }
}

TEST_F(TopBar, TheFileFieldShrinksToTheRoomLeftButNotBelow70) {
    open_gui();
    frame();
    const float left = widget_after("File");  // the fields before it keep their widths
    EXPECT_EQ(fill_at(left + 199, 17), palette::BUTTON_FILL) << "200 wide with room";
    EXPECT_EQ(fill_at(left + 201, 17), palette::BAR_FILL);
    // At the floor zoom, 0.4, the window is 2.5 points a pixel: leave the field 120.
    width_px = static_cast<int>((left + 120.0f + 8.0f + 380.0f) * 0.4f);
    frame();
    services.time_s += 0.2;
    frame();
    const float right = static_cast<float>(width_px) / 0.4f - 8.0f - 380.0f;
    EXPECT_EQ(fill_at(right - 1, 17), palette::BUTTON_FILL);
    EXPECT_EQ(fill_at(right + 1, 17), palette::BAR_FILL);
    // 400 px at zoom 0.4 is 1000 points, leaving no room, so the field is held at its 70-point
    // floor.
    width_px = 400;  // 1000 points: no room left, the least width
    frame();
    EXPECT_EQ(fill_at(left + 69, 17), palette::BUTTON_FILL);
    EXPECT_EQ(fill_at(left + 71, 17), palette::BAR_FILL);
    // The window goes back to 1600 px, with a settling frame 0.2 s later.
    width_px = 1600;
    frame();
    services.time_s += 0.2;
    frame();
}

TEST_F(TopBar, InsideAHostShowsOnlyThePresetAndFine) {
    LiveArgs options = args();
    options.host_rate = 48000;
    ASSERT_TRUE(start(options));
    open_gui();
    height_px = 938;
    frame();
    // At 938 px high, the plug-in's design height, the zoom is exactly 1.
    EXPECT_EQ(gui->zoom(), 1.0f) << "the plug-in's design is 938 high";
    EXPECT_EQ(in_bar("Preset").size(), 1u);
    EXPECT_EQ(in_bar("Fine").size(), 1u);
    // Inside a host, the stand-alone fields are not drawn in the bar.
    for (const char* absent : {"MIDI in", "OSC", "File", "Output", "Delay"}) EXPECT_TRUE(in_bar(absent).empty()) << absent;
}

}  // namespace
}  // namespace tarnvik::live::gui::testing
