/*
 * Tests the ladder filter: constant_lane fills per-lane buffers from one table lookup, lane_of
 * points a LadderLane at them, and ladder_plain or ladders filters x in place while updating the
 * lane's state. The tests check settling, exact silence, the input curve's bound, ringing at the
 * cutoff under full resonance, bounded growth above it, bit-identical results between the AVX2
 * kernel and the plain loop, and an abort on short coefficient buffers.
 */
#include "tarnvik_core/analog/ladder.hpp"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tarnvik_core/analog/tables.hpp"

namespace tarnvik_core::analog {
namespace {

// Owns everything a LadderLane refers to, so it must outlive any lane made from it; copying it, as
// b = a does, gives separate buffers.
struct LaneData {
    LadderState state;
    std::vector<float> x, g, res;
};

// The tests read results back from d.x and d.state, so the lane filters d's own buffers rather
// than copies.
LadderLane lane_of(LaneData& d) { return LadderLane{&d.state, d.x, d.g, d.res}; }

// One lookup serves every sample, so g and the resonance times the table's scale stay constant
// over all n samples; the state starts zeroed.
LaneData constant_lane(size_t n, float input, float frequency_hz, float resonance, float rate = 48000.0f) {
    LadderCoefficients c = ladder_lookup(ladder_table(), frequency_hz, rate);
    return LaneData{{}, std::vector<float>(n, input), std::vector<float>(n, c.g),
                    std::vector<float>(n, resonance * c.scale)};
}

TEST(Ladder, WithoutResonanceAConstantSettlesToItself) {
    LaneData d = constant_lane(48000, 0.5f, 1000.0f, 0.0f);
    LadderLane lane = lane_of(d);
    ladder_plain(lane);
    EXPECT_NEAR(d.x.back(), 0.5f, 1e-5f);
}

TEST(Ladder, SilenceStaysExactlySilent) {
    LaneData d = constant_lane(1024, 0.0f, 3000.0f, 1.2f);
    LadderLane lane = lane_of(d);
    ladder_plain(lane);
    for (float v : d.x) ASSERT_EQ(v, 0.0f);
    const LadderState zero{};
    // memcmp checks bits, so a stage left at -0.0 would fail here even though it compares equal to
    // 0.0.
    EXPECT_EQ(std::memcmp(&d.state, &zero, sizeof(LadderState)), 0);
}

TEST(Ladder, TheInputCurveStaysWithinOne) {
    for (float v : {-1e30f, -50.0f, -3.0f, 0.0f, 2.0f, 3.0f, 1e30f}) {
        float s = ladder_curve(v);
        EXPECT_LE(std::abs(s), 1.0f) << v;
    }
    // At ±3 the curve reaches exactly ±1, not just close to it.
    EXPECT_EQ(ladder_curve(3.0f), 1.0f);
    EXPECT_EQ(ladder_curve(-3.0f), -1.0f);
}

// Counts upward zero crossings over the second half of a ringing impulse.
double ring_frequency(const std::vector<float>& x, double rate) {
    // Only the second half is counted, so the impulse's start does not skew the result.
    size_t from = x.size() / 2;
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = from + 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    // crossings - 1 whole cycles span last - first samples: 11 crossings 480 samples apart give 10
    // * 48000 / 480 = 1000 Hz; fewer than two crossings give 0.
    return crossings > 1 ? (crossings - 1) * rate / static_cast<double>(last - first) : 0.0;
}

TEST(Ladder, AtFullResonanceItRingsAtTheCutoff) {
    const float rate = 48000.0f;
    for (float cutoff : {200.0f, 1000.0f, 5000.0f, 12000.0f}) {
        LaneData d = constant_lane(24000, 0.0f, cutoff, 1.0f, rate);
        d.x[0] = 1e-3f;  // a quiet impulse
        LadderLane lane = lane_of(d);
        ladder_plain(lane);
        double peak = 0.0;
        for (size_t i = d.x.size() / 2; i < d.x.size(); ++i) peak = std::max(peak, std::abs(double(d.x[i])));
        // A peak above 1e-6 in the second half shows the ring is still alive, so the frequency
        // measured below is that of the ring.
        EXPECT_GT(peak, 1e-6) << "still ringing at " << cutoff;
        EXPECT_NEAR(ring_frequency(d.x, rate) / cutoff, 1.0, 0.01) << cutoff;
    }
}

TEST(Ladder, AboveFullResonanceTheRingGrowsUntilTheCurvesHoldIt) {
    LaneData d = constant_lane(48000, 0.0f, 2000.0f, 1.3f);
    d.x[0] = 1e-3f;
    LadderLane lane = lane_of(d);
    ladder_plain(lane);
    float late = 0.0f;
    // Over the last 8000 samples the ring must have grown from the 1e-3 impulse past 0.1 and yet
    // stay under 2.
    for (size_t i = 40000; i < d.x.size(); ++i) late = std::max(late, std::abs(d.x[i]));
    EXPECT_GT(late, 0.1f);
    EXPECT_LT(late, 2.0f);
}

// Equal bit for bit (NaN included); empty vectors have no data to compare.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

TEST(Ladder, VectorKernelsGiveThePlainLoopsSamplesBitForBit) {
    if (best_kernel() != Kernel::avx2) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-4.0f, 4.0f), coefficient(0.0f, 0.9f), resonance(0.0f, 1.5f);
    // Counts on and off multiples of 8, so partly filled groups of lanes are exercised too.
    for (int count : {2, 5, 8, 9, 16, 21, 32, 40}) {
        std::vector<LaneData> a(count), b;
        for (int l = 0; l < count; ++l) {
            // Every third lane is empty; the others grow by 37 per lane, for example lane 1 has 87
            // samples.
            size_t n = (l % 3 == 0) ? 0 : 50 + 37 * l;  // lengths differ, some are empty
            a[l].x.resize(n);
            // Coefficients run 3 past the samples, so the kernels must stop at the sample count.
            a[l].g.resize(n + 3);
            a[l].res.resize(n + 3);
            for (auto& v : a[l].x) v = sample(random);
            for (auto& v : a[l].g) v = coefficient(random);
            for (auto& v : a[l].res) v = resonance(random);
            // A nonzero starting state checks that both paths carry state in the same way.
            a[l].state.stage[2] = sample(random) * 0.1f;
            a[l].state.fb = sample(random) * 0.1f;
        }
        a[1].x[3] = NAN;  // not-a-number takes the same road in both
        // b keeps the unfiltered inputs for the plain reference run.
        b = a;
        std::vector<std::optional<LadderLane>> lanes;
        // Lane 4 is absent; the kernel must skip it and leave its samples as they were.
        for (int l = 0; l < count; ++l) lanes.push_back(l == 4 ? std::nullopt : std::optional(lane_of(a[l])));
        ladders(lanes, Kernel::avx2);
        for (int l = 0; l < count; ++l) {
            if (l == 4) {
                EXPECT_EQ(a[l].x, b[l].x);
                continue;
            }
            LadderLane lane = lane_of(b[l]);
            ladder_plain(lane);
            ASSERT_TRUE(same_bits(a[l].x, b[l].x)) << count << "/" << l;
            ASSERT_EQ(std::memcmp(&a[l].state, &b[l].state, sizeof(LadderState)), 0) << count << "/" << l;
        }
    }
}

TEST(LadderDeathTest, CoefficientsShorterThanTheSamplesStopTheProgram) {
    LaneData d = constant_lane(64, 0.1f, 1000.0f, 0.5f);
    // Only 10 coefficients for 64 samples.
    d.g.resize(10);
    std::vector<std::optional<LadderLane>> one{lane_of(d)};
    // An empty pattern accepts any death message.
    EXPECT_DEATH(ladders(one, Kernel::plain), "");
    LaneData e = d;
    // The AVX2 path is tested with two lanes and must die with an assertion message.
    std::vector<std::optional<LadderLane>> two{lane_of(d), lane_of(e)};
    if (best_kernel() == Kernel::avx2) {
        EXPECT_DEATH(ladders(two, Kernel::avx2), "assertion failed");
    }
}

}  // namespace
}  // namespace tarnvik_core::analog
