#include "tarnvik/live/start_choices.hpp"

#include <gtest/gtest.h>

namespace tarnvik::live {
namespace {

using player::OutputMode;
using Setting = std::optional<std::string>;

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
    const Case cases[] = {{std::nullopt, 18}, {"0", 0},  {"-3", 0},  {"100", 60}, {"2", 6},
                          {"24", 24},         {"abc", 18}, {"inf", 18}, {"nan", 18}, {"12.5", 12.5}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(start_dynamics(c.setting), c.db) << c.setting.value_or("(missing)");
}

TEST(StartChoices, OnlyABareStartMovesIntoTheHome) {
    EXPECT_TRUE(enters_home(true, 1));
    EXPECT_TRUE(enters_home(true, 0));
    EXPECT_FALSE(enters_home(true, 2));  // a file argument or an option
    EXPECT_FALSE(enters_home(false, 1));
}

}  // namespace
}  // namespace tarnvik::live
