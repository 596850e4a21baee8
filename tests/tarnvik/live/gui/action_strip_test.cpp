// The action strip: its buttons in order, the live Record and Files labels,
// and what a click runs.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/action_strip.hpp"
#include "tarnvik/live/gui/gui_harness.hpp"

namespace tarnvik::live::gui::testing {
namespace {

std::vector<std::string> labels(const std::vector<StripButton>& rows) {
    std::vector<std::string> out;
    for (const StripButton& row : rows) out.push_back(row.label);
    return out;
}

TEST(ActionStrip, LabelsFollowTheRecordStateAndTheFileChoices) {
    EXPECT_EQ(record_label(0, 0.0), "\u25cf Record");
    EXPECT_EQ(record_label(1, 0.0), "\u25cf ARMED: play");
    EXPECT_EQ(record_label(2, 65.4), "\u25cf REC 1:05.4 (stop)");
    EXPECT_EQ(record_label(2, 5.0), "\u25cf REC 0:05.0 (stop)");
    EXPECT_EQ(files_label("-16 LUFS", "ring out"), "Files: -16 LUFS, ring out\u2026");
}

class ActionStripOnScreen : public GuiHarness {
protected:
    // Frames until the player reports the record state (at most 2 s).
    bool reaches(std::uint8_t state) {
        for (int i = 0; i < 400 && gui->app().view().take.record_state != state; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            frame();
        }
        return gui->app().view().take.record_state == state;
    }
};

TEST_F(ActionStripOnScreen, TwelveButtonsSixApartAndEightInsideAHost) {
    open_gui();
    frame();
    LiveView view = gui->app().view();
    const std::vector<StripButton> rows = strip_buttons(view, gui->files_width);
    EXPECT_EQ(labels(rows), (std::vector<std::string>{"Save preset\u2026", "Delete preset", "Compare\u2026",
                                                     "Open MIDI\u2026", "\u25cf Record", "Files: -14 LUFS, fade out\u2026",
                                                     "All notes off", "Undo", "Reset slider", "Reset all", "Help",
                                                     "Quit"}));
    // Drawn left to right from L+8, 6 apart, each label centred on its button.
    float x = 8.0f;
    for (const StripButton& row : rows) {
        const std::vector<TextDrawn> drawn = texts_reading(row.label);
        ASSERT_FALSE(drawn.empty()) << row.label;
        EXPECT_FLOAT_EQ(drawn.back().at.x, x + row.width / 2.0f) << row.label;
        x += row.width + 6.0f;
    }
    EXPECT_EQ(fill_at(8.0f + rows[0].width + 3.0f, 155), palette::PANEL) << "the gap";

    // A LUFS target that is not offered reads custom, and the Files button keeps its width.
    const float files = rows[5].width;
    EXPECT_GT(files, 0.0f);
    view.take.file_level = "custom";
    EXPECT_EQ(strip_buttons(view, gui->files_width)[5].label, "Files: custom, fade out\u2026");
    EXPECT_EQ(strip_buttons(view, gui->files_width)[5].width, files);

    view.output_mode = player::OutputMode::Host;
    std::vector<unsigned> ids;
    for (const StripButton& row : strip_buttons(view, gui->files_width)) ids.push_back(row.index);
    EXPECT_EQ(ids, (std::vector<unsigned>{0, 1, 2, 6, 7, 8, 9, 10}));
}

TEST_F(ActionStripOnScreen, RecordRunsItsActionInEachState) {
    open_gui();
    frame();
    // The Record button as the last frame drew it, whatever its state's label.
    const auto record_x = [&] {
        const auto found = std::ranges::find_if(texts, [](const TextDrawn& t) {
            return t.text.starts_with("\u25cf ") && t.at.y > 142.0f && t.at.y < 168.0f;  // not the armed notice
        });
        return found == texts.end() ? -100.0f : found->at.x;
    };
    click(record_x(), 155);
    EXPECT_TRUE(reaches(1)) << "armed";
    click(record_x(), 155);
    EXPECT_TRUE(reaches(0)) << "disarmed";
    click(texts_reading("Help")[0].at.x, 155);
    EXPECT_TRUE(gui->app().view().box_open()) << "the help box";
}

}  // namespace
}  // namespace tarnvik::live::gui::testing
