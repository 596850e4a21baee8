/*
 * Tests the setting panels in two ways. The geometry helpers are checked without drawing anything.
 * Slider rows, EQ bars and the segmented switches are then drawn through PanelRig fixtures. Each
 * on-screen test sets knobs through sound(), draws frames with a chosen pointer, and reads back
 * knob values, the undo size, the selected knob, and the drawn texts and fills.
 */
#include "tarnvik/live/gui/setting_panels.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "panel_rig.hpp"
#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/knob_display/values.hpp"
#include "tarnvik/live/app.hpp"

namespace tarnvik::live::gui::testing {
namespace {

using knob_display::known_row;
using knob_display::quantised;

// [section] geometry

TEST(SliderRows, RowsFitWhileTheyEndInsideThePanel) {
    // A row fits while 24 plus its count times 18 stays within the height. At 186, nine rows end
    // exactly at the bottom and still count. At 185 the ninth would end at 186, so only eight fit.
    // At 23 not even the first 24 fits.
    struct Case {
        float height;
        std::size_t names;
        std::size_t shown;
    };
    for (const Case c : {Case{368, 19, 19},  // FM: 24 + 19 × 18 = 366
                         Case{186, 18, 9},   // the bottom row's height
                         Case{185, 9, 8},
                         Case{23, 4, 0}}) {
        EXPECT_EQ(rows_shown({0, 100, 300, 100 + c.height}, c.names), c.shown) << c.height;
    }
    // Worked from the rectangle: left 10 + 6 = 16, top 100 + 24 + 2 × 18 = 160, right 410 − 6 =
    // 404. The track runs 10 + 132 = 142 to 410 − 92 = 318, and the centre is 160 + 9 = 169.
    const SliderRow row = slider_row({10, 100, 410, 468}, 2);
    EXPECT_EQ(row.row, (Rect{16, 160, 404, 178}));
    EXPECT_EQ(row.track_left, 142.0f);
    EXPECT_EQ(row.track_right, 318.0f);
    EXPECT_EQ(row.centre, 169.0f);
}

TEST(SliderRows, ATrackOfNoLengthTakesNoInput) {
    EXPECT_FALSE(slider_row({0, 0, 224, 368}, 0).takes_input()) << "132 .. 224 − 92";
    // One point wider gives a track of length 1, which already takes input.
    EXPECT_TRUE(slider_row({0, 0, 225, 368}, 0).takes_input());
}

TEST(SliderRows, PanelNamesAreTheTablesOwnAndEmptyForAnUnknownTitle) {
    EXPECT_EQ(panel_names("FM").size(), 19u);
    EXPECT_EQ(panel_names("FM").data(), knob_display::PANELS[7].names.data()) << "a view into the table, no copy";
    // The title lookup is case-sensitive.
    EXPECT_TRUE(panel_names("fm").empty());
    EXPECT_TRUE(panel_names("").empty());
}

TEST(EqPlotGeometry, BandsAndLevelsAreLimitedToThePlot) {
    const EqPlot eq = eq_plot({0, 0, 448, 278}, 8);  // plot 34 .. 434, 28 .. 228: columns 50, mid 128, half 100
    // Checked against the plot comment above. An x left of the plot clamps to band 0, and (84 −
    // 34) / 50 gives band 1. db_at(78) is (128 − 78) / 100 × 12 = 6, and y_of(−6) is 128 + 0.5 ×
    // 100 = 178.
    EXPECT_EQ(eq.band_at(33.0f), 0u);
    EXPECT_EQ(eq.band_at(84.0f), 1u);
    EXPECT_EQ(eq.band_at(5000.0f), 7u) << "past the last column: the last band";
    EXPECT_EQ(eq.db_at(0.0f), 12.0);
    EXPECT_EQ(eq.db_at(900.0f), -12.0);
    EXPECT_EQ(eq.db_at(78.0f), 6.0);
    EXPECT_EQ(eq.y_of(-6.0), 178.0f);
    // The margins leave a 48-wide rectangle a plot from 34 to 34, and a 78-high one a plot from 28
    // to 28.
    EXPECT_FALSE(eq_plot({0, 0, 48, 278}, 8).takes_input()) << "no width";
    EXPECT_FALSE(eq_plot({0, 0, 448, 78}, 8).takes_input()) << "no height";
}

// [section] slider rows

class SettingPanels : public PanelRig {
protected:
    // The bottom row's "Tone" panel of the tonewheel organ, 400 wide.
    static constexpr Rect PANEL{100, 100, 500, 468};
    // Engine 1 puts the tonewheel organ's panels up. Three sliders is the setting the switch test
    // reads as the current "All" segment.
    void SetUp() override {
        PanelRig::SetUp();
        sound().knobs().set_knob_to("engine", 1.0, false);
        sound().knobs().set_sliders(3);
    }
    static void upper(Gui& gui, const LiveView& view) {
        panel(gui, view, PANEL, "Upper manual", palette::ORANGE, panel_names("Upper manual"));
    }
    // The x of fraction f along row i's track.
    static float along(double f, const Rect& rect = PANEL) {
        // Takes the track's ends from row 0, so it serves any row with the same ends. In PANEL the
        // track runs 232 to 408, so along(0.25) is 276.
        const SliderRow row = slider_row(rect, 0);
        return row.track_left + static_cast<float>(f) * (row.track_right - row.track_left);
    }
    // In PANEL a row's centre is 100 + 24 + 18i + 9, so row_y(2) is 169.
    static float row_y(std::size_t i, const Rect& rect = PANEL) { return slider_row(rect, i).centre; }
};

TEST_F(SettingPanels, AllNineteenFmRowsFitTheTopPanelAndATallPanelShowsNineInTheBottomRow) {
    sound().knobs().set_knob_to("engine", 0.0, false);
    sound().knobs().set_knob_to("osc1_wave", 5.0, false);
    draw([](Gui& gui, const LiveView& view) {
        panel(gui, view, {0, 0, 300, 368}, "FM", palette::ORANGE, panel_names("FM"));
    });
    std::size_t values = 0;
    // Each shown row draws its value in the mono family, so this counts the rows shown.
    for (const TextDrawn& t : texts) values += t.family == Family::mono ? 1 : 0;
    EXPECT_EQ(values, 19u);
    draw([](Gui& gui, const LiveView& view) {
        panel(gui, view, {0, 0, 300, 186}, "Oscillators", palette::ORANGE, panel_names("Oscillators"));
    });
    values = 0;
    for (const TextDrawn& t : texts) values += t.family == Family::mono ? 1 : 0;
    EXPECT_EQ(values, 9u);
}

TEST_F(SettingPanels, AChosenSliderPastTheEndHighlightsTheLast) {
    // An index far past the end of the knobs.
    sound().knobs().choose(10000);
    draw([](Gui& gui, const LiveView& view) {
        panel(gui, view, PANEL, "Speaker", std::nullopt, panel_names("Speaker"));
    });
    ASSERT_EQ(gui->app().view().knobs.back().name, "speaker_walls") << "the tonewheel's last visible knob";
    const std::vector<TextDrawn> label = texts_reading(gui->app().view().knobs.back().label);
    ASSERT_EQ(label.size(), 1u);
    EXPECT_EQ(label[0].colour, palette::YELLOW);
    EXPECT_EQ(label[0].family, Family::strong);
    // Row 4 is the Speaker panel's last row, so its fill is the chosen one and row 3's is the
    // plain box.
    EXPECT_EQ(fill_at(PANEL.left + 8, row_y(4)), palette::CHOSEN_ROW);
    EXPECT_EQ(fill_at(PANEL.left + 8, row_y(3)), palette::BOX_FILL);
}

TEST_F(SettingPanels, APressOnTheTrackMovesTheKnobThereAtOnceAndAStillPointerSetsNothingMore) {
    const std::size_t undo = sound().bank().undo_size();
    ASSERT_EQ(value("upper_8"), 8.0);
    const float x = along(0.25);
    // Row 2 of the upper manual is upper_8, whose range tops out at 8 (see the last check).
    draw(upper, {.x = x, .y = row_y(2)});
    // The held frame alone sets the value: a quarter of the way along the track of 0 to 8 gives 2.
    draw(upper, {.x = x, .y = row_y(2), .held = true});
    EXPECT_EQ(value("upper_8"), quantised(known_row("upper_8"), 2.0, false));
    EXPECT_EQ(sound().bank().undo_size(), undo) << "a slider drag records no undo entry";
    EXPECT_EQ(gui->app().sound().knobs().selected(), "upper_8");

    // After this external change, a held frame with moved false must leave the value at 5.
    sound().knobs().set_knob_to("upper_8", 5.0, false);
    draw(upper, {.x = x, .y = row_y(2), .held = true, .moved = false});
    EXPECT_EQ(value("upper_8"), 5.0) << "the pointer stood still";
    draw(upper, {.x = along(1.0) + 5, .y = row_y(2), .held = true});
    EXPECT_EQ(value("upper_8"), 8.0) << "past the track's end: its top";
}

TEST_F(SettingPanels, ChangedSlidersFillPurpleWithTheTickWhereThePresetHadIt) {
    // upper_8 is at its preset's 8, so the whole track fills blue.
    draw(upper, {});
    const float centre = row_y(2);
    EXPECT_EQ(fill_at(along(0.5), centre), palette::BLUE);
    // Half of the range: the fill reaches along(0.5), where the knob is drawn brighter.
    sound().knobs().set_knob_to("upper_8", 4.0, false);
    draw(upper, {});
    EXPECT_EQ(fill_at(along(0.25), centre), palette::CHANGED);
    EXPECT_EQ(fill_at(along(0.75), centre - 4.0f), palette::BOX_FILL) << "nothing above the fill";
    EXPECT_EQ(fill_at(along(0.5), centre), brighter(palette::CHANGED, 40)) << "the knob at the value";
    EXPECT_TRUE(colour_drawn(drawn, palette::DIM_TEXT)) << "the preset's tick";
}

// upper_4 is row 3. The wheel frames have moved false, which shows the wheel acts without pointer
// motion.
TEST_F(SettingPanels, WheelStepsAdjustByTwoPercentOrNudgeWithAModifier) {
    struct Case {
        bool shift;
        bool fine;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        sound().knobs().set_knob_to("upper_4", 3.0, false);
        // Toggles the fine mode only when it differs from the case, because the action switches
        // it.
        if (c.fine != gui->app().view().fine) gui->app().run_action(act::Fine{});
        draw(upper, {.x = along(0.9), .y = row_y(3), .moved = false, .wheel = 3, .shift = c.shift});
        const double wheeled = value("upper_4");

        sound().knobs().set_knob_to("upper_4", 3.0, false);
        // The reference value applies the same three steps by hand: nudges under shift or fine
        // mode, 2% adjusts otherwise.
        for (int k = 0; k < 3; ++k) {
            if (c.shift || c.fine) {
                sound().knobs().nudge(1);
            } else {
                sound().knobs().adjust(0.02);
            }
        }
        EXPECT_EQ(wheeled, value("upper_4")) << c.shift << c.fine;
        EXPECT_GT(wheeled, 3.0);
    }
    EXPECT_EQ(gui->app().sound().knobs().selected(), "upper_4") << "the wheel chooses the row";
}

TEST_F(SettingPanels, ARowOfNoTrackLengthTakesNoDragAndNoWheel) {
    // A width of 224 leaves a track of no length (see ATrackOfNoLengthTakesNoInput), and x lands
    // on its only point.
    static constexpr Rect narrow{100, 100, 324, 468};
    const std::size_t undo = sound().bank().undo_size();
    const auto draw_narrow = [](Gui& gui, const LiveView& view) {
        panel(gui, view, narrow, "Upper manual", palette::ORANGE, panel_names("Upper manual"));
    };
    const float x = narrow.left + 132.0f;
    draw(draw_narrow, {.x = x, .y = row_y(2, narrow)});
    draw(draw_narrow, {.x = x, .y = row_y(2, narrow), .held = true});
    draw(draw_narrow, {.x = x + 3, .y = row_y(2, narrow), .held = true});
    draw(draw_narrow, {.x = x - 20, .y = row_y(2, narrow), .wheel = -4});
    EXPECT_EQ(value("upper_8"), 8.0);
    EXPECT_EQ(sound().bank().undo_size(), undo);
}

TEST_F(SettingPanels, TheReverbPanelDrawsItsTypeRowUnderTheLastSliderEvenWithoutRoom) {
    static constexpr Rect short_panel{100, 100, 500, 140};  // room for one row
    sound().knobs().set_knob_to("reverb_size", 0.123, false);
    draw([](Gui& gui, const LiveView& view) {
        panel(gui, view, short_panel, "Reverb & output", std::nullopt, panel_names("Reverb & output"));
    });
    const std::vector<TextDrawn> type = texts_reading("Type");
    ASSERT_EQ(type.size(), 1u);
    // The expected y puts the Type row 12 below six rows of 18 past the first 24. That is far
    // below the 40-high panel, so the row follows the sliders whether they fit or not.
    EXPECT_EQ(type[0].at.y, short_panel.top + 24.0f + 6.0f * 18.0f + 12.0f);
    EXPECT_EQ(type[0].colour, palette::DIM_TEXT);
    EXPECT_EQ(texts_reading("custom").size(), 1u) << "no stored type matches";
}

// [section] EQ bars

class Eq : public SettingPanels {
protected:
    // Plot mid height is 228 and half height 100. Band columns are 50 wide from 134, so x 160 is
    // band 0 and x 360 is band 4.
    static constexpr Rect EQ_PANEL{100, 100, 548, 378};  // plot 134 .. 534, 128 .. 328
    static void eq(Gui& gui, const LiveView& view) { panel(gui, view, EQ_PANEL, "EQ", std::nullopt, panel_names("EQ")); }
    static void eq_in(const Rect& rect, Gui& gui, const LiveView& view) {
        panel(gui, view, rect, "EQ", std::nullopt, panel_names("EQ"));
    }
};

TEST_F(Eq, ADragIsOneUndoEntryAndClampsToTwelveDbAboveAndBelow) {
    const std::size_t undo = sound().bank().undo_size();
    draw(eq, {.x = 160, .y = 200});
    draw(eq, {.x = 160, .y = 200, .held = true});
    // y 20 lies above the plot, so the band clamps to +12 dB.
    draw(eq, {.x = 160, .y = 20, .held = true});
    EXPECT_EQ(value("eq_63"), 12.0);
    draw(eq, {.x = 5000, .y = 900, .held = true});
    EXPECT_EQ(value("eq_8k"), -12.0) << "past the last column: 8 kHz";
    // A still held frame records nothing further.
    draw(eq, {.x = 5000, .y = 900, .held = true, .moved = false});
    EXPECT_EQ(sound().bank().undo_size(), undo + 1) << "one entry for the whole drag";
    EXPECT_EQ(gui->app().sound().knobs().selected(), "eq_8k");
    draw(eq, {.x = 5000, .y = 900});
    EXPECT_FALSE(sound().knobs().eq_drag());
    // This press comes with no earlier up frame at this spot, yet it starts a new drag. y 228 is
    // the mid line, so the band is set to 0 dB.
    draw(eq, {.x = 360, .y = 228, .held = true});
    EXPECT_EQ(sound().bank().undo_size(), undo + 2) << "the next drag is a new entry";
    EXPECT_EQ(value("eq_1k"), 0.0);
    // The first undo reverts the second drag, whose band was already 0. The second undo reverts
    // the whole first drag, both bands at once.
    gui->app().run_action(act::Undo{});
    EXPECT_EQ(value("eq_1k"), 0.0);
    gui->app().run_action(act::Undo{});
    EXPECT_EQ(value("eq_63"), 0.0);
    EXPECT_EQ(value("eq_8k"), 0.0);
}

TEST_F(Eq, TheWheelMovesTheBandUnderThePointerByHalfADbOrATenthWithShift) {
    sound().knobs().set_knob_to("eq_2k", 1.0, false);
    // x 410 falls in band 5, eq_2k. Three half-dB steps take 1.0 to 2.5.
    draw(eq, {.x = 410, .y = 300, .moved = false, .wheel = 3});
    EXPECT_EQ(value("eq_2k"), 2.5);
    // Two tenth-dB steps down take 2.5 to 2.3.
    draw(eq, {.x = 410, .y = 300, .moved = false, .wheel = -2, .shift = true});
    EXPECT_DOUBLE_EQ(value("eq_2k"), 2.3) << "fine quantising keeps the tenths";
    EXPECT_EQ(gui->app().sound().knobs().selected(), "eq_2k");
    // x 133 is one point left of the plot's 134.
    draw(eq, {.x = 133, .y = 300, .moved = false, .wheel = 1});
    EXPECT_EQ(value("eq_63"), 0.0) << "left of the plot: no wheel";
}

TEST_F(Eq, APlotWithoutWidthOrHeightTakesNoInput) {
    const std::size_t undo = sound().bank().undo_size();
    // The same 48-wide and 78-high cases as EqPlotGeometry. x and y are the plot's top-left
    // corner.
    for (const Rect rect : {Rect{100, 100, 148, 378}, Rect{100, 100, 548, 178}}) {
        const auto part = [rect](Gui& gui, const LiveView& view) { eq_in(rect, gui, view); };
        const float x = rect.left + 34.0f;
        const float y = rect.top + 28.0f;
        draw(part, {.x = x, .y = y});
        draw(part, {.x = x, .y = y, .held = true});
        draw(part, {.x = x, .y = y + 1, .held = true});
        draw(part, {.x = x, .y = y, .wheel = 2});
    }
    for (std::string_view band : EQ_KNOBS) EXPECT_EQ(value(band), 0.0) << band;
    EXPECT_EQ(sound().bank().undo_size(), undo);
}

TEST_F(Eq, TheInformationLineNamesTheChosenBand) {
    draw(eq, {});
    EXPECT_EQ(texts_reading("Drag the bars \u00b7 wheel: \u00bd dB").size(), 1u);
    sound().knobs().set_knob_to("eq_1k", -3.5, false);
    const LiveView view = gui->app().view();
    // choose takes an index into the view's knobs, so the index of eq_1k is looked up first.
    for (std::size_t i = 0; i < view.knobs.size(); ++i)
        if (view.knobs[i].name == "eq_1k") sound().knobs().choose(i);
    draw(eq, {});
    EXPECT_EQ(texts_reading("1 kHz  -3.5 dB").size(), 1u);
    EXPECT_EQ(texts_reading("Flat")[0].colour, palette::TEXT);
}

// [section] switches

TEST_F(SettingPanels, AClickOnTheCurrentSegmentRunsNothing) {
    const auto views = [](Gui& gui, const LiveView& view) { sliders_switch(gui, view, {1000, 88, 1340, 112}); };
    // The status is cleared so that any action run by the press would show in it.
    gui->app().clear_status();
    draw(views);
    const TextDrawn all = texts_reading("All")[0];
    // "All" is the current segment because SetUp set three sliders.
    press(views, all.at.x, 100);
    EXPECT_EQ(gui->app().view().sliders, 3);
    EXPECT_EQ(gui->app().status(), "") << "no action ran";
    const TextDrawn hidden = texts_reading("Hidden")[0];
    press(views, hidden.at.x, 100);
    EXPECT_EQ(gui->app().view().sliders, 1);
}

TEST_F(SettingPanels, WithTheSynthesizerNeitherOrganIsSelectedAndEitherClickSwitches) {
    const auto organs = [](Gui& gui, const LiveView& view) { organ_switch(gui, view, {1000, 114, 1340, 136}); };
    for (const double organ : {1.0, 2.0}) {
        // Engine 0 is reset before each case, because the previous press left an organ chosen.
        sound().knobs().set_knob_to("engine", 0.0, false);
        draw(organs);
        const TextDrawn tonewheel = texts_reading("Tonewheel")[0];
        const TextDrawn pipe = texts_reading("Pipe")[0];
        EXPECT_EQ(tonewheel.colour, palette::DIM_TEXT);
        EXPECT_EQ(pipe.colour, palette::DIM_TEXT);
        EXPECT_NE(fill_at(tonewheel.at.x, 125), palette::SELECTED_SEGMENT);
        // y 125 lies inside the switch's 114 to 136 band.
        press(organs, organ == 1.0 ? tonewheel.at.x : pipe.at.x, 125);
        EXPECT_EQ(value("engine"), organ);
    }
    // The loop ends with engine 2, so the Pipe segment is the selected one.
    draw(organs);
    EXPECT_EQ(fill_at(texts_reading("Pipe")[0].at.x, 125), palette::SELECTED_SEGMENT);
}

}  // namespace
}  // namespace tarnvik::live::gui::testing
