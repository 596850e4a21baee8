// The details text for a fault report, composed from a running live state.
#include <gtest/gtest.h>

#include <sstream>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live {
namespace {

// Splits on newlines; because the details text has no final newline, the last line still comes
// through.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class Details : public testing::LiveHarness {
protected:
    // Both test switches are cleared here, so every test starts without a "Test switches on" line
    // unless it sets one.
    void SetUp() override {
        LiveHarness::SetUp();
        fakes = std::make_shared<testing::FakeBuilds>();
        set_environment("TARNVIK_TEST_NO_KEYS", std::nullopt);
        set_environment("TARNVIK_TEST_NO_REDRAW", std::nullopt);
    }
    std::vector<std::string> lines() const { return lines_of(app->details()); }
    // Stores the player's dropout counter directly, so the count lines can be checked without real
    // dropouts.
    void count_dropouts(std::uint64_t n) { app->output().player().stats->dropouts.store(n); }
};

TEST_F(Details, AStandaloneRunWithoutHistoryEndsAtItsCounts) {
    ASSERT_TRUE(start());
    const std::string text = app->details();
    EXPECT_FALSE(text.ends_with("\n"));
    const auto got = lines_of(text);
    // With no dropouts marked, no switches and no history, the text is exactly eleven lines: name
    // and build, one non-empty line, the run mode, output, delay, MIDI, OSC, preset, layers,
    // dynamic range and counts.
    ASSERT_EQ(got.size(), 11u) << text;
    EXPECT_EQ(got[0], std::string(product::get().name) + " 1.0.0 (build eb603e3)");
    EXPECT_FALSE(got[1].empty());
    EXPECT_EQ(got[2], "Standalone");
    EXPECT_EQ(got[3], "Output: Silent, silent output, 48000 Hz");
    EXPECT_TRUE(got[4].starts_with("Delay: ")) << got[4];
    EXPECT_EQ(got[5], "MIDI in: none");
    EXPECT_EQ(got[6], "OSC: off");
    EXPECT_EQ(got[7], "Preset: " + app->view().preset_name);
    EXPECT_EQ(got[8], "Layers on: 1 of 4");
    EXPECT_EQ(got[9], "Dynamic range: " + app->output().dynamics_said());
    EXPECT_EQ(got[10], "Since start: 0 dropouts, 0 late notes");

    // Unsaved changes mark the preset's name.
    app->sound().knobs().set_knob_to("gain", app->sound().bank().edited().get("gain") - 6.0, false);
    // Lowering the gain by 6 from the edited value makes the sound differ from its preset, so " *"
    // is appended to the name.
    EXPECT_EQ(lines()[7], "Preset: " + app->view().preset_name + " *");
    settle();
}

// The extra line shows dropouts minus reset_mark, held at 0. A mark of 5 with 7 dropouts gives 2,
// and a mark of 9 gives 0 instead of wrapping the unsigned count. A mark of 0 adds no line at all.
TEST_F(Details, TheDropoutsSinceTheCountWasSetBackNeverGoBelowZero) {
    ASSERT_TRUE(start());
    const std::string since = "Since the count was set back to 0: ";
    struct Case {
        std::uint64_t mark, dropouts;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {5, 7, since + "2 dropouts"},
        {9, 7, since + "0 dropouts"},  // the player restarted: its count began again
        {0, 7, std::nullopt},          // set back while nothing was counted
    };
    for (const Case& c : cases) {
        // Each case writes both the mark and the count before reading, so earlier cases leave
        // nothing behind.
        app->stats().reset_mark = c.mark;
        count_dropouts(c.dropouts);
        const auto got = lines();
        // The since-start line always shows the full count, whatever the mark is.
        EXPECT_EQ(got[10], "Since start: 7 dropouts, 0 late notes");
        if (c.line) {
            ASSERT_EQ(got.size(), 12u);
            EXPECT_EQ(got[11], *c.line);
        } else {
            EXPECT_EQ(got.size(), 11u);
        }
    }
}

// A switch is named only when its value is exactly "1": "true", " 1", "11" and "0" are not named.
// Names follow keys-then-redraw order, separated by ", ".
TEST_F(Details, OnlyTestSwitchesSetToOneAreNamed) {
    ASSERT_TRUE(start());
    struct Case {
        const char* keys;
        const char* redraw;
        const char* line;  // null: no line
    };
    const Case cases[] = {
        {nullptr, "1", "Test switches on: TARNVIK_TEST_NO_REDRAW"},
        {"1", "1", "Test switches on: TARNVIK_TEST_NO_KEYS, TARNVIK_TEST_NO_REDRAW"},
        {"true", " 1", nullptr},
        {"11", "0", nullptr},
    };
    for (const Case& c : cases) {
        set_environment("TARNVIK_TEST_NO_KEYS", c.keys ? std::optional<std::string>(c.keys) : std::nullopt);
        set_environment("TARNVIK_TEST_NO_REDRAW", c.redraw ? std::optional<std::string>(c.redraw) : std::nullopt);
        const auto got = lines();
        if (c.line) {
            ASSERT_EQ(got.size(), 12u);
            EXPECT_EQ(got.back(), c.line);
        } else {
            EXPECT_EQ(got.size(), 11u) << got.back();
        }
    }
}

TEST_F(Details, TheHistoryFollowsItsHeadingOldestFirst) {
    ASSERT_TRUE(start());
    // Entries are appended oldest first, one for each second.
    for (int second = 0; second < 240; ++second) app->stats().history.push_back("line " + std::to_string(second));
    const auto got = lines();
    // Eleven fixed lines, then the heading, then all 240 entries in order.
    ASSERT_EQ(got.size(), 11u + 1u + 240u);
    EXPECT_EQ(got[11], "The last 240 seconds, second by second (the sound's time; each part's share of a core):");
    EXPECT_EQ(got[12], "line 0");
    EXPECT_EQ(got.back(), "line 239");
}

TEST_F(Details, AHostThatGaveNoNameIsNamedByItsRateAndTheOutputLinesAreLeftOut) {
    LiveArgs options = args();
    options.host_rate = 48000;
    ASSERT_TRUE(start(std::move(options)));
    auto got = lines();
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[2], "Plugin (VST3) in a host that did not give its name, 48000 Hz");
    EXPECT_TRUE(got[3].starts_with("Preset: ")) << got[3];
    // Once the host gives a label, that label replaces the rate-only wording as it stands.
    app->output().set_host_label("Studio Host at 44100 Hz");
    EXPECT_EQ(lines()[2], "Plugin (VST3) in Studio Host at 44100 Hz");
}

}  // namespace
}  // namespace tarnvik::live
