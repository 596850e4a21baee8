// The file row with its position bar, the sound slot boxes and the MIDI out box.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/file_row.hpp"
#include "tarnvik/live/gui/gui_harness.hpp"
#include "tarnvik/live/gui/slot_boxes.hpp"

namespace tarnvik::live::gui::testing {
namespace {

using tarnvik_core::midi::EventKind;
// Stands for a width or position that is not a number.
constexpr float SLOT_NAN = std::numeric_limits<float>::quiet_NaN();

TEST(SlotBoxes, TheSummaryNamesOnlyWhatDiffersFromTheDefault) {
    struct Case {
        bool on;
        float level_db;
        std::uint16_t channels;
        std::int8_t octave;
        float delay_ms;
        const char* text;
    };
    // The first case is the default: off, 0 dB, all sixteen channel bits, no octave and no delay,
    // so nothing is named. Turning the slot on, or any other difference, names the level. Bit n is
    // channel n + 1, so 1 << 1 reads "ch 2" and 0b111 reads "ch 1-3". Level and delay are rounded:
    // 3.4 gives +3 and 12.4 gives +12.
    const Case cases[] = {
        {false, 0.0f, 0xFFFF, 0, 0.0f, ""},
        {true, 0.0f, 0xFFFF, 0, 0.0f, "0 dB"},
        {false, -6.0f, 1u << 1, 1, 0.0f, "-6 dB, ch 2, +1 oct"},
        {true, 3.4f, 0xFFFF, -2, 12.4f, "+3 dB, -2 oct, +12 ms"},
        {false, 0.0f, 0b111, 0, 0.0f, "0 dB, ch 1-3"},
    };
    for (const Case& c : cases) {
        SlotView slot;
        slot.on = c.on;
        slot.level_db = c.level_db;
        slot.channels = c.channels;
        slot.octave = c.octave;
        slot.delay_ms = c.delay_ms;
        EXPECT_EQ(slot_summary(slot), c.text);
    }
}

TEST(SlotBoxes, LightsFadeOverAFifteenthOfASecondAndHalveUnheard) {
    struct Case {
        bool lit;
        std::uint64_t frames_since;
        bool heard;
        float brightness;
    };
    const Case cases[] = {
        {false, 0, true, 0.0f}, {true, 0, true, 1.0f}, {true, 0, false, 0.5f},
        {true, 3600, true, 0.25f},  // half way: squared
        {true, 7200, true, 0.0f},   {true, 100000, true, 0.0f},
    };
    // The note-on is at frame 1000 and the rate is 48000. The fade reaches 0 at 7200 frames. At
    // 3600 frames the remaining half is squared to 0.25. An unheard slot gets half the brightness.
    for (const Case& c : cases)
        EXPECT_NEAR(light_brightness(c.lit, 1000, 1000 + c.frames_since, 48000.0, c.heard), c.brightness, 1e-6);
    EXPECT_EQ(light_brightness(true, 2000, 1000, 48000.0, true), 1.0f) << "a note-on ahead of the clock";
    EXPECT_EQ(light_brightness(true, 0, 0, 0.0, true), 0.0f) << "no rate";

    // The first flag gives On. Otherwise the third flag decides Off rather than No file. A false
    // second flag adds ", live" except to No file.
    EXPECT_EQ(midi_out_state(true, true, false), "On");
    EXPECT_EQ(midi_out_state(true, false, false), "On, live");
    EXPECT_EQ(midi_out_state(false, true, true), "Off");
    EXPECT_EQ(midi_out_state(false, false, true), "Off, live");
    EXPECT_EQ(midi_out_state(false, false, false), "No file");
}

TEST(FileRow, ColumnsTakeAtLeastOneValueEachAndNarrowBarsHaveNone) {
    std::vector<float> activity(600, 0.0f);
    activity[0] = 2.0f;
    activity[300] = 8.0f;
    // 3000 points give 1000 columns for 600 values, so neighbours share a value. Values are
    // divided by the largest, 8: value 0 gives 2 / 8 = 0.25, and column 500 maps to value 300,
    // giving 1.
    const std::vector<float> wide = activity_columns(activity, 3000.0f);
    ASSERT_EQ(wide.size(), 1000u) << "more columns than values";
    EXPECT_EQ(wide[0], 0.25f);
    EXPECT_EQ(wide[1], 0.25f) << "neighbours repeat a value";
    EXPECT_EQ(wide[500], 1.0f);
    EXPECT_EQ(wide[999], 0.0f);
    // Ten columns of 60 values each. Column 5 covers values 300 to 359 and so holds the 8.
    const std::vector<float> narrow = activity_columns(activity, 30.0f);
    ASSERT_EQ(narrow.size(), 10u);
    EXPECT_EQ(narrow[0], 0.25f);
    EXPECT_EQ(narrow[5], 1.0f);
    // All-zero activity yields zero columns, not a division by a zero peak.
    EXPECT_TRUE(activity_columns(std::vector<float>(600, 0.0f), 300.0f) == std::vector<float>(100, 0.0f));
    for (const float usable : {0.0f, -78.0f, SLOT_NAN}) EXPECT_TRUE(activity_columns(activity, usable).empty()) << usable;

    // Arguments are the pointer x, the bar's left, its width and the file length. (350 − 100) /
    // 500 × 60 gives 30, and positions outside the bar clamp to 0 or 60.
    EXPECT_EQ(origin_at(100, 100, 500, 60.0), 0.0);
    EXPECT_EQ(origin_at(50, 100, 500, 60.0), 0.0);
    EXPECT_EQ(origin_at(600, 100, 500, 60.0), 60.0);
    EXPECT_EQ(origin_at(350, 100, 500, 60.0), 30.0);
    EXPECT_EQ(origin_at(600, 100, 500, 0.0), 0.001) << "a file at least a thousandth of a second long";
    EXPECT_EQ(origin_at(SLOT_NAN, 100, 500, 60.0), std::nullopt);
    EXPECT_EQ(origin_at(100, 100, 0, 60.0), std::nullopt);
    EXPECT_EQ(origin_at(100, 100, -78, 60.0), std::nullopt);
}

class SlotBoxesOnScreen : public GuiHarness {
protected:
    std::filesystem::path minute() const {
        // A single note held from 0 to 60 seconds, making the file a minute long.
        return write_song("minute.mid", {{EventKind::NoteOn{60, 90}, 0.0, 0}, {EventKind::NoteOff{60}, 60.0, 0}});
    }
    std::size_t drawn_count(const std::string& text) const { return texts_reading(text).size(); }
};

TEST_F(SlotBoxesOnScreen, WithNoFilePlayIsGreyedAndStillAsksForOne) {
    open_gui();
    frame();
    ASSERT_EQ(drawn_count("\u25b6  Play"), 1u);
    EXPECT_EQ(texts_reading("\u25b6  Play")[0].colour, palette::DIM_TEXT);
    // Fills the Play button's spot.
    EXPECT_EQ(fill_at(50, 100), palette::NO_FILE_FILL);
    click(50, 100);
    EXPECT_TRUE(std::holds_alternative<dialog::List>(gui->app().view().box)) << "Play with no file offers the files";
    gui->app().close_dialog();
    frame();
    EXPECT_EQ(drawn_count("MIDI out"), 1u);
    EXPECT_EQ(drawn_count("No file"), 2u) << "the top bar's field and the MIDI out box";
}

TEST_F(SlotBoxesOnScreen, AClickOnTheBarSetsTheStartPointAndANarrowBarTakesNone) {
    ASSERT_TRUE(start());
    app->file().load_file(minute(), false);
    open_gui();
    frame();
    // The bar runs from 464 to 1236; its inner left is at 468.
    click(464, 110);
    ASSERT_TRUE(gui->app().view().file->origin_s);
    EXPECT_EQ(*gui->app().view().file->origin_s, 0.0);
    // 1235 is past the inner right, so the start point clamps to the file's length.
    click(1235, 110);
    EXPECT_NEAR(*gui->app().view().file->origin_s, gui->app().view().file->length_s, 1e-9);
    EXPECT_EQ(fill_at(1232.5f, 100), palette::YELLOW) << "the start point's line at the inner right";
    EXPECT_EQ(fill_at(468.5f, 100), palette::WHITE) << "the play position at the start";
    EXPECT_EQ(fill_at(468.5f + 300, 125), palette::BLUE) << "the note sounds all along: full columns";
    EXPECT_EQ(fill_at(468.5f + 302.0f, 125), palette::BAR_FILL) << "between two columns";

    gui->app().file().set_origin(30.0);
    // At this width the bar's inner width is zero or less, which origin_at rejects, so the start
    // point stays at 30.
    width_px = 300;  // 750 points: the bar is not wider than 8
    frame();
    click(470, 110);
    click(500, 110);
    EXPECT_EQ(*gui->app().view().file->origin_s, 30.0) << "no drag on a bar without width";
}

TEST_F(SlotBoxesOnScreen, RoomButtonsComeWithASecondSlotAndSoloHalvesTheOther) {
    open_gui();
    frame();
    EXPECT_EQ(drawn_count("Room"), 0u) << "one slot on";
    gui->app().sound().bank().toggle_layer(1);
    frame();
    EXPECT_EQ(drawn_count("Room"), 2u);
    // Box B's summary reads in the text colour while heard, dim once A is soloed.
    const auto summary_b = [&] {
        for (const TextDrawn& t : texts)
            if (t.text == "0 dB" && t.at.x > 400) return t.colour;
        return Colour{0};
    };
    EXPECT_EQ(summary_b(), palette::TEXT);
    // Soloing slot 0 makes slot B unheard.
    gui->app().run_action(act::Solo{.slot = 0});
    frame();
    EXPECT_EQ(summary_b(), palette::DIM_TEXT);
}

TEST_F(SlotBoxesOnScreen, InsideAHostTheFourBoxesTakeTheWholeWidth) {
    LiveArgs options = args();
    options.host_rate = 48000;
    ASSERT_TRUE(start(options));
    open_gui();
    height_px = 938;
    frame();
    EXPECT_EQ(drawn_count("MIDI out"), 0u);
    EXPECT_EQ(drawn_count("\u25b6  Play"), 0u) << "no file row";
    const std::vector<TextDrawn> d = texts_reading("D");
    ASSERT_EQ(d.size(), 1u);
    // Four boxes with 8 between them fill 1600 less 8 at each side: 4w + 24 = 1584, so w is 390.
    // Box D's label then sits at 8 + 3 × 398 + 12 = 1214.
    const float w = (1600 - 16 + 8 - 32) / 4.0f;
    EXPECT_FLOAT_EQ(d[0].at.x, 8 + 3 * (w + 8) + 12);
    EXPECT_FLOAT_EQ(d[0].at.y, 176 - 54 + 17);
    // Box D's right edge is at 1592, so 1591 is still inside it.
    EXPECT_EQ(fill_at(1600 - 9, 150), palette::BOX_FILL) << "box D reaches R-8";
}

}  // namespace
}  // namespace tarnvik::live::gui::testing
