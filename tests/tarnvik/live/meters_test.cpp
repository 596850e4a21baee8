/*
 * Checks the output meters' falling levels and their peak hold against a fixed time base. fall
 * shows a new peak at once when it is above the shown level; otherwise it shrinks the levels by
 * 0.85 per call and the limiter reading by 0.9. A level or limiter reading that is not a number
 * gives way to the new value. hold_peaks keeps the loudest peaks for 1500 ms from one stamp that
 * both sides share, and moves that stamp whenever a side rises. Once that time has passed, both
 * sides drop to the current peaks in one step, while a stamp later than the given time has not yet
 * expired.
 */
#include "tarnvik/live/meters.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tarnvik::live {
namespace {
using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

const Instant T0 = Instant{} + 100s;

TEST(Meters, FallToASmallLevelInAboutASecondOfTicks) {
    Meters m;
    m.fall({1.0f, 0.5f}, 6.0f);
    EXPECT_EQ(m.level, (std::array<float, 2>{1.0f, 0.5f}));
    EXPECT_EQ(m.limiter, 6.0f);
    for (int tick = 1; tick <= 30; ++tick) {
        m.fall({0.0f, 0.0f}, 0.0f);
        if (tick == 25) {
            // 0.85 to the 25th is about 0.017, still above 0.01; by tick 30 it is about 0.0076,
            // below it.
            EXPECT_GT(m.level[0], 0.01f);
        }
    }
    EXPECT_LT(m.level[0], 0.01f);
    EXPECT_NEAR(m.level[1], 0.5f * std::pow(0.85f, 30.0f), 1e-6f);
    EXPECT_NEAR(m.limiter, 6.0f * std::pow(0.9f, 30.0f), 1e-5f);

    m.fall({0.3f, 0.0f}, 0.0f);  // a new peak above the falling level shows at once
    EXPECT_EQ(m.level[0], 0.3f);
}

TEST(Meters, ALevelThatIsNotANumberGivesWayToTheNewPeak) {
    Meters m;
    m.level = {std::numeric_limits<float>::quiet_NaN(), 0.2f};
    // Infinity times zero is not a number, so the limiter reading starts as one too.
    m.limiter = std::numeric_limits<float>::infinity() * 0.0f;
    m.fall({0.1f, 0.1f}, 2.0f);
    EXPECT_EQ(m.level[0], 0.1f);
    EXPECT_EQ(m.limiter, 2.0f);
}

TEST(PeakHold, HoldsFor1500MsThenFallsToTheCurrentPeakInOneStep) {
    Meters m;
    m.hold_at = T0;
    m.hold_peaks({0.8f, 0.6f}, T0 + 10ms);
    struct Step {
        std::chrono::milliseconds at;
        std::array<float, 2> peaks;
        std::array<float, 2> held;
    };
    for (const Step& s : {Step{500ms, {0.1f, 0.1f}, {0.8f, 0.6f}}, Step{1510ms, {0.1f, 0.1f}, {0.8f, 0.6f}},
                          Step{1520ms, {0.1f, 0.05f}, {0.1f, 0.05f}}, Step{1600ms, {0.0f, 0.0f}, {0.1f, 0.05f}}}) {
        m.hold_peaks(s.peaks, T0 + s.at);
        EXPECT_EQ(m.hold, s.held) << s.at.count() << " ms";
    }
}

TEST(PeakHold, ALouderPeakRaisesAtOnceAndStartsANewHold) {
    Meters m;
    m.hold_at = T0;
    m.hold_peaks({0.5f, 0.5f}, T0);
    m.hold_peaks({0.9f, 0.2f}, T0 + 1s);
    // The left side rises to 0.9 and restamps the hold for both sides; the right side keeps its
    // 0.5.
    EXPECT_EQ(m.hold, (std::array<float, 2>{0.9f, 0.5f}));
    m.hold_peaks({0.1f, 0.1f}, T0 + 2s);  // 2 s after the first peak, 1 s after the louder one
    EXPECT_EQ(m.hold, (std::array<float, 2>{0.9f, 0.5f}));
    m.hold_peaks({0.1f, 0.1f}, T0 + 2600ms);
    // 2600 ms is 1600 ms after the restamp, so both sides drop together to 0.1.
    EXPECT_EQ(m.hold, (std::array<float, 2>{0.1f, 0.1f}));
}

TEST(PeakHold, AfterAnExpiredHoldARaisedSideStartsBothAfresh) {
    Meters m;
    m.hold_at = T0;
    m.hold = {0.5f, 0.5f};
    m.hold_peaks({0.6f, 0.1f}, T0 + 2s);
    EXPECT_EQ(m.hold, (std::array<float, 2>{0.6f, 0.1f}));
    EXPECT_EQ(m.hold_at, T0 + 2s);
}

TEST(PeakHold, AHoldStampedInTheFutureHasNotExpired) {
    Meters m;
    m.hold_at = T0 + 10s;
    m.hold = {0.5f, 0.5f};
    m.hold_peaks({0.1f, 0.1f}, T0);
    EXPECT_EQ(m.hold, (std::array<float, 2>{0.5f, 0.5f}));
    EXPECT_EQ(m.hold_at, T0 + 10s);
}

}  // namespace
}  // namespace tarnvik::live
