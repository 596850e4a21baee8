/*
 * Tests the organ pipe tables. rank_hz turns a stop, rank and key frequency into the pitch a rank
 * sounds. table_shape picks a partial count and a table size for that pitch at a sample rate, and
 * build_pair fills an attack and a steady Wave of that size. Tables::for_rate hands out one shared
 * store per rate; pair() looks up built pairs, and ensure, build_drawn and warm build whole stops,
 * each stop counted once by builds(). The tests check the table sizes, the wrap sample, the RMS
 * level, the spectra against partial_level, the normal_draw seeds and the sharing across threads.
 */
#include "tarnvik_core/pipe/tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <thread>
#include <vector>

namespace tarnvik_core::pipe {
namespace {

// Equal temperament with key 69 at 440 Hz. Because 69.0 is a double, keys below 69 do not wrap as
// unsigned: key 24 gives 440 * 2^(-45/12) ≈ 32.703 Hz.
double key_hz(unsigned key) { return 440.0 * std::exp2((key - 69.0) / 12.0); }

// One row pairs a stop, rank and key with the rank's expected pitch, partial count and table size
// at 48 kHz.
struct ShapeCase {
    const char* what;
    unsigned stop, rank, key;
    double hz;
    unsigned partials;
    std::size_t size;
};

TEST(PipeTables, PartialCountsAndSizesAt48k) {
    const ShapeCase cases[] = {
        {"Principal 8' at A4", 1, 0, 69, 440.0, 44, 512},
        {"Principal 8' at C1", 1, 0, 24, 32.703, 593, 8192},
        {"Bourdon 16' at C1", 0, 0, 24, 16.352, 1187, 16384},
        {"Mixture's 16th-partial rank at C8 breaks back", 7, 3, 108, 4186.0, 4, 512},
        {"Tierce at C8 folds under 10 kHz", 16, 0, 108, 5232.51, 3, 512},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected pitch shows the rank's footage. Bourdon 16' at C1 is 16.352 Hz, half of
        // 32.703. The Tierce at C8 is 4186 × 1.25 = 5232.51 Hz.
        const double hz = rank_hz(c.stop, c.rank, key_hz(c.key));
        EXPECT_NEAR(hz, c.hz, 0.01);
        const TableShape shape = table_shape(hz, 48000.0);
        EXPECT_EQ(shape.partials, c.partials);
        EXPECT_EQ(shape.size, c.size);
        // The steady wave built by build_pair must have exactly the size table_shape reports, so
        // the builder and the shape rule cannot drift apart.
        EXPECT_EQ(build_pair(c.stop, c.rank, c.key, 48000.0).steady.size, c.size);
    }
}

// Stores are compared by shared_ptr identity: the same rate returns the same object, and a
// different rate returns another one.
TEST(PipeTables, StoresAreSharedPerRate) {
    const auto a = Tables::for_rate(48000.0);
    EXPECT_EQ(Tables::for_rate(48000.0), a);
    EXPECT_NE(Tables::for_rate(44100.0), a);
    EXPECT_EQ(a->rate(), 48000.0);
}

// Addresses are compared, so a key outside a stop's compass must reach the very Pair stored for
// the nearest key in the compass, not a copy. Here key 10 maps to 24 on stop 0, and key 127 maps
// to 108 on stop 1.
TEST(PipeTables, KeysOutsideTheCompassTakeTheNearestPair) {
    const auto tables = Tables::for_rate(8000.0);
    EXPECT_EQ(&tables->pair(18, 0, 70), &tables->pair(18, 0, 59));  // Subbass: index 35
    EXPECT_NE(&tables->pair(18, 0, 58), &tables->pair(18, 0, 59));
    EXPECT_EQ(&tables->pair(0, 0, 10), &tables->pair(0, 0, 24));
    EXPECT_EQ(&tables->pair(1, 0, 127), &tables->pair(1, 0, 108));
}

// The DFT bin n of a table as amplitude of partial n.
std::complex<double> partial(const Wave& wave, unsigned n) {
    // Only the first size samples are summed; the extra sample at the end repeats sample 0 and is
    // not part of the period.
    std::complex<double> sum;
    for (std::size_t i = 0; i < wave.size; ++i) {
        const double angle = -2.0 * std::numbers::pi * n * static_cast<double>(i) / wave.size;
        sum += static_cast<double>(wave.data[i]) * std::polar(1.0, angle);
    }
    // Scaling by 2/size makes a sine of amplitude A give |bin| = A, so the bins can be compared
    // with levels directly.
    return sum * (2.0 / wave.size);
}

// Each wave carries size+1 samples with the last equal to the first. Its RMS over one period is
// 1/√2, the RMS of a unit sine, whatever the stop or key. Keys run from 24 upward in steps of 7 to
// the division's top key.
TEST(PipeTables, EveryWaveIsClosedAndAtSineLevel) {
    const auto tables = Tables::for_rate(48000.0);
    for (unsigned stop : {1u, 7u, 17u, 18u}) {
        for (unsigned rank = 0; rank < STOPS[stop].ranks.size(); ++rank) {
            for (unsigned key = 24; key <= top_key(STOPS[stop].division); key += 7) {
                const Pair& pair = tables->pair(stop, rank, static_cast<std::uint8_t>(key));
                for (const Wave* wave : {&pair.attack, &pair.steady}) {
                    ASSERT_EQ(wave->data.size(), wave->size + 1);
                    EXPECT_EQ(wave->data[wave->size], wave->data[0]);
                    double sum = 0.0;
                    // Each product is widened to double so the float samples do not lose precision
                    // while being squared and summed.
                    for (std::size_t i = 0; i < wave->size; ++i) sum += wave->data[i] * double(wave->data[i]);
                    EXPECT_NEAR(std::sqrt(sum / wave->size), 0.70710678, 1e-6) << stop << " " << key;
                }
                EXPECT_EQ(pair.attack.size, pair.steady.size);
            }
        }
    }
}

// The tables hold exactly the partials they were given, with the stop's phases,
// and nothing above the last partial.
TEST(PipeTables, TablesHoldTheirPartials) {
    struct Case {
        unsigned stop, key;
    };
    for (const Case c : {Case{9, 60}, Case{10, 45}, Case{17, 72}, Case{1, 90}}) {
        SCOPED_TRACE(STOPS[c.stop].name);
        const Pair pair = build_pair(c.stop, 0, c.key, 48000.0);
        const double hz = rank_hz(c.stop, 0, key_hz(c.key));
        const unsigned t = table_shape(hz, 48000.0).partials;
        const auto key8 = static_cast<std::uint8_t>(c.key);
        for (bool attack : {false, true}) {
            const Wave& wave = attack ? pair.attack : pair.steady;
            const std::complex<double> first = partial(wave, 1);
            // Partial 1 starts at phase 0: a pure sine, so its bin is -i x amplitude.
            EXPECT_NEAR(std::arg(first), -std::numbers::pi / 2, 1e-5);
            // The waves are normalised to a fixed RMS, so absolute levels differ from
            // partial_level by one factor. Dividing by the measured fundamental cancels it, and
            // only the ratios between partials are checked.
            const double scale = std::abs(first) / partial_level(c.stop, 0, key8, 1, hz, attack);
            for (unsigned n : {2u, 3u, 4u, 5u}) {
                // On high keys a table may hold fewer than five partials, so the check stops at
                // the last partial the table has.
                if (n > t) break;
                EXPECT_NEAR(std::abs(partial(wave, n)) / scale, partial_level(c.stop, 0, key8, n, hz, attack),
                            1e-5 * partial_level(c.stop, 0, key8, 1, hz, attack))
                    << "partial " << n << (attack ? " attack" : " steady");
            }
            double above = 0.0;
            // Bins t+1 to t+39 are summed, stopping below size/2, the highest bin a real table can
            // hold. Any leakage above the last partial shows up here.
            for (unsigned n = t + 1; n < t + 40 && n < wave.size / 2; ++n) above += std::abs(partial(wave, n));
            EXPECT_LT(above, 1e-4);
        }
        // Attack and steady share their phases.
        for (unsigned n : {2u, 3u}) {
            if (n > t) break;
            // The phases must match: the attack changes only the levels, not the phases.
            EXPECT_NEAR(std::arg(partial(pair.attack, n)), std::arg(partial(pair.steady, n)), 1e-4);
        }
    }
}

TEST(PipeTables, AttackAndSteadyDifferByTheFamilyFactors) {
    const double hz = 261.63;
    // A string speaks with its fundamental at 0.3.
    EXPECT_DOUBLE_EQ(partial_level(10, 0, 60, 1, hz, true) / partial_level(10, 0, 60, 1, hz, false), 0.3);
    EXPECT_DOUBLE_EQ(partial_level(10, 0, 60, 7, hz, true) / partial_level(10, 0, 60, 7, hz, false), 2.0);
    // A stopped flute's twelfth: 0.12 of the fundamental in the steady tone, 0.9 in
    // the attack (before its voicing).
    EXPECT_DOUBLE_EQ(steady_level(Family::StoppedFlute, 3, hz) / steady_level(Family::StoppedFlute, 1, hz), 0.12);
    EXPECT_DOUBLE_EQ(steady_level(Family::StoppedFlute, 3, hz) * attack_factor(Family::StoppedFlute, 3) /
                         (steady_level(Family::StoppedFlute, 1, hz) * attack_factor(Family::StoppedFlute, 1)),
                     0.9);
    // Its even partials are 40 dB under what their number alone would give.
    const double odd_neighbour = steady_level(Family::StoppedFlute, 5, hz);
    // The 0.02 bound is checked against partial 5, the odd neighbour, rather than against partial
    // 4's own formula.
    EXPECT_LT(steady_level(Family::StoppedFlute, 4, hz), 0.02 * odd_neighbour);
}

// normal_draw is a pure function of its seed. Over 20000 seeds its mean stays near 0 and its mean
// square near 1, and no draw exceeds 3.464 in magnitude.
TEST(PipeTables, TheSameSeedDrawsTheSameValue) {
    EXPECT_EQ(normal_draw(12345), normal_draw(12345));
    EXPECT_NE(normal_draw(12345), normal_draw(12346));
    double sum = 0, squares = 0;
    for (std::uint64_t seed = 0; seed < 20000; ++seed) {
        // The multiplication wraps modulo 2^64 and scatters the consecutive seeds over the whole
        // 64-bit range.
        const double v = normal_draw(seed * 0x9E3779B97F4A7C15ull);
        sum += v;
        squares += v * v;
        ASSERT_LE(std::abs(v), 3.464 + 1e-12);
    }
    EXPECT_NEAR(sum / 20000, 0.0, 0.03);
    EXPECT_NEAR(squares / 20000, 1.0, 0.05);
}

// Many threads asking for one rate and one stop get one store and one build.
TEST(PipeTables, BuiltOncePerRateFromManyThreads) {
    constexpr double rate = 11025.0;
    std::vector<std::shared_ptr<Tables>> seen(8);
    std::vector<const Pair*> pairs(8);
    {
        // The jthreads join when this block ends, so all eight results are written before they are
        // read below.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&, i] {
                seen[i] = Tables::for_rate(rate);
                pairs[i] = &seen[i]->pair(7, 2, 60);
                seen[i]->ensure(static_cast<unsigned>(i));
            });
        }
    }
    for (int i = 1; i < 8; ++i) {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(pairs[i], pairs[0]);
    }
    // Thread i ensures stop i, and every thread also asks for stop 7 through pair(). Stop 7 is
    // still counted once, so stops 0 to 7 give 8 builds.
    EXPECT_EQ(seen[0]->builds(), 8u);  // stops 0..7, the Mixture once
    // Entries past the tenth are false. Stop 0 is already built and stop 9 is new, so build_drawn
    // adds exactly one build.
    const bool drawn[STOP_COUNT] = {true, false, false, false, false, false, false, false, false, true};
    seen[0]->build_drawn(drawn);
    EXPECT_TRUE(seen[0]->built(9));
    EXPECT_FALSE(seen[0]->built(10));
    EXPECT_EQ(seen[0]->builds(), 9u);
}

TEST(PipeTables, WarmingStartsOneBuildOfEveryStop) {
    const auto tables = Tables::for_rate(8000.0);
    // Only the first warm call on a store starts warming; a second call returns false.
    EXPECT_TRUE(Tables::warm(tables));
    EXPECT_FALSE(Tables::warm(tables));
    EXPECT_TRUE(tables->warming());
    for (unsigned stop = 0; stop < STOP_COUNT; ++stop) tables->ensure(stop);
    // Ensuring every stop after warming leaves one build per stop, so a stop that warming has
    // reached is not built again.
    EXPECT_EQ(tables->builds(), STOP_COUNT);
}

}  // namespace
}  // namespace tarnvik_core::pipe
