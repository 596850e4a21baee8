/*
 * Tests the pure start-up choices: the sliders view, the output mode, the audio delay, the
 * dynamics range and whether the program moves into its home folder. Each is fed settings as
 * optional strings and checked for which spellings are accepted, clamped or ignored.
 */
#include "tarnvik/live/start_choices.hpp"

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tarnvik/folders.hpp"

namespace tarnvik::live {
namespace {

using player::OutputMode;
using Setting = std::optional<std::string>;

// A missing setting gives 2 when the settings file is absent and 3 when it exists. Of the given
// values, only 1 to 3 are kept, with a single '+' or leading zeros allowed; "256" does not wrap to
// a byte, and spaces, decimals, doubled signs and the empty string give 3.
TEST(StartChoices, SlidersViewKeepsOneToThreeAndOtherwiseTellsFirstRunsApart) {
    struct Case {
        Setting setting;
        bool exists;
        std::uint8_t view;
    };
    const Case cases[] = {
        {std::nullopt, false, 2}, {std::nullopt, true, 3}, {"+2", true, 2},  {"1", true, 1},   {"3", true, 3},
        {"0", true, 3},           {"4", true, 3},          {"-1", true, 3},  {"x", true, 3},   {"256", true, 3},
        {"++2", true, 3},         {" 2", true, 3},         {"2.0", true, 3}, {"002", true, 2}, {"", true, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sliders_view(c.setting, c.exists), c.view) << c.setting.value_or("(missing)") << " " << c.exists;
    }
}

// The silent flag wins, then the exclusive flag; otherwise only the exact lowercase "exclusive"
// selects exclusive mode.
TEST(StartChoices, OutputModeSilentWinsThenExclusiveThenTheSettingSpeltExactly) {
    EXPECT_EQ(start_output(false, false, std::nullopt), OutputMode::Shared);
    EXPECT_EQ(start_output(false, false, "exclusive"), OutputMode::Exclusive);
    EXPECT_EQ(start_output(false, false, "Exclusive"), OutputMode::Shared);
    EXPECT_EQ(start_output(false, false, "shared"), OutputMode::Shared);
    EXPECT_EQ(start_output(true, false, "exclusive"), OutputMode::Silent);
    EXPECT_EQ(start_output(true, true, std::nullopt), OutputMode::Silent);
    EXPECT_EQ(start_output(false, true, std::nullopt), OutputMode::Exclusive);
}

TEST(StartChoices, TheDelaySettingOnlyReplacesTheDefaultAndOnlyWithinTwoSeconds) {
    // The setting replaces the default only when the default is 0.02 (2e-2 is the same value). It
    // must parse fully to a number up to 2 s: "3", a negative value, "nan" and trailing units all
    // keep the default.
    EXPECT_DOUBLE_EQ(start_delay(0.02, "0.05"), 0.05);
    EXPECT_DOUBLE_EQ(start_delay(2e-2, "0.05"), 0.05);
    EXPECT_DOUBLE_EQ(start_delay(0.03, "0.05"), 0.03);
    EXPECT_DOUBLE_EQ(start_delay(0.02, "3"), 0.02);
    EXPECT_DOUBLE_EQ(start_delay(0.02, "0.005"), 0.005);  // raised to the mode's floor later
    EXPECT_DOUBLE_EQ(start_delay(0.02, "2"), 2.0);
    EXPECT_DOUBLE_EQ(start_delay(0.02, "-0.01"), 0.02);
    EXPECT_DOUBLE_EQ(start_delay(0.02, "nan"), 0.02);
    EXPECT_DOUBLE_EQ(start_delay(0.02, "0.05 s"), 0.02);
    EXPECT_DOUBLE_EQ(start_delay(0.02, std::nullopt), 0.02);
}

TEST(StartChoices, DynamicsSettingIsHeldToItsRange) {
    struct Case {
        Setting setting;
        double db;
    };
    // A missing or non-numeric setting gives 18 dB, as do inf and nan. Values are held to 0 to 60,
    // so -3 gives 0 and 100 gives 60; 2 gives 6, and 12.5 is kept as is.
    const Case cases[] = {{std::nullopt, 18}, {"0", 0},  {"-3", 0},  {"100", 60}, {"2", 6},
                          {"24", 24},         {"abc", 18}, {"inf", 18}, {"nan", 18}, {"12.5", 12.5}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(start_dynamics(c.setting), c.db) << c.setting.value_or("(missing)");
}

TEST(StartChoices, OnlyABareStartMovesIntoTheHome) {
    // The second argument is the argument count, so 0 or 1 is a bare start.
    EXPECT_TRUE(enters_home(true, 1));
    EXPECT_TRUE(enters_home(true, 0));
    EXPECT_FALSE(enters_home(true, 2));  // a file argument or an option
    EXPECT_FALSE(enters_home(false, 1));
}

TEST(StartChoices, AStartInAFolderWithPresetsOrWithAFileKeepsTheWorkingFolder) {
    namespace fs = std::filesystem;
    // mkdtemp rewrites its template in place, so the pattern must be a writable array rather than
    // a literal.
    char pattern[] = "/tmp/home-rule-XXXXXX";
    const fs::path scratch = ::mkdtemp(pattern);
    fs::create_directories(scratch / "here" / "presets");
    fs::create_directories(scratch / "a" / "presets");
    fs::create_directories(scratch / "a" / "bin");
    const fs::path program = scratch / "a" / "bin" / "Bellowyn";
    // The current folder qualifies: no home is recorded, so nothing moves.
    EXPECT_EQ(home_from(scratch / "here", program), std::nullopt);
    // Elsewhere the program's parent is the home; a bare start moves there, a start with a file does not.
    const auto home = home_from(scratch, program);
    ASSERT_TRUE(home.has_value());
    // Both sides are canonicalised so that different spellings of the same folder compare equal;
    // the home is the program's folder above bin.
    EXPECT_EQ(fs::weakly_canonical(*home), fs::weakly_canonical(scratch / "a"));
    EXPECT_TRUE(enters_home(home.has_value(), 1));
    EXPECT_FALSE(enters_home(home.has_value(), 2));
    fs::remove_all(scratch);
}

}  // namespace
}  // namespace tarnvik::live
