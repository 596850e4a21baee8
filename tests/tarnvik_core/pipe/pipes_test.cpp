#include "tarnvik_core/pipe/pipes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "tarnvik_core/pipe/wind.hpp"
#include "measure.hpp"

namespace tarnvik_core::pipe {
namespace {

using PipeSetup = stream::pipe::Setup;

PipeSetup plain_setup() { return PipeSetup{}; }  // every amount 0: exact pipes

PipeSetup default_setup() {
    PipeSetup setup;
    setup.chiff = setup.breath = setup.detune = setup.width = setup.unrest = 1.0;
    setup.tremulant_depth = 0.1;
    return setup;
}

// Renders a pipe alone at constant wind for `frames` samples.
std::vector<double> render(Pipe& pipe, Tables& tables, std::size_t frames, std::vector<double>* right = nullptr) {
    std::vector<double> l(frames, 0.0), r(frames, 0.0), ones(frames, 1.0);
    pipe.run(tables, ones, ones, l, r);
    if (right != nullptr) *right = r;
    return l;
}

TEST(Pipes, WithoutVoicingAPipeIsExact) {
    const double rate = 48000.0;
    const auto tables = Tables::for_rate(rate);
    struct Case {
        unsigned stop, rank;
        std::uint8_t key;
    };
    for (const Case c : {Case{1, 0, 69}, Case{11, 0, 60}, Case{7, 1, 48}, Case{18, 0, 36}}) {
        SCOPED_TRACE(STOPS[c.stop].name);
        Pipe pipe(c.stop, c.rank, c.key, 0, plain_setup(), rate);
        const double tuned = rank_hz(c.stop, c.rank, 440.0 * std::exp2((c.key - 69.0) / 12.0)) *
                             std::exp2(STOPS[c.stop].cents / 1200.0);
        EXPECT_EQ(pipe.step, tuned / rate);
        EXPECT_DOUBLE_EQ(pipe.level, std::pow(10.0, STOPS[c.stop].level_db / 20.0) /
                                         std::sqrt(static_cast<double>(STOPS[c.stop].ranks.size())));
        EXPECT_EQ(pipe.pan_left, 0.70710677f);
        EXPECT_EQ(pipe.pan_right, 0.70710677f);
        EXPECT_EQ(pipe.chiff, 0.0);
        EXPECT_EQ(pipe.breath, 0.0);

        // Measured from the sound, once it has settled into its steady tone.
        const auto settle = static_cast<std::size_t>(0.5 * rate);
        std::vector<double> right;
        const std::vector<double> left = render(pipe, *tables, settle + static_cast<std::size_t>(0.6 * rate), &right);
        EXPECT_EQ(left, right);
        EXPECT_NEAR(testing::cents(testing::measure_hz(left, rate, tuned, settle), tuned), 0.0, 0.01);
        // Steady level: the tables hold a sine's RMS, so the pipe's RMS is level x 0.7071 x 0.7071.
        double squares = 0.0;
        const std::size_t cycle_span = static_cast<std::size_t>(0.1 * rate);
        for (std::size_t i = left.size() - cycle_span; i < left.size(); ++i) squares += left[i] * left[i];
        EXPECT_NEAR(std::sqrt(squares / cycle_span), pipe.level * 0.5, pipe.level * 0.01);
    }
}

// Attack time of the family (within its longest and shortest), or of the reed.
double attack_s(const Pipe& pipe, double rate) { return -2.5 / (rate * std::log(1.0 - pipe.attack_rate)); }
double crossfade_s(const Pipe& pipe, double rate) { return -1.0 / (0.9 * rate * std::log(1.0 - pipe.blend_rate)); }

TEST(Pipes, AttackTimesFollowTheFamilyAndThePitch) {
    const double rate = 48000.0;
    struct Case {
        unsigned stop;
        std::uint8_t key;
        double attack_s, crossfade_s;
    };
    const Case cases[] = {
        {0, 36, 0.14, 0.14},             // Bourdon: 9 cycles of 32.7 Hz, held at the longest
        {0, 96, 0.01, 0.01},             // and at the shortest
        {10, 69, 26.0 / 440.0, 26.0 / 440.0},  // Gamba: 26 cycles
        {8, 60, 4.0 / 261.6256, 14.0 / 261.6256},  // Trumpet: 4 cycles, and the reed crossfade
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(STOPS[c.stop].name);
        const Pipe pipe(c.stop, 0, c.key, 0, plain_setup(), rate);
        EXPECT_NEAR(attack_s(pipe, rate), c.attack_s, 1e-6);
        EXPECT_NEAR(crossfade_s(pipe, rate), c.crossfade_s, 1e-6);
    }
    // The Trumpet's chiff band: centred at 3000 Hz (3 x 261.6 is below) with Q 1.5.
    PipeSetup setup = plain_setup();
    setup.chiff = 1.0;
    const Pipe trumpet(8, 0, 60, 0, setup, rate);
    const double rho = std::exp(-std::numbers::pi * 3000.0 / 1.5 / rate);
    EXPECT_DOUBLE_EQ(trumpet.a2, -rho * rho);
    EXPECT_DOUBLE_EQ(trumpet.chiff, 0.002 * 40.0 * (1.0 - rho));
}

// Stereo place p (-1 left .. 1 right) from the pipe's pans.
double place(const Pipe& pipe) {
    return std::atan2(double(pipe.pan_right), double(pipe.pan_left)) * 4.0 / std::numbers::pi - 1.0;
}

TEST(Pipes, KeysAlternateSidesAndNarrowUpwards) {
    PipeSetup setup = plain_setup();
    setup.width = 1.0;
    const double rate = 48000.0;
    const double c1 = place(Pipe(1, 0, 24, 0, setup, rate));
    const double cs1 = place(Pipe(1, 0, 25, 0, setup, rate));
    const double c8 = place(Pipe(1, 0, 108, 0, setup, rate));
    const double rank_offset = (c1 + 0.09);  // what the rank's own draw adds
    EXPECT_NEAR(cs1 - rank_offset, 0.09 * (1.0 - 0.75 / 84.0), 1e-6);  // C sharp to the right
    EXPECT_NEAR(c8 - rank_offset, -0.09 * 0.25, 1e-6);                 // C8 at a quarter of the spread
    EXPECT_LT(std::abs(rank_offset), 0.03 * 1.5 + 1e-6);
    // Width 2 doubles every distance from the middle.
    setup.width = 2.0;
    EXPECT_NEAR(place(Pipe(1, 0, 25, 0, setup, rate)), 2.0 * cs1, 1e-6);
}

TEST(Pipes, ReleaseFadesBothStagesAndFinishes) {
    const double rate = 48000.0;
    const auto tables = Tables::for_rate(rate);
    Pipe pipe(1, 0, 60, 0, default_setup(), rate);
    render(pipe, *tables, static_cast<std::size_t>(0.4 * rate));
    EXPECT_NEAR(pipe.env2, 1.0, 1e-3);
    EXPECT_FALSE(pipe.finished());
    pipe.held = false;
    // Principal at middle C: attack 14 cycles = 53.5 ms, release a quarter of it.
    const double release_s = 0.25 * 14.0 / 261.63;
    std::size_t samples = 0;
    while (!pipe.finished() && samples < rate) {
        render(pipe, *tables, 64);
        samples += 64;
    }
    EXPECT_TRUE(pipe.finished());
    // Two cascaded stages from 1 to 1e-5: about 15 time constants.
    EXPECT_GT(samples / rate, 12.0 * release_s);
    EXPECT_LT(samples / rate, 19.0 * release_s);
}

// A pipe whose step is over a whole cycle per sample (the Octave 4' at C8 sounds
// 8372 Hz, at an 8000 Hz rate) stays inside its table.
TEST(Pipes, APitchAboveTheRateStaysInsideItsTable) {
    const double rate = 8000.0;
    const auto tables = Tables::for_rate(rate);
    PipeSetup setup = default_setup();
    for (unsigned stop : {3u, 6u, 7u, 16u}) {
        for (std::uint8_t key : {std::uint8_t{100}, std::uint8_t{108}}) {
            for (unsigned rank = 0; rank < STOPS[stop].ranks.size(); ++rank) {
                Pipe pipe(stop, rank, key, 2, setup, rate);
                std::vector<double> l(1, 0.0), r(1, 0.0), pitch(1, 1.05), level(1, 1.0);
                for (int i = 0; i < 2000; ++i) {
                    pipe.run(*tables, pitch, level, l, r);
                    ASSERT_GE(pipe.phase, 0.0);
                    ASSERT_LT(pipe.phase, 1.0);
                }
                EXPECT_TRUE(std::isfinite(l[0]));
                EXPECT_LT(std::abs(l[0]), 2000 * 4.0);
            }
        }
    }
}

// Renders `start` (five pipes) as single pipes and in batches of the sizes in
// `cut`, through `run_side` and through each batch renderer, over several
// sub-blocks with moving wind and wander: all four give the same samples and
// states, bit for bit.
void expect_batches_equal_single_pipes(const std::vector<Pipe>& start, std::span<const std::size_t> cut) {
    const double rate = 48000.0;
    const auto tables = Tables::for_rate(rate);
    Wind wind(rate);
    wind.tremulant = true;
    wind.tremulant_depth = 0.2;
    wind.give = 0.03;

    std::vector<Pipe> single = start;
    std::vector<Pipe> batched = start;
    std::vector<Pipe> plain = start;
    std::vector<Pipe> vector = start;
    const std::size_t frames = 300;
    std::vector<double> pitch(frames), level(frames), noise(frames);
    for (std::size_t i = 0; i < frames; ++i) noise[i] = 0.01 * std::sin(0.01 * i);
    for (int block = 0; block < 12; ++block) {
        const std::size_t n = block % 3 == 0 ? frames : 97;
        wind.run(std::span(pitch).first(n), std::span(level).first(n), true, std::span(noise).first(n));
        std::vector<double> l1(n), r1(n), l2(n), r2(n), l3(n), r3(n), l4(n), r4(n);
        for (Pipe& p : single) p.run(*tables, pitch, level, l1, r1);
        // Batches of the sizes in `cut`, the pipes in order.
        const std::size_t order[] = {0, 1, 2, 3, 4};
        std::size_t taken = 0;
        for (const std::size_t size : cut) {
            const std::span<const std::size_t> which(order + taken, size);
            taken += size;
            run_side(batched, which, *tables, pitch, level, l2, r2, best_kernel());
            Pipe* p3[SIDE];
            Pipe* p4[SIDE];
            const Pair* pairs[SIDE];
            for (std::size_t k = 0; k < which.size(); ++k) {
                p3[k] = &plain[which[k]];
                p4[k] = &vector[which[k]];
                pairs[k] = &tables->pair(p3[k]->stop, p3[k]->rank, p3[k]->key);
            }
            detail::side_plain(p3, pairs, which.size(), pitch.data(), level.data(), l3.data(), r3.data(), n);
            if (best_kernel() == Kernel::avx2) {
                detail::side_avx2(p4, pairs, which.size(), pitch.data(), level.data(), l4.data(), r4.data(), n);
            }
        }
        ASSERT_EQ(l1, l2);
        ASSERT_EQ(r1, r2);
        ASSERT_EQ(l1, l3);
        ASSERT_EQ(r1, r3);
        if (best_kernel() == Kernel::avx2) {
            ASSERT_EQ(l1, l4);
            ASSERT_EQ(r1, r4);
        }
        if (block == 4) {
            for (auto* pipes : {&single, &batched, &plain, &vector}) {
                for (Pipe& p : *pipes) p.wander(1920);
            }
        }
    }
    for (std::size_t k = 0; k < start.size(); ++k) {
        EXPECT_EQ(single[k].phase, plain[k].phase);
        EXPECT_EQ(single[k].noise_seed, plain[k].noise_seed);
        EXPECT_EQ(single[k].y1, plain[k].y1);
        EXPECT_EQ(single[k].drift, plain[k].drift);
        if (best_kernel() == Kernel::avx2) {
            EXPECT_EQ(single[k].phase, vector[k].phase);
            EXPECT_EQ(single[k].env2, vector[k].env2);
            EXPECT_EQ(single[k].gain, vector[k].gain);
            EXPECT_EQ(single[k].noise_seed, vector[k].noise_seed);
            EXPECT_EQ(single[k].y2, vector[k].y2);
        }
    }
}

// Five pipes cut as the engine cuts them (4 and 1), and in the sizes that leave
// a vector batch lanes to spare (2 and 3, 3 and 2).
void expect_batches_equal_single_pipes_in_every_cut(const std::vector<Pipe>& start) {
    const std::vector<std::vector<std::size_t>> cuts = {{4, 1}, {2, 3}, {3, 2}};
    for (const std::vector<std::size_t>& cut : cuts) {
        SCOPED_TRACE(cut.front());
        expect_batches_equal_single_pipes(start, cut);
    }
}

PipeSetup quiet_setup() {
    PipeSetup quiet = plain_setup();
    quiet.detune = 1.0;
    return quiet;
}

// Four pipes of every kind: the batches give what single pipes give.
TEST(Pipes, BatchesEqualSinglePipesBitForBit) {
    const double rate = 48000.0;
    const PipeSetup setup = default_setup();
    std::vector<Pipe> start = {
        Pipe(1, 0, 60, 1, setup, rate),   // principal with chiff and breath
        Pipe(8, 0, 64, 1, setup, rate),   // reed: noise in bursts
        Pipe(9, 0, 67, 1, quiet_setup(), rate),   // no noise at all
        Pipe(18, 0, 36, 1, setup, rate),  // pedal
        Pipe(7, 2, 72, 2, setup, rate),   // mixture rank
    };
    start[3].held = false;  // releasing alongside held ones
    expect_batches_equal_single_pipes_in_every_cut(start);
}

// Takes a held pipe's envelope stages and crossfade to where one more step of
// the sample loop leaves them as they are: a pipe held long past its attack.
void bring_to_rest(Pipe& p) {
    for (;;) {
        const double env = p.env + (1.0 - p.env) * p.attack_rate;
        const double env2 = p.env2 + (env - p.env2) * p.attack_rate;
        const double blend = p.blend + (1.0 - p.blend) * p.blend_rate;
        if (env == p.env && env2 == p.env2 && blend == p.blend) return;
        p.env = env;
        p.env2 = env2;
        p.blend = blend;
    }
}

// Held pipes at rest, which the vector renderer runs without their envelope and
// crossfade steps, beside one still speaking: the same samples as single pipes.
TEST(Pipes, BatchesAtRestEqualSinglePipesBitForBit) {
    const double rate = 48000.0;
    const PipeSetup setup = default_setup();
    const std::vector<std::vector<Pipe>> cases = {
        {Pipe(1, 0, 60, 1, setup, rate), Pipe(8, 0, 64, 1, setup, rate), Pipe(9, 0, 67, 1, quiet_setup(), rate),
         Pipe(18, 0, 36, 1, setup, rate), Pipe(7, 2, 72, 2, setup, rate)},  // some noisy, a reed
        {Pipe(1, 0, 48, 0, setup, rate), Pipe(2, 0, 55, 0, setup, rate), Pipe(3, 0, 62, 0, setup, rate),
         Pipe(4, 0, 69, 0, setup, rate), Pipe(12, 0, 76, 0, setup, rate)},  // every flue noisy
    };
    for (std::vector<Pipe> start : cases) {
        for (std::size_t k = 0; k < 4; ++k) bring_to_rest(start[k]);
        expect_batches_equal_single_pipes_in_every_cut(start);
    }
}

TEST(Pipes, BatchSizesOutsideOneToFourStopTheProgram) {
    const auto tables = Tables::for_rate(8000.0);
    std::vector<Pipe> pipes(5, Pipe(1, 0, 60, 0, plain_setup(), 8000.0));
    std::vector<double> buffer(16);
    const std::size_t five[] = {0, 1, 2, 3, 4};
    EXPECT_DEATH(run_side(pipes, five, *tables, buffer, buffer, buffer, buffer, Kernel::plain), "1 to 4");
    EXPECT_DEATH(run_side(pipes, {}, *tables, buffer, buffer, buffer, buffer, Kernel::plain), "1 to 4");
    std::vector<double> short_buffer(8);
    EXPECT_DEATH(pipes[0].run(*tables, short_buffer, buffer, buffer, buffer), "shorter");
    EXPECT_DEATH(Pipe(23, 0, 60, 0, plain_setup(), 8000.0), "out of range");
    EXPECT_DEATH(Pipe(7, 4, 60, 0, plain_setup(), 8000.0), "out of range");
}

TEST(Wind, AQuietSupplyLeavesItsSlicesAndKeepsItsBeat) {
    Wind wind(48000.0);
    wind.give = 0.04;
    wind.tremulant = true;
    std::vector<double> pitch(480, -7.0), level(480, -7.0);
    wind.run(pitch, level, false, {});
    EXPECT_TRUE(std::all_of(pitch.begin(), pitch.end(), [](double v) { return v == -7.0; }));
    EXPECT_TRUE(std::all_of(level.begin(), level.end(), [](double v) { return v == -7.0; }));
    EXPECT_NEAR(wind.tremulant_phase, 480 * 5.5 / 48000.0, 1e-12);
    EXPECT_NEAR(wind.give, 0.04 * std::exp(-480 / (0.12 * 48000.0)), 1e-6);
    // Steady wind: exact ones.
    Wind steady(48000.0);
    steady.run(pitch, level, true, {});
    EXPECT_TRUE(std::all_of(pitch.begin(), pitch.end(), [](double v) { return v == 1.0; }));
}

TEST(Wind, TheTremulantSwingsThePressureAt5_5Hz) {
    const double rate = 48000.0;
    Wind wind(rate);
    wind.tremulant = true;
    wind.tremulant_depth = 0.2;
    std::vector<double> pitch(48000), level(48000);
    wind.run(pitch, level, true, {});
    const auto [low, high] = std::minmax_element(pitch.begin(), pitch.end());
    EXPECT_NEAR(1200.0 * std::log2(*high), 10.0, 1e-3);  // 0.2 x 50 cents
    EXPECT_NEAR(1200.0 * std::log2(*low), -10.0, 1e-3);
    EXPECT_NEAR(*std::max_element(level.begin(), level.end()), std::pow(1.2, 1.5), 1e-6);
    EXPECT_NEAR(*std::min_element(level.begin(), level.end()), std::pow(0.8, 1.5), 1e-6);
    int rises = 0;
    for (std::size_t i = 1; i < pitch.size(); ++i) rises += pitch[i - 1] < 1.0 && pitch[i] >= 1.0;
    EXPECT_NEAR(rises, 5.5, 0.5);
}

TEST(Wind, TheGiveLowersPitchAndLevelAndRecovers) {
    const double rate = 48000.0;
    Wind wind(rate);
    wind.give = 0.04;
    std::vector<double> pitch(5760), level(5760);  // 0.12 s
    wind.run(pitch, level, true, {});
    EXPECT_NEAR(1200.0 * std::log2(pitch[0]), -2.0, 0.01);
    EXPECT_NEAR(20.0 * std::log10(level[0]), 1.5 * 20.0 * std::log10(0.96), 0.01);
    EXPECT_NEAR(wind.give, 0.04 / std::numbers::e, 1e-4);
}

}  // namespace
}  // namespace tarnvik_core::pipe
