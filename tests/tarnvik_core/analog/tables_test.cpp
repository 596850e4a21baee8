/*
 * Tests the shared lookup tables: the sine table, the step residual, the ladder coefficient table
 * with its lookup, and the wavetables with their read and level choice. Values are checked against
 * closed forms, against a fresh make_blep, and against whole_table_lookup, a binary search over
 * every row that the bucketed ladder_lookup must match byte for byte, across rates, row edges and
 * a one-cent sweep. The last test checks that concurrent first calls to wavetable::table all get
 * one address.
 */
#include "tarnvik_core/analog/tables.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tarnvik_core/wavetable.hpp"

namespace tarnvik_core::analog {
namespace {

// 4096 entries make one cycle and a guard entry follows; every quarter point equals
// float(std::sin) of its angle, so the guard is about -2.4e-16 rather than an exact zero.
TEST(SynthTables, SineTableHitsItsQuarterPointsAndGuard) {
    const auto& t = sine_table();
    ASSERT_EQ(t.size(), 4097u);
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[1024], 1.0f);
    EXPECT_EQ(t[2048], static_cast<float>(std::sin(M_PI)));
    EXPECT_EQ(t[4096], static_cast<float>(std::sin(2.0 * M_PI)));
    EXPECT_NEAR(t[4096], -2.4e-16f, 1e-17f);
    // An eighth of a cycle is π/4.
    EXPECT_NEAR(sine_at(t.data(), 0.125f), std::sin(M_PI / 4.0), 1e-6);
}

// 64 entries per sample, as t[64] and t[128] show: 2049 entries cover 32 samples.
TEST(SynthTables, StepResidualStartsAtMinusOneAndSettlesToZero) {
    const auto& t = blep_table();
    ASSERT_EQ(t.size(), 2049u);
    EXPECT_FLOAT_EQ(t[0], -1.0f);
    EXPECT_EQ(t[2047], 0.0f);
    EXPECT_EQ(t[2048], 0.0f);
    EXPECT_NEAR(t[64], -0.9986f, 0.0005f);   // one sample after the step
    EXPECT_NEAR(t[128], -0.929f, 0.001f);    // two samples after
    float overshoot = 0.0f;
    for (float v : t) overshoot = std::max(overshoot, v);
    EXPECT_NEAR(overshoot, 0.21f, 0.02f);
    // Made by the same steps, the table is the same every time.
    EXPECT_EQ(make_blep(), t);
}

TEST(SynthTables, LadderTableSpansItsRangeAndRises) {
    const LadderTable& t = ladder_table();
    EXPECT_FLOAT_EQ(t.base[0], 2e-5f);
    EXPECT_FLOAT_EQ(t.base[511], 0.245f);
    // Strictly rising peaks are what lets a binary search find the row.
    for (int j = 1; j < LADDER_ROWS; ++j) ASSERT_GT(t.peak[j], t.peak[j - 1]) << j;
    EXPECT_NEAR(t.peak[0] / t.base[0], 1.0f, 1e-4f);
    EXPECT_NEAR(t.peak[511], 0.2429f, 0.0005f);
    EXPECT_NEAR(t.comp[0], 1.00006f, 0.00002f);
    EXPECT_NEAR(t.comp[511], 0.958f, 0.001f);
}

TEST(SynthTables, LadderLookupClampsItsFrequency) {
    const LadderTable& t = ladder_table();
    const float rate = 48000.0f;
    struct Case { float asked, behaves_as; };
    // Below 15 Hz acts as 15 Hz; above 0.45 of the rate (21600 Hz at 48 kHz) acts as that top; NaN
    // acts as the top too.
    for (Case c : {Case{1.0f, 15.0f}, Case{-5.0f, 15.0f}, Case{30000.0f, 0.45f * rate}, Case{NAN, 0.45f * rate}}) {
        LadderCoefficients got = ladder_lookup(t, c.asked, rate);
        LadderCoefficients want = ladder_lookup(t, c.behaves_as, rate);
        EXPECT_EQ(got.g, want.g) << c.asked;
        EXPECT_EQ(got.scale, want.scale) << c.asked;
    }
    // Higher frequencies need larger stage coefficients.
    EXPECT_LT(ladder_lookup(t, 500.0f, rate).g, ladder_lookup(t, 5000.0f, rate).g);
}

// The lookup as it reads with a search of the whole table: the values the
// bucketed search must give.
LadderCoefficients whole_table_lookup(const LadderTable& table, float frequency_hz, float rate_hz) {
    // NaN fails this test and passes on unchanged.
    float f = frequency_hz < 15.0f ? 15.0f : frequency_hz;
    float top = 0.45f * rate_hz;
    // The negated test catches NaN as well as anything at or above the top.
    if (!(f < top)) f = top;
    // The target is in peak's units: 1000 Hz at 48 kHz gives 1000 / 96000 ≈ 0.0104.
    float target = f / (2.0f * rate_hz);
    if (target < table.peak[0]) target = table.peak[0];
    if (target > table.peak[LADDER_ROWS - 1]) target = table.peak[LADDER_ROWS - 1];
    // A lower-bound search: lo ends at the first row whose peak is at least the target.
    int lo = 0, hi = LADDER_ROWS;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (table.peak[mid] < target) lo = mid + 1;
        else hi = mid;
    }
    // Clamping k to 1..LADDER_ROWS-1 keeps both k - 1 and k real rows.
    int k = lo < 1 ? 1 : (lo > LADDER_ROWS - 1 ? LADDER_ROWS - 1 : lo);
    float below = table.peak[k - 1], above = table.peak[k];
    // u is the target's fraction between the two rows' peaks; equal peaks give 0 rather than a
    // division by zero.
    float u = above > below ? (target - below) / (above - below) : 0.0f;
    float b = table.base[k - 1] + u * (table.base[k] - table.base[k - 1]);
    float g = 1.0f - std::exp(-2.0f * static_cast<float>(M_PI) * b);
    float scale = table.comp[k - 1] + u * (table.comp[k] - table.comp[k - 1]);
    return {g, scale};
}

TEST(SynthTables, LadderLookupGivesTheWholeTableSearchsValues) {
    const LadderTable& t = ladder_table();
    // The last bucket must end exactly at the row count.
    ASSERT_EQ(t.start.back(), LADDER_ROWS);
    // A NaN rate is included, so the two lookups must also agree on what NaN produces.
    for (const float rate : {44100.0f, 48000.0f, 96000.0f, NAN}) {
        std::vector<float> asked;
        // Every row's own peak and the floats beside it (the search's edges),
        for (float peak : t.peak) {
            const float f = peak * 2.0f * rate;
            // Each peak and the floats just below and above it land on the search's boundaries.
            asked.insert(asked.end(), {f, std::nextafter(f, 0.0f), std::nextafter(f, 1e9f)});
        }
        // and a sweep by cents across the whole range and beyond it.
        for (double f = 5.0; f < 60000.0; f *= std::exp2(1.0 / 1200.0)) asked.push_back(static_cast<float>(f));
        for (const float f : asked) {
            const LadderCoefficients got = ladder_lookup(t, f, rate);
            const LadderCoefficients want = whole_table_lookup(t, f, rate);
            // Byte comparison makes NaN results and signed zeros count as well.
            ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << f << " Hz at " << rate;
        }
    }
}

TEST(Wavetables, LevelsKeepTheirHarmonicsAndGuardSample) {
    const wavetable::Wavetable& classic = wavetable::table(0);
    for (int level = 0; level < wavetable::LEVELS; ++level) {
        const wavetable::WaveLevel& l = classic.levels[level];
        // Each level halves the size, from 4096 down to a floor of 64.
        EXPECT_EQ(l.size, std::max(4096 >> level, 64));
        ASSERT_EQ(l.samples.size(), static_cast<size_t>(32 * (l.size + 1)));
        for (int w = 0; w < 32; ++w) {
            const float* wave = l.samples.data() + w * (l.size + 1);
            // The guard sample repeats the wave's first.
            ASSERT_EQ(wave[l.size], wave[0]) << "level " << level << " wave " << w;
        }
    }
    // Wave 0 is a sine that peaks at 1; wave 31 a band-limited square scaled to 1.
    const wavetable::WaveLevel& top = classic.levels[0];
    float peak0 = 0.0f, peak31 = 0.0f;
    for (int i = 0; i < 4096; ++i) {
        peak0 = std::max(peak0, std::abs(top.samples[i]));
        // In level 0 wave 31 starts at 31 * 4097.
        peak31 = std::max(peak31, std::abs(top.samples[31 * 4097 + i]));
        ASSERT_NEAR(top.samples[i], std::sin(2.0 * M_PI * i / 4096.0), 1e-6) << i;
    }
    EXPECT_FLOAT_EQ(peak0, 1.0f);
    EXPECT_FLOAT_EQ(peak31, 1.0f);
    // Harmonics wave 0 is the same pure sine.
    const wavetable::WaveLevel& harmonics = wavetable::table(1).levels[0];
    for (int i = 0; i < 4096; i += 97) EXPECT_NEAR(harmonics.samples[i], top.samples[i], 1e-6) << i;
}

TEST(Wavetables, EveryTableIsFiniteAndBounded) {
    for (int index = 0; index < wavetable::TABLE_COUNT; ++index) {
        const wavetable::Wavetable& t = wavetable::table(index);
        for (const auto& level : t.levels)
            for (float v : level.samples) ASSERT_TRUE(std::isfinite(v) && std::abs(v) <= 1.5f) << index;
    }
}

TEST(Wavetables, ReadInterpolatesAcrossWavesAndLevels) {
    const wavetable::Wavetable& t = wavetable::table(0);
    const wavetable::WaveLevel& l = t.levels[0];
    // Position 1 reads wave 31 exactly.
    EXPECT_EQ(wavetable::read(&t, 0, 1.0f, 0.0f), l.samples[31 * 4097]);
    // Level 10 and above read level 9; no table gives 0.
    EXPECT_EQ(wavetable::read(&t, 12, 0.3f, 0.25f), wavetable::read(&t, 9, 0.3f, 0.25f));
    EXPECT_EQ(wavetable::read(nullptr, 0, 0.5f, 0.5f), 0.0f);
    // Just below phase 1 it leans on the guard sample, the wave's first.
    float near_end = wavetable::read(&t, 0, 0.0f, 0.9999999f);
    // Just below phase 1 the read leans on the guard, which equals wave 0's first sample, sin 0 =
    // 0.
    EXPECT_NEAR(near_end, 0.0f, 2e-3f);
}

TEST(Wavetables, ReadStaysInsideTheTableForPositionsAndPhasesOutOfRange) {
    // A modulated position can turn NaN; a phase may run past the cycle.
    const wavetable::Wavetable& t = wavetable::table(0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A NaN position reads as position 0.
    EXPECT_EQ(wavetable::read(&t, 0, nan, 0.25f), wavetable::read(&t, 0, 0.0f, 0.25f));
    for (float phase : {nan, inf, -inf, 1e12f, -1e12f, 3.5f}) {
        for (float position : {0.0f, 0.5f, 1.0f, nan}) {
            EXPECT_FALSE(std::isinf(wavetable::read(&t, 3, position, phase))) << position << " " << phase;
        }
    }
}

TEST(Wavetables, LevelKeepsTheHighestHarmonicBelowTheLimit) {
    const float rate = 48000.0f;
    struct Case { float frequency_hz; int level; };
    for (Case c : {Case{20.0f, 0}, Case{40.0f, 1}, Case{1000.0f, 5}, Case{5000.0f, 7}, Case{15000.0f, 9}}) {
        int level = wavetable::level_for(c.frequency_hz / rate, rate);
        EXPECT_EQ(level, c.level) << c.frequency_hz;
        // At 48 kHz the limit is 20000 Hz, since 0.45 * 48000 = 21600; at 1000 Hz, 20 harmonics
        // fit, and level 5 keeps 512 >> 5 = 16.
        float fits = std::min(0.45f * rate, 20000.0f) / c.frequency_hz;
        // The top level is not checked against the limit.
        if (level < 9) {
            EXPECT_LE(512 >> level, fits) << c.frequency_hz;
        }
    }
}

TEST(Wavetables, BuiltOnceWhenAskedFromManyThreads) {
    std::vector<const wavetable::Wavetable*> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &wavetable::table(4); });
    for (auto& t : threads) t.join();
    // One address for all threads means the table was built once.
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace tarnvik_core::analog
