/*
 * Checks how organ::Setup::from turns a params::Params table and a sample rate into the organ's
 * settings. The tests cover the drawbar gain law, how percussion changes the upper drawbars,
 * values that depend on the rate, how choices and switches round and clamp, and the defaults. Each
 * table is built by `with`, which writes raw values straight into Params::values, so out-of-range
 * settings reach Setup::from without passing the table's own checks.
 */
#include "tarnvik_core/stream/organ_setup.hpp"

#include <cmath>
#include <string_view>

#include <gtest/gtest.h>

#include "tarnvik_core/params.hpp"

namespace tarnvik_core::stream::organ {
namespace {

// Sets a row directly, also beyond its range (the table's checks are not the point here).
params::Params with(std::initializer_list<std::pair<std::string_view, double>> rows) {
    params::Params p;
    // Each name must be a row of the table, because the result of the index lookup is dereferenced
    // directly.
    for (const auto& [name, value] : rows) p.values[*params::Params::index(name)] = value;
    return p;
}

TEST(OrganSetup, DrawbarLawIsThreeDecibelsAStep) {
    struct Case { double setting, gain; };
    // Expected gains follow 10^(-3·(8-s)/20) for settings s from 0.5 up to 8. For example, 7 gives
    // 3 dB down (0.7079), 1 gives 21 dB down (0.0891) and 0.5 gives 22.5 dB down (0.0750).
    // Settings below 0.5 are silent, and settings above 8 stay at 1.
    const Case cases[] = {{0.0, 0.0}, {0.49, 0.0}, {0.5, 0.0749894}, {1.0, 0.0891251},
                          {7.0, 0.7079458}, {7.5, std::pow(10.0, -0.075)}, {8.0, 1.0}, {9.0, 1.0}, {-1.0, 0.0}};
    for (const Case& c : cases) {
        EXPECT_NEAR(organ::Setup::drawbar_gain(c.setting), c.gain, 1e-7) << c.setting;
        // lower_4 lands in drawbars[1][3], so the same law must also hold once Setup::from has
        // placed the value in the lower manual's fourth slot.
        const organ::Setup s = organ::Setup::from(with({{"lower_4", c.setting}}), 48000.0);
        EXPECT_NEAR(s.drawbars[1][3], c.gain, 1e-7) << c.setting;
    }
    // The pedal row (index 2) uses only its first two slots, pedal_16 and pedal_8; all of its
    // other slots stay at zero.
    const organ::Setup s = organ::Setup::from(with({{"pedal_16", 8}, {"pedal_8", 7}}), 48000.0);
    EXPECT_EQ(s.drawbars[2][0], 1.0);
    EXPECT_NEAR(s.drawbars[2][1], 0.7079458, 1e-7);
    for (size_t slot = 2; slot < 9; ++slot) EXPECT_EQ(s.drawbars[2][slot], 0.0);
}

TEST(OrganSetup, PercussionTakesTheOnePrimeDrawbarAndLowersTheOthersUnlessSoft) {
    // With percussion on and not soft, the upper 1' slot (index 8) is taken to zero and the 8'
    // slot (index 2) drops one 3 dB step, to 0.7079.
    const organ::Setup normal = organ::Setup::from(with({{"perc", 1}, {"perc_soft", 0}, {"upper_1", 8}, {"upper_8", 8}}), 48000.0);
    EXPECT_EQ(normal.drawbars[0][8], 0.0);
    EXPECT_NEAR(normal.drawbars[0][2], 0.7079458, 1e-7);
    EXPECT_EQ(normal.drawbars[1][2], 1.0);  // the lower manual is never touched
    EXPECT_EQ(normal.perc_level, 1.0);
    // Soft percussion leaves the 8' slot at full gain and halves perc_level instead.
    const organ::Setup soft = organ::Setup::from(with({{"perc", 1}, {"perc_soft", 1}, {"upper_1", 8}, {"upper_8", 8}}), 48000.0);
    EXPECT_EQ(soft.drawbars[0][8], 0.0);
    EXPECT_EQ(soft.drawbars[0][2], 1.0);
    EXPECT_EQ(soft.perc_level, 0.5);
    const organ::Setup off = organ::Setup::from(with({{"perc", 0}, {"upper_1", 8}}), 48000.0);
    EXPECT_EQ(off.drawbars[0][8], 1.0);
    // A perc_third of 0.5 or more picks the fourth harmonic; anything below it picks the third.
    EXPECT_EQ(organ::Setup::from(with({{"perc_third", 1}}), 48000.0).perc_harmonic, 4u);
    EXPECT_EQ(organ::Setup::from(with({{"perc_third", 0.49}}), 48000.0).perc_harmonic, 3u);
}

TEST(OrganSetup, RateDependentValues) {
    struct Case { std::string_view row; double value, rate; double organ::Setup::*field; double expected; };
    // perc_decay is a per-frame factor: 10^(-3/(0.5·48000)) = 0.9997122 falls 60 dB in half a
    // second (fast), and 10^(-3/(2·48000)) = 0.9999280 falls 60 dB in two seconds (slow). A full
    // key_click gives 1.0 at any rate, while lower settings give small values that depend on the
    // rate.
    const Case cases[] = {
        {"perc_fast", 1, 48000, &organ::Setup::perc_decay, 0.9997122},
        {"perc_fast", 0, 48000, &organ::Setup::perc_decay, 0.9999280},
        {"key_click", 1, 48000, &organ::Setup::click, 1.0},
        {"key_click", 1, 8000, &organ::Setup::click, 1.0},
        {"key_click", 0, 48000, &organ::Setup::click, 0.0103626},
        {"key_click", 0.6, 48000, &organ::Setup::click, 0.0630301},
    };
    for (const Case& c : cases) {
        const organ::Setup s = organ::Setup::from(with({{c.row, c.value}}), c.rate);
        EXPECT_NEAR(s.*c.field, c.expected, 1e-7) << c.row << " " << c.value;
    }
}

TEST(OrganSetup, ChoicesRoundAndClamp) {
    struct Case { double speaker, speed; uint8_t expected; };
    // Speed rounds to the nearest choice (0.49 to 0, 0.5 to 1, 1.5 to 2), but 2.6 and NaN fall
    // back to 0 rather than clamping to 2. Speaker 0 overrides the speed with speaker_off.
    const Case speeds[] = {{0, 1, organ::Setup::speaker_off}, {1, 0.49, 0}, {1, 0.5, 1}, {1, 1.5, 2}, {1, 2.6, 0}, {1, NAN, 0}};
    for (const Case& c : speeds)
        EXPECT_EQ(organ::Setup::from(with({{"speaker", c.speaker}, {"speaker_speed", c.speed}}), 48000.0).speed, c.expected)
            << c.speed;
    // 6.7 rounds to 7 and is then clamped to 6; negative values clamp to 0.
    EXPECT_EQ(organ::Setup::from(with({{"vibrato", 6.7}}), 48000.0).vibrato, 6u);
    EXPECT_EQ(organ::Setup::from(with({{"vibrato", -1}}), 48000.0).vibrato, 0u);
    EXPECT_EQ(organ::Setup::from(with({{"vibrato", 2.5}}), 48000.0).vibrato, 3u);  // halves away from zero
    // Walls are clamped into the range 1 to 2, and leakage to at most 1.
    EXPECT_EQ(organ::Setup::from(with({{"speaker_walls", 0.5}}), 48000.0).walls, 1.0);
    EXPECT_EQ(organ::Setup::from(with({{"speaker_walls", 3}}), 48000.0).walls, 2.0);
    EXPECT_EQ(organ::Setup::from(with({{"leakage", 1.7}}), 48000.0).leakage, 1.0);
    // Switches read as on from 0.5 upwards, so 0.4 is off.
    const organ::Setup flags = organ::Setup::from(with({{"manuals", 0.5}, {"vibrato_upper", 0.4}, {"vibrato_lower", 1}}), 48000.0);
    EXPECT_TRUE(flags.manuals);
    EXPECT_FALSE(flags.vibrato_upper);
    EXPECT_TRUE(flags.vibrato_lower);
    // Balance and width pass through unchanged, negative balance included.
    const organ::Setup speaker = organ::Setup::from(with({{"speaker_balance", -0.3}, {"speaker_width", 0.25}}), 48000.0);
    EXPECT_EQ(speaker.balance, -0.3);
    EXPECT_EQ(speaker.width, 0.25);
}

TEST(OrganSetup, DefaultsReadAsTheTableSays) {
    // These are the values a table with no row set gives.
    const organ::Setup s = organ::Setup::from(params::Params(), 48000.0);
    EXPECT_EQ(s.drawbars[0][0], 1.0);  // upper 888000000
    EXPECT_EQ(s.drawbars[0][3], 0.0);
    EXPECT_EQ(s.speed, 0);             // speaker on, slow
    EXPECT_EQ(s.drive, 0.15);
    EXPECT_FALSE(s.perc);
}

}  // namespace
}  // namespace tarnvik_core::stream::organ
