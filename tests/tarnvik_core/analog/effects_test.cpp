#include "tarnvik_core/analog/effects.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace tarnvik_core::analog {
namespace {

constexpr double RATE = 48000.0;

// Index and value of each local peak above `floor` in |x|.
std::vector<size_t> peaks(const std::vector<float>& x, float floor) {
    std::vector<size_t> at;
    for (size_t i = 1; i + 1 < x.size(); ++i)
        if (std::abs(x[i]) > floor && std::abs(x[i]) >= std::abs(x[i - 1]) && std::abs(x[i]) > std::abs(x[i + 1]))
            at.push_back(i);
    return at;
}

TEST(Chorus, WithoutDepthBothSidesAreDelayedEightMilliseconds) {
    Chorus chorus(0.7, 0.0, 1.0, RATE);
    std::vector<float> left(2000, 0.0f), right(2000, 0.0f);
    left[10] = 1.0f;
    right[10] = 1.0f;
    chorus.process(left, right);
    // Dry at half level (mix 1), the copy 384 samples later at full level.
    EXPECT_FLOAT_EQ(left[10], 0.5f);
    EXPECT_NEAR(left[10 + 384], 1.0f, 1e-4f);
    EXPECT_NEAR(right[10 + 384], 1.0f, 1e-4f);
    EXPECT_NEAR(left[10 + 383] + left[10 + 385], 0.0f, 1e-4f);
}

TEST(Chorus, SidesSweepInOppositeDirections) {
    // A sweep of 1 Hz reaches phase 0.5 after half a second: the left copy
    // then sits at 8 + 4 ms, the right at 8 - 4 ms.
    Chorus chorus(1.0, 1.0, 1.0, RATE);
    const size_t at = 24000;
    std::vector<float> left(at + 1000, 0.0f), right(at + 1000, 0.0f);
    left[at - 576] = 1.0f;   // 12 ms earlier
    right[at - 192] = 1.0f;  // 4 ms earlier
    chorus.process(left, right);
    EXPECT_NEAR(left[at], 1.0f, 0.02f);
    EXPECT_NEAR(right[at], 1.0f, 0.02f);
}

TEST(Echo, ClampsTimeAndFeedback) {
    struct Case { double time_s, feedback; float delay_samples; };
    for (Case c : {Case{0.0, 2.0, 48.0f}, Case{9.0, 0.5, 120000.0f}, Case{NAN, 0.5, 48.0f}}) {
        Echo echo(c.time_s, c.feedback, 1.0, false, RATE);
        EXPECT_FLOAT_EQ(echo.delay_samples(), c.delay_samples) << c.time_s;
    }
    // Feedback above 0.95 acts as 0.95: the second repeat is 0.95 times the
    // first (the damping of a long impulse train is small at 1 s, so compare
    // against an echo built with 0.95 itself).
    Echo loud(0.1, 2.0, 1.0, false, RATE), capped(0.1, 0.95, 1.0, false, RATE);
    std::vector<float> l1(20000, 0.0f), r1(20000, 0.0f);
    l1[0] = 1.0f;
    std::vector<float> l2 = l1, r2 = r1;
    loud.process(l1, r1);
    capped.process(l2, r2);
    EXPECT_EQ(l1, l2);
}

TEST(Echo, PingPongRepeatsChangeSideEachTime) {
    for (bool from_left : {true, false}) {
        Echo echo(0.01, 0.5, 1.0, true, RATE);
        std::vector<float> left(3000, 0.0f), right(3000, 0.0f);
        (from_left ? left : right)[0] = 1.0f;
        echo.process(left, right);
        // Repeats every 480 samples: left, right, left, ...
        for (int k = 1; k <= 5; ++k) {
            size_t i = static_cast<size_t>(480 * k);
            float on = (k % 2 == 1 ? left : right)[i];
            float off = (k % 2 == 1 ? right : left)[i];
            EXPECT_GT(std::abs(on), 1e-3f) << k;
            EXPECT_EQ(off, 0.0f) << k;
        }
    }
}

TEST(Echo, WithoutPingPongTheLeftNeverReachesTheRight) {
    Echo echo(0.02, 0.9, 1.0, false, RATE);
    std::vector<float> left(20000, 0.0f), right(20000, 0.0f);
    for (size_t i = 0; i < 200; ++i) left[i] = std::sin(0.1f * i);
    echo.process(left, right);
    for (float v : right) ASSERT_EQ(v, 0.0f);
}

TEST(Echo, TempoSyncedDelayLandsOnTheSample) {
    // A dotted eighth at 120 beats a minute is 0.375 s: 18000 samples.
    Echo echo(note_beats(7) * 60.0 / 120.0, 0.0, 1.0, false, RATE);
    std::vector<float> left(20000, 0.0f), right(20000, 0.0f);
    left[100] = 1.0f;
    echo.process(left, right);
    EXPECT_EQ(peaks(left, 0.5f), (std::vector<size_t>{100, 100 + 18000}));
}

TEST(Echo, TempoChangeGlidesTheDelay) {
    Echo echo(0.5, 0.0, 1.0, false, RATE);  // a quarter at 120
    echo.set_tempo(1.0, 60.0);              // a quarter at 60: 1 s
    std::vector<float> left(2000, 0.0f), right(2000, 0.0f);
    echo.process(left, right);
    // After 2000 samples (one time constant) about 63 % of the way.
    float moved = (echo.delay_samples() - 24000.0f) / 24000.0f;
    EXPECT_NEAR(moved, 1.0f - std::exp(-1.0f), 0.01f);
    // Tempos outside 20..400 are clamped.
    echo.set_tempo(1.0, 1000.0);
    std::vector<float> more(200000, 0.0f), more_right(200000, 0.0f);
    echo.process(more, more_right);
    EXPECT_NEAR(echo.delay_samples(), 60.0f / 400.0f * 48000.0f, 1.0f);
}

TEST(Echo, FallsQuietAfterTheRepeatsDie) {
    Echo echo(0.1, 0.5, 1.0, true, RATE);
    std::vector<float> left(4800, 0.0f), right(4800, 0.0f);
    left[0] = 1.0f;
    echo.process(left, right);
    EXPECT_FALSE(echo.quiet());
    // Repeats fall below 1e-6 after about 1.5 s; then a whole line (2.5 s) of quiet.
    for (int second = 0; second < 5; ++second) {
        std::vector<float> silent(48000, 0.0f), silent_right(48000, 0.0f);
        echo.process(silent, silent_right);
        EXPECT_EQ(echo.quiet(), second >= 4) << second;
    }
}

TEST(NoteValues, MatchTheirBeats) {
    struct Case { double sync, beats; };
    for (Case c : {Case{0, 0}, Case{1, 4}, Case{3, 1}, Case{4.4, 0.5}, Case{8, 2.0 / 3.0}, Case{9, 1.0 / 3.0}, Case{14, 1.0 / 3.0}})
        EXPECT_DOUBLE_EQ(note_beats(c.sync), c.beats) << c.sync;
}

}  // namespace
}  // namespace tarnvik_core::analog
