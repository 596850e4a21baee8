/*
 * Starts the live app in a scratch home and arms Record, then opens the window, draws one frame
 * and resets it, and counts the .flac files under the recordings folder. A take being recorded as
 * the window goes must reach disk, while a Record that is armed but never started must leave none.
 */
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/gui_harness.hpp"

namespace tarnvik::live::gui::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The window going away while Record is armed or recording.
class Closing : public GuiHarness {
protected:
    void SetUp() override {
        GuiHarness::SetUp();
        ASSERT_TRUE(start_in(scratch));  // the recordings folder in the scratch home
        recordings = app->recordings();
    }
    void arm() {
        app->run_action(act::Record{});
        // Polls up to 200 times at 5 ms, about a second, for state 1 (armed). The assertion after
        // the loop catches a timeout.
        for (int i = 0; i < 200 && app->view().take.record_state != 1; ++i) std::this_thread::sleep_for(5ms);
        ASSERT_EQ(app->view().take.record_state, 1);
    }
    std::size_t takes_written() const {
        std::size_t count = 0;
        // recursive_directory_iterator throws on a folder that does not exist, so a missing folder
        // counts as no takes.
        if (!fs::exists(recordings)) return 0;
        for (const auto& entry : fs::recursive_directory_iterator(recordings))
            if (entry.path().extension() == ".flac") ++count;
        return count;
    }
    fs::path recordings;
};

TEST_F(Closing, ATakeBeingRecordedIsWrittenAsTheWindowGoes) {
    arm();
    app->midi().hold_key_at(true, 60, 100);
    for (int i = 0; i < 400 && app->view().take.record_state != 2; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(app->view().take.record_state, 2);
    open_gui();
    frame();
    gui.reset();
    EXPECT_EQ(takes_written(), 1u);
}

TEST_F(Closing, AnArmedRecordWritesNothing) {
    arm();
    open_gui();
    frame();
    gui.reset();
    EXPECT_EQ(takes_written(), 0u);
}

}  // namespace
}  // namespace tarnvik::live::gui::testing
