/*
 * Tests the bottom row of the panels: first the velocity curve's handle rules, called directly on
 * a Touch, and the curve plot's geometry, then the row as bottom_row draws it in a fixed
 * rectangle. The drawn tests work out where the plot puts each handle and feed pointer positions
 * frame by frame, with and without the button held. They then read back the app's kept Touch, its
 * status text and its saved settings. HostBottomRow restarts the rig with a host sample rate to
 * check the keyboard line.
 */
#include "tarnvik/live/gui/bottom_row.hpp"

#include <gtest/gtest.h>

#include "panel_rig.hpp"
#include "tarnvik/live/app.hpp"

namespace tarnvik::live::gui::testing {
namespace {

using touch::Shape;
using touch::Touch;

// [section] the handles' rules

TEST(VelocityCurveHandles, SoftestAndLoudestStopAtEachOther) {
    // Softest dragged past loudest stops at loudest, so 120 becomes 100. Loudest dragged below
    // softest stops at softest, so 3 also becomes 100, and on a Custom curve this raises the last
    // of the eight knots to 1.0.
    Touch curve;
    curve.softest = 20;
    curve.loudest = 100;
    drag_softest(curve, 120);
    EXPECT_EQ(curve.softest, 100);
    curve.points[7] = 0.5;
    curve.shape = Shape::Custom;
    drag_loudest(curve, 3);
    EXPECT_EQ(curve.loudest, 100) << "not below softest";
    EXPECT_EQ(curve.points[7], 1.0) << "the last knot goes to the top";
    drag_softest(curve, 1);
    drag_loudest(curve, 127);
    EXPECT_EQ(curve.softest, 1);
    EXPECT_EQ(curve.loudest, 127);
}

TEST(VelocityCurveHandles, AKnotOfALightCurveMakesACustomCurveKeepingTheOtherKnots) {
    Touch curve;
    curve.shape = Shape::Light;
    curve.amount = 0.7;
    // The eight knots the Light shape draws; after the drag, every knot but knot 2 must still
    // equal them.
    const auto light = curve.as_drawn();
    drag_knot(curve, 2, 64);
    EXPECT_EQ(curve.shape, Shape::Custom);
    for (std::size_t k = 0; k < 8; ++k) {
        if (k == 2) continue;
        EXPECT_EQ(curve.points[k], light[k]) << k;
    }
    // A knot's value is (velocity - 1) / 126, so dragging to 64 gives 63/126 and dragging to 127
    // gives 1.0.
    EXPECT_DOUBLE_EQ(curve.points[2], 63.0 / 126.0);
    drag_knot(curve, 0, 127);
    EXPECT_EQ(curve.points[0], 1.0);
    curve.softest = curve.loudest = 60;
    drag_knot(curve, 4, 10);
    // When softest equals loudest, a knot takes 1.0 whatever velocity it is dragged to, here 10.
    EXPECT_EQ(curve.points[4], 1.0) << "softest = loudest: the knot is 1.0";
}

// A plot only 34 points high, or with no width, takes no drag. A 300 by 186 rectangle gives a 135
// point square, and positions above its top read 127 while positions below its bottom read 1.
TEST(VelocityCurveHandles, APlotOfNoSizeTakesNoDrag) {
    EXPECT_FALSE(curve_plot({0, 0, 300, 34}).takes_input());
    EXPECT_FALSE(curve_plot({0, 0, 0, 186}).takes_input());
    const CurvePlot plot = curve_plot({0, 0, 300, 186});
    ASSERT_TRUE(plot.takes_input());
    EXPECT_EQ(plot.side, 135.0f);
    EXPECT_EQ(plot.velocity_at(plot.bottom() + 50), 1);
    EXPECT_EQ(plot.velocity_at(plot.top - 50), 127);
    EXPECT_EQ(plot.velocity_at(plot.top), 127);
}

TEST(VelocityCurveHandles, EachEngineHasItsTwoPanels) {
    EXPECT_EQ(engine_panels(1).a, "Tone");
    EXPECT_EQ(engine_panels(1).b, "Speaker");
    EXPECT_EQ(engine_panels(2).a, "Wind");
    EXPECT_EQ(engine_panels(2).b, "Swell box");
    EXPECT_EQ(engine_panels(0).a, "Playing");
    EXPECT_EQ(engine_panels(7).b, "Chorus & echo");
}

// [section] the row drawn

class BottomRow : public PanelRig {
protected:
    // 1584 points wide, less four 8 point gaps (32), leaves 1552 for five columns.
    static constexpr Rect ROW{8, 600, 1592, 786};  // columns 310.4 wide
    static void row(Gui& gui, const LiveView& view) { bottom_row(gui, view, ROW); }
    // Column k starts at left + k * (310.4 + 8); column 2 holds the velocity curve.
    static Rect column(int k) {
        const float w = (ROW.width() - 32.0f) / 5.0f;
        const float left = ROW.left + static_cast<float>(k) * (w + 8.0f);
        return {left, ROW.top, left + w, ROW.bottom};
    }
    Touch touch() { return gui->app().view().panels.touch; }
    // The centre of handle i as the curve places it now.
    Point2 handle(std::size_t i) {
        const CurvePlot plot = curve_plot(column(2));
        const Touch curve = touch();
        const std::size_t place = (i == 0 && curve.shape == Shape::Fixed) ? 1 : i;
        const auto in = static_cast<std::uint8_t>(std::round(static_cast<double>(place) / 8.0 * 126.0 + 1.0));
        return plot.at(in, curve.out(in));
    }
};

// Engine 2 gives the Wind and Swell box columns. Column titles are picked out as strong text at 13
// points.
TEST_F(BottomRow, TheColumnsFollowTheEngineAndTheRoomLineShowsOnlyWhenTheLayersHearAnotherRoom) {
    sound().knobs().set_knob_to("engine", 2.0, false);
    draw(row);
    std::vector<std::string> titles;
    for (const TextDrawn& t : texts)
        if (t.family == Family::strong && t.size_pt == 13.0f) titles.push_back(t.text);
    EXPECT_EQ(titles, (std::vector<std::string>{"Wind", "Reverb & output", "Velocity Curve", "EQ", "Swell box"}));
    EXPECT_EQ(texts_reading("not set by the lists").size(), 3u);
    EXPECT_EQ(texts_reading("Not heard: the layers play in slot A's room").size(), 0u) << "one slot on";

    // The room line needs a second layer on, slot A's room in use and slot 1 shown. It then
    // appears once, 2 points inside column 1, in sky blue.
    sound().bank().toggle_layer(1);
    sound().bank().use_room(0);
    gui->app().run_action(act::SwitchSlot{.slot = 1});
    draw(row);
    const std::vector<TextDrawn> line = texts_reading("Not heard: the layers play in slot A's room");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].at.x, column(1).left + 2.0f);
    EXPECT_EQ(line[0].colour, palette::SKY_BLUE);
}

TEST_F(BottomRow, DraggingTheSoftestHandleChangesTheKeptCurve) {
    const Point2 softest = handle(0);
    const CurvePlot plot = curve_plot(column(2));
    // Hover, then press, then drag with the button held: each draw is one frame, and the handle
    // only follows once the press is seen on it.
    draw(row, {.x = softest.x, .y = softest.y});
    draw(row, {.x = softest.x, .y = softest.y, .held = true});
    const float middle = std::floor(plot.top + plot.side / 2.0f);  // the toolkit takes whole points
    draw(row, {.x = softest.x, .y = middle, .held = true});
    EXPECT_EQ(touch().softest, plot.velocity_at(middle));
    EXPECT_NEAR(touch().softest, 64, 1);
    draw(row, {.x = softest.x, .y = plot.top - 100.0f, .held = true});
    EXPECT_EQ(touch().softest, 127) << "up to loudest";
    draw(row, {.x = softest.x, .y = plot.top - 100.0f});
    // After the release the kept curve reaches the settings text with softest and loudest both at
    // 127.
    EXPECT_NE(read_settings().find("\"touch:\": \"linear 0.500 127 127"), std::string::npos) << read_settings();
}

TEST_F(BottomRow, TheFixedShapeHasNoSoftestHandleAndItsSoftestAndAmountSlidersAreInert) {
    Touch fixed;
    fixed.shape = Shape::Fixed;
    gui->app().midi().set_touch(fixed);
    draw(row);
    // On the Fixed shape, the Softest and Amount labels are dimmed while Loudest keeps the normal
    // colour.
    for (const char* label : {"Softest", "Amount"}) EXPECT_EQ(texts_reading(label)[0].colour, palette::DIM_TEXT) << label;
    EXPECT_EQ(texts_reading("Loudest")[0].colour, palette::TEXT);
    EXPECT_EQ(texts_reading("Reset").size(), 1u) << "not the default curve";
    // Handle 0 is the first knot's now: dragging it makes the curve Custom.
    const Point2 first = handle(0);
    draw(row, {.x = first.x, .y = first.y});
    draw(row, {.x = first.x, .y = first.y, .held = true});
    EXPECT_EQ(touch().shape, Shape::Custom);
    draw(row, {.x = first.x, .y = first.y + 20, .held = true});
    EXPECT_EQ(touch().softest, 1) << "the drag stays the knot's, not the Softest handle's";

    // The fixed curve is set again, because the knot drag above made it Custom.
    gui->app().midi().set_touch(fixed);
    const TextDrawn softest = texts_reading("Softest")[0];
    // A point 5 points into the slider's track, which starts 58 points after its label.
    const float track = softest.at.x + 58.0f + 5.0f;
    draw(row, {.x = track, .y = softest.at.y});
    draw(row, {.x = track, .y = softest.at.y, .held = true});
    draw(row, {.x = track + 30, .y = softest.at.y, .held = true});
    // A drag of 30 points along the dimmed slider leaves the whole Touch equal to the fixed curve.
    EXPECT_EQ(touch(), fixed) << "the dim Softest slider does nothing";
}

TEST_F(BottomRow, ResetIsAbsentOnTheDefaultCurveAndAllNotesSaysWhatItDoes) {
    draw(row);
    EXPECT_TRUE(texts_reading("Reset").empty());
    EXPECT_EQ(texts_reading("Keyboard: none chosen").size(), 1u);
    EXPECT_EQ(texts_reading("Play a key to test.").size(), 1u);
    const TextDrawn all = texts_reading("All notes")[0];
    // Each press on All notes flips the all flag and sets a status that says which notes the curve
    // now covers.
    press(row, all.at.x + 10, all.at.y);
    EXPECT_TRUE(touch().all);
    EXPECT_EQ(gui->app().status(), "Velocity curve: for all notes.");
    press(row, all.at.x + 10, all.at.y);
    EXPECT_FALSE(touch().all);
    EXPECT_EQ(gui->app().status(), "Velocity curve: for this keyboard only.");
}

class HostBottomRow : public BottomRow {
protected:
    // A host sample rate of 48000 makes the rig start the app as if inside a host.
    LiveArgs rig_args() override {
        LiveArgs options = args();
        options.host_rate = 48000;
        return options;
    }
};

TEST_F(HostBottomRow, TheKeyboardIsTheHostsNotes) {
    draw(row);
    EXPECT_EQ(texts_reading("Keyboard: the host's notes").size(), 1u);
}

}  // namespace
}  // namespace tarnvik::live::gui::testing
