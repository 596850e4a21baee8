// The status rows: the player's figures, the notices, the meters and the
// dynamic range.
#include <algorithm>
#include <cmath>
#include <string>
#include <limits>

#include <gtest/gtest.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/gui_harness.hpp"
#include "tarnvik/live/gui/status_rows.hpp"

namespace tarnvik::live::gui::testing {
namespace {

TEST(StatusRows, MetersSpanMinus60To0Decibels) {
    EXPECT_TRUE(meter_spans(0.0f).empty()) << "silence";
    EXPECT_TRUE(meter_spans(0.000001f).empty());
    EXPECT_TRUE(meter_spans(std::numeric_limits<float>::quiet_NaN()).empty());
    // 0.001 is exactly −60 dB, so the meter is still empty there.
    EXPECT_EQ(meter_spans(0.001f), std::vector<MeterSpan>{}) << "-60 dB is the meter's start";
    const std::vector<MeterSpan> full = meter_spans(1.0f);
    ASSERT_EQ(full.size(), 3u);
    // Of the 440 points, 352 (0.8, up to −12 dB) are green, then yellow to 418 (0.95, −3 dB), then
    // red.
    EXPECT_EQ(full[0], (MeterSpan{0.0f, 352.0f, palette::GREEN}));
    EXPECT_EQ(full[1], (MeterSpan{352.0f, 418.0f, palette::YELLOW}));
    EXPECT_EQ(full[2], (MeterSpan{418.0f, 440.0f, palette::DEEP_RED})) << "the last 22 points";
    EXPECT_EQ(meter_spans(4.0f), full) << "over full scale stays at the end";
    // −30 dB is halfway along the 60 dB span: 220 of 440 points, all within the green span.
    const std::vector<MeterSpan> half = meter_spans(std::pow(10.0f, -30.0f / 20.0f));
    ASSERT_EQ(half.size(), 1u);
    EXPECT_NEAR(half[0].to, 220.0f, 0.01f);

    // Peaks are floored at −99.9 dB: 0.000001 is −120 dB and reads as the floor, while 0.00002 is
    // −93.98 dB and rounds to −94.0.
    EXPECT_EQ(peak_text(0.0f), "-99.9 dB");
    EXPECT_EQ(peak_text(0.000001f), "-99.9 dB");
    EXPECT_EQ(peak_text(0.00002f), "-94.0 dB");
    EXPECT_EQ(peak_text(1.0f), "0.0 dB");
    EXPECT_EQ(peak_text(0.5f), "-6.0 dB");
}

TEST(StatusRows, NoticesLineUpInTheirOrder) {
    LiveView view;
    EXPECT_TRUE(notices(view).empty());
    view.meters.limiter_db = 2.04f;
    view.stats.ringing = 1;
    view.stats.building = true;
    view.stats.render_percent = 42.6;
    view.take.record_state = 2;
    view.stats.recorded_s = 75.4;
    // 2.04 dB of limiting prints as 2.0, 42.6 % rounds to 43 and 75.4 s reads as 1:15.4.
    const std::vector<Notice> all = notices(view);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0], (Notice{"limiting 2.0 dB", palette::YELLOW}));
    EXPECT_EQ(all[1], (Notice{"the sound before ringing out", palette::DIM_TEXT}));
    EXPECT_EQ(all[2], (Notice{"updating the sound\u2026", palette::YELLOW}));
    EXPECT_EQ(all[3], (Notice{"rendering to audio 43%", palette::YELLOW}));
    EXPECT_EQ(all[4], (Notice{"\u25cf RECORDING 1:15.4", palette::RED}));
    view = LiveView{};
    // 0.09 dB of limiting raises no notice, so only the recording notice is left.
    view.meters.limiter_db = 0.09f;
    view.take.record_state = 2;
    view.stats.recorded_s = 5.0;
    EXPECT_EQ(notices(view), (std::vector<Notice>{{"\u25cf RECORDING 0:05.0", palette::RED}}));
    // `record_state` 1 is armed and 2 is recording.
    view.take.record_state = 1;
    EXPECT_EQ(notices(view), (std::vector<Notice>{{"\u25cf record armed: waiting for the first note", palette::RED}}));
}

TEST(StatusRows, TheDynamicRangeIsTheSettingOrTheMeasuredOwnRange) {
    LiveView view;
    EXPECT_EQ(dynamic_range_text(view), "own") << "no measurement for the sound heard";
    view.own_range_db = 31.6;
    EXPECT_EQ(dynamic_range_text(view), "32 dB");
    // A `dynamics_db` setting takes precedence over the measured own range.
    view.dynamics_db = 18.0;
    EXPECT_EQ(dynamic_range_text(view), "18 dB");
}

class StatusRowsOnScreen : public GuiHarness {};

TEST_F(StatusRowsOnScreen, AClickOnTheDropoutsSetsThemBackTo0) {
    open_gui();
    // The count is added through the player's atomic stats, as the audio side would add it.
    live_state().output().player().stats->dropouts.fetch_add(1000);
    frame();
    // The figure after its label; the silent output may count dropouts of its own meanwhile.
    const std::vector<TextDrawn> label = texts_reading("dropouts");
    ASSERT_EQ(label.size(), 1u);
    // The figure sits 6 points after its label's right end, on the row at y 50.
    const float value_x = label[0].at.x + label[0].width + 6.0f;
    const auto value = [&] {
        // Matched by exact position; an empty `TextDrawn` stands for no match, so the checks fail
        // instead of reading past the end.
        const auto found = std::ranges::find_if(texts, [&](const TextDrawn& t) { return t.at.x == value_x && t.at.y == 50.0f; });
        return found == texts.end() ? TextDrawn{} : *found;
    };
    EXPECT_GE(std::stoull(value().text), 1000u);
    EXPECT_EQ(value().colour, palette::RED);
    click(value_x + 2, 50);
    const LiveView view = gui->app().view();
    EXPECT_GE(view.stats.dropouts_seen, 1000u);
    EXPECT_EQ(live_state().stats().reset_mark, view.stats.dropouts_seen);
    frame();
    // The "0" is checked only when no dropouts arrived between the click and the frame.
    if (gui->app().view().stats.dropouts == view.stats.dropouts) {
        EXPECT_EQ(value().text, "0");
        EXPECT_EQ(value().colour, palette::TEXT);
    }
    // Silence: both peaks at the floor and the meters empty.
    EXPECT_EQ(texts_reading("-99.9 dB").size(), 2u);
    // Just inside the meter's left end the fill is still the bar's, so the meter draws nothing.
    EXPECT_EQ(fill_at(1600 - 506 + 5, 50), palette::BAR_FILL);
}

TEST_F(StatusRowsOnScreen, MuteRunsItsActionAndTurnsRed) {
    open_gui();
    frame();
    // The click runs the mute action at once; the red "MUTED" appears only after the next frame.
    click(656 + 96, 50);
    EXPECT_TRUE(gui->app().view().muted);
    frame();
    EXPECT_EQ(texts_reading("MUTED").size(), 1u);
}

}  // namespace
}  // namespace tarnvik::live::gui::testing
