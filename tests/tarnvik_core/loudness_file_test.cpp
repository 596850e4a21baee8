/*
 * Checks the file-level choices and the levelling beneath them: the menu's names, the report line
 * FileLevel::apply returns, level_to's gain, limiting and cap, the wording of Levelled::says, and
 * fade_out_if_sounding. Each test builds signals from loudness_signals.hpp and copies them into
 * left and right vectors, which the call under test changes in place. It then compares the
 * returned line or result with exact text. It also compares the samples with loudness.hpp's own
 * measures, integrated and true_peak_db, taken afterwards.
 */
#include "tarnvik_core/loudness_file.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loudness_signals.hpp"
#include "tarnvik_core/loudness.hpp"

namespace tarnvik_core::loudness {
namespace {

// One rate for every test here, so 48000 frames are one second and 4 seconds of fade are 192000
// frames.
constexpr double file_rate = 48000;

// The size check comes first so that text.size() - end.size() cannot wrap round when end is the
// longer string.
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Each menu entry's level must name itself with that entry's label. A level even 1e-7 LU off -14
// is "custom", so the name follows the exact target and not a rounded one.
TEST(FileLevel, NamesFollowTheMenu) {
    EXPECT_EQ(FILE_LEVELS.size(), 5u);
    for (const auto& choice : FILE_LEVELS) EXPECT_EQ(choice.level.name(), choice.name);
    EXPECT_EQ(FILE_LEVELS[0].name, "-14 LUFS");
    EXPECT_EQ(FILE_LEVELS[3].name, "peak -1 dB");
    EXPECT_EQ(FILE_LEVELS[4].name, "engine level");
    EXPECT_EQ(FileLevel::at_lufs(-15).name(), "custom");
    EXPECT_EQ(FileLevel::at_lufs(-14.0000001).name(), "custom");
    EXPECT_EQ(name(FileEnding::FadeOut), "fade out");
    EXPECT_EQ(name(FileEnding::RingOut), "ring out");
}

// One second of zeros: the targeted and the peak levels return "silence" and leave the samples as
// they were. The engine level reports -inf figures, and level_to returns no value at all.
TEST(FileLevel, SilenceIsReportedAndLeftAlone) {
    const std::vector<float> silence(static_cast<std::size_t>(file_rate), 0.0f);
    for (const auto level : {FileLevel::at_lufs(-14), FileLevel::peak()}) {
        auto left = silence, right = silence;
        EXPECT_EQ(level.apply(left, right, file_rate), "silence");
        EXPECT_EQ(left, silence);
    }
    auto left = silence, right = silence;
    EXPECT_EQ(FileLevel::engine().apply(left, right, file_rate), "-inf LUFS, true peak -inf dB, at its own level");
    EXPECT_FALSE(level_to(left, right, file_rate, -14, -1).has_value());

    // Sound too short to measure is "silence" too, and stays as it was.
    auto blip = signals::sine(1000, 0.5, 0.3, file_rate), blip_right = blip;
    const auto before = blip;
    // 0.3 s is 14400 frames at this rate, too few for the gated loudness to find a block.
    EXPECT_EQ(FileLevel::at_lufs(-14).apply(blip, blip_right, file_rate), "silence");
    EXPECT_EQ(blip, before);
}

// The tone measures -20.0 LUFS, so -14 needs +6.0 dB and -18 needs +2.0 dB. The peak level adds
// 19.0 dB to lift a -20.0 dB true peak to -1.0, and the engine level keeps the tone as it is.
TEST(FileLevel, ReportsOfEachChoice) {
    // 1 kHz at 0.1 in both channels: -20.0 LUFS with its true peak at -20.0 dB.
    const auto tone = signals::sine(1000, 0.1, 3, file_rate);
    struct Case {
        FileLevel level;
        const char* report;
    };
    const Case cases[] = {
        {FileLevel::at_lufs(-14), "-14.0 LUFS, true peak -14.0 dB (+6.0 dB from -20.0 LUFS; no limiting)"},
        {FileLevel::at_lufs(-18), "-18.0 LUFS, true peak -18.0 dB (+2.0 dB from -20.0 LUFS; no limiting)"},
        {FileLevel::peak(), "-1.0 LUFS, true peak -1.0 dB (+19.0 dB, no limiting)"},
        {FileLevel::engine(), "-20.0 LUFS, true peak -20.0 dB, at its own level"},
    };
    for (const Case& c : cases) {
        auto left = tone, right = tone;
        EXPECT_EQ(c.level.apply(left, right, file_rate), c.report);
        // A level may change samples but never the length of a channel.
        EXPECT_EQ(left.size(), tone.size());
    }
    // Twelve times the tone is 20·log10(12) ≈ +21.6 dB, so -20 + 21.6 = 1.6 LUFS with a true peak
    // of +1.6 dB. The peak lies over 0 dB, so the line gains the CLIPPED warning.
    auto left = signals::scaled(tone, 12), right = left;
    EXPECT_EQ(FileLevel::engine().apply(left, right, file_rate),
              "1.6 LUFS, true peak +1.6 dB, at its own level CLIPPED: lower the levels (gain, or the layers')");
}

TEST(FileLevel, PeakLevelPutsTheTruePeakAtMinusOne) {
    // The channels differ in amplitude and seed, so the louder channel's true peak is the one that
    // must land at -1 dB.
    auto left = signals::pink(0.3, 3, file_rate, 1), right = signals::pink(0.2, 3, file_rate, 2);
    FileLevel::peak().apply(left, right, file_rate);
    EXPECT_NEAR(true_peak_db(left, right), -1.0, 0.001);
}

// Already within 0.05 LU of the target with the peak under the ceiling: one
// pass at the plain difference, nothing limited.
TEST(LevelTo, AlreadyCloseTakesOnePass) {
    auto left = signals::pink(0.2, 4, file_rate, 3), right = signals::pink(0.2, 4, file_rate, 4);
    const double before = integrated(left, right, file_rate);
    // 0.04 LU lies inside the 0.05 LU tolerance, so level_to should settle on the plain difference
    // at once.
    const double target = before + 0.04;
    const auto original = left;
    const auto result = level_to(left, right, file_rate, target, -1);
    ASSERT_TRUE(result.has_value());
    // Exact equality: the gain is target minus the measured level, with no later correction.
    EXPECT_EQ(result->gain_db, target - before);
    EXPECT_EQ(result->limiter_db, 0.0);
    EXPECT_EQ(result->limiter_share, 0.0);
    EXPECT_FALSE(result->capped);
    EXPECT_NE(result->says().find("; no limiting)"), std::string::npos);
    // The result lines up with the input: the limiter's delay is taken out.
    const float gain = static_cast<float>(std::pow(10.0, (target - before) / 20));
    // 0.04 dB is a factor of 10^(0.04/20) ≈ 1.0046. Any delay left in the output would misalign
    // these samples against the original.
    for (std::size_t i = 0; i < left.size(); i += 997) ASSERT_EQ(left[i], original[i] * gain) << i;
}

// A quiet take with one loud strike: reaching the target would need far more
// than 12 dB of limiting on the strike, so the gain stops 12 dB above the gain
// that puts the strike at the ceiling.
TEST(LevelTo, OneLoudStrikeCapsTheGain) {
    auto left = signals::pink(0.05, 8, file_rate, 5), right = signals::pink(0.05, 8, file_rate, 6);
    // A full swing of ±0.9 over two adjacent frames, about 4.2 s in, against noise near 0.05.
    left[200000] = 0.9f;
    left[200001] = -0.9f;
    const double peak_before = true_peak_db(left, right);
    const auto result = level_to(left, right, file_rate, -14, -1);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->capped);
    // peak_before is at least 20·log10(0.9) ≈ -0.9 dB, so -1 - peak_before is a little under zero
    // and the gain comes to just under 12 dB.
    EXPECT_NEAR(result->gain_db, 12 + (-1 - peak_before), 1e-9);
    // The cap leaves the file clearly short of -14, not merely outside the 0.05 LU tolerance.
    EXPECT_LT(result->lufs, -14.5);
    EXPECT_LE(true_peak_db(left, right), -1.0);
    EXPECT_TRUE(ends_with(result->says(), " (as loud as it goes with its peaks held to the limiter's most)"));
    EXPECT_NE(result->says().find("limiter up to 1"), std::string::npos);
}

// Whatever the material and target, the true peak never ends above the ceiling,
// and the report tells what the file now measures.
TEST(LevelTo, TheTruePeakNeverEndsAboveTheCeiling) {
    struct Case {
        const char* name;
        std::vector<float> left, right;
        double target, ceiling;
    };
    using namespace signals;
    const Case cases[] = {
        {"pink noise pushed hard", pink(0.3, 2, file_rate, 1), pink(0.3, 2, file_rate, 2), -8, -1},
        {"pink noise to -14", pink(0.3, 2, file_rate, 3), pink(0.3, 2, file_rate, 4), -14, -1},
        {"white noise, peaks between samples", white(0.2, 2, file_rate, 5), white(0.2, 2, file_rate, 6), -10, -1},
        {"a high tone at 45 degrees", sine(12000, 0.2, 2, file_rate, 0.785), sine(12000, 0.2, 2, file_rate, 0.785), -6, -1},
        {"bursts at a low ceiling", bursts(300, 0.5, 0.01, 0.5, 0.5, 2, file_rate), pink(0.1, 2, file_rate, 7), -12, -3},
        {"an odd length", pink(0.2, 1.2345, file_rate, 8), pink(0.2, 1.2345, file_rate, 9), -12, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto left = c.left, right = c.right;
        const auto result = level_to(left, right, file_rate, c.target, c.ceiling);
        ASSERT_TRUE(result.has_value());
        const double peak = true_peak_db(left, right);
        // The 1e-6 dB slack allows only for rounding in the re-measured peak.
        EXPECT_LE(peak, c.ceiling + 1e-6);
        // The reported figures must be what an independent measure of the changed samples gives.
        EXPECT_NEAR(result->true_peak, peak, 1e-4);
        EXPECT_NEAR(result->lufs, integrated(left, right, file_rate), 1e-3);
        // Every case either reaches the target within 0.05 LU or says it was capped. The report
        // line is printed when neither holds.
        EXPECT_TRUE(result->capped || std::fabs(result->lufs - c.target) < 0.05) << result->says();
        EXPECT_GE(result->limiter_db, 0.0);
        EXPECT_EQ(left.size(), c.left.size());
        EXPECT_EQ(right.size(), c.right.size());
    }
}

// 2 s and 2.5 s at 48 kHz are 96000 and 120000 frames; levelling pads and trims neither channel.
TEST(LevelTo, ChannelsKeepTheirOwnLengths) {
    auto left = signals::pink(0.2, 2, file_rate, 1), right = signals::pink(0.2, 2.5, file_rate, 2);
    const auto result = level_to(left, right, file_rate, -16, -1);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(left.size(), 96000u);
    EXPECT_EQ(right.size(), 120000u);
}

TEST(LevelledSays, TheLimitersPart) {
    // Fields in order: from_lufs, lufs, true_peak, gain_db, limiter_db, limiter_share, capped, as
    // the expected line below bears out. A share of 0.125 shows as 12%.
    Levelled result{-23.04, -14.02, -1.0, 8.96, 3.46, 0.125, false};
    EXPECT_EQ(result.says(),
              "-14.0 LUFS, true peak -1.0 dB (+9.0 dB from -23.0 LUFS; limiter up to 3.5 dB, at work 12% of the time)");
    // A limiter figure of 0.049 dB is reported as "no limiting", and a true peak of 0.04 dB prints
    // as "+0.0".
    result.limiter_db = 0.049;
    result.true_peak = 0.04;
    EXPECT_EQ(result.says(), "-14.0 LUFS, true peak +0.0 dB (+9.0 dB from -23.0 LUFS; no limiting)");
    // A NaN starting level is printed as "NaN" and does not upset the rest of the line.
    result.from_lufs = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(result.says(), "-14.0 LUFS, true peak +0.0 dB (+9.0 dB from NaN LUFS; no limiting)");
}

TEST(FadeOut, QuietEndsAreLeftAlone) {
    std::vector<float> left(48000, 0.5f), right(48000, 0.5f);
    // The last 0.1 s (4800 frames) sits at 0.00009, low enough to count as a quiet end.
    for (std::size_t i = 48000 - 4800; i < 48000; ++i) left[i] = right[i] = 0.00009f;
    const auto before = left;
    EXPECT_FALSE(fade_out_if_sounding(left, right, file_rate, 4));
    EXPECT_EQ(left, before);
    std::vector<float> none;
    // Empty channels return false; one vector may serve as both channels.
    EXPECT_FALSE(fade_out_if_sounding(none, none, file_rate, 4));
}

TEST(FadeOut, ASoundingEndFadesToExactlyZero) {
    const std::size_t n = 6 * 48000;
    std::vector<float> left(n, 0.5f), right(n, 0.0f);
    // 0.0001 in the right channel is enough to count as sound, where 0.00009 above was not. The
    // left channel's own level does not decide it.
    right[n - 2000] = 0.0001f;  // only the right channel still sounds, just
    EXPECT_TRUE(fade_out_if_sounding(left, right, file_rate, 4));
    EXPECT_EQ(left[n - 1], 0.0f);
    const std::size_t m = 4 * 48000;
    EXPECT_EQ(left[n - m - 1], 0.5f);  // before the fade
    // Midway through the 192000-frame fade, the constant 0.5 has come down to 0.25.
    EXPECT_NEAR(left[n - m / 2 - 1], 0.25f, 1e-6);  // half way down
    // The fade never rises from one frame to the next anywhere in its span.
    for (std::size_t i = n - m; i < n; ++i) ASSERT_LE(left[i], left[i - 1]);

    // A NaN counts as sound; a file shorter than the fade fades over its whole length.
    std::vector<float> short_left(1000, 0.5f), short_right(1000, 0.0f);
    short_right[999] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(fade_out_if_sounding(short_left, short_right, file_rate, 4));
    EXPECT_EQ(short_left[999], 0.0f);
    // 1000 frames are far fewer than 192000, so the fade covers the whole file and even the first
    // sample drops below 0.5.
    EXPECT_LT(short_left[0], 0.5f);
}

}  // namespace
}  // namespace tarnvik_core::loudness
