#include "tarnvik_core/organ/wheels.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "measure.hpp"
#include "tarnvik_core/organ/generate.hpp"
#include "tarnvik_core/organ/mixes.hpp"

namespace tarnvik_core::organ {
namespace {

TEST(Wheels, FrequenciesFollowTheGearTable) {
    EXPECT_EQ(Wheels::frequency(46), 440.0);  // A4: 20 x 88 / 64 x 16 teeth
    EXPECT_NEAR(Wheels::frequency(1), 32.692, 0.001);
    EXPECT_NEAR(Wheels::frequency(91), 5924.571, 0.001);
    // Every wheel is within two cents of equal temperament on A 440.
    for (int n = 1; n <= 91; ++n) {
        const double cents = 1200.0 * std::log2(Wheels::frequency(n) / (440.0 * std::exp2((n - 46) / 12.0)));
        EXPECT_LT(std::abs(cents), 2.0) << n;
    }
}

TEST(Wheels, WheelsNearTheNyquistFrequencyAreSilentAndTheOthersKeepTheirAngles) {
    const Wheels low(8000.0, 77), high(44100.0, 77);
    for (size_t s = 0; s < Wheels::count; ++s) {
        const bool turns = Wheels::frequency(static_cast<int>(s) + 1) < 0.45 * 8000.0;
        EXPECT_EQ(turns, s < 82) << s + 1;  // wheels 83..91 stand still at 8000 Hz
        EXPECT_GT(high.step[s], 0.0) << s + 1;
        EXPECT_EQ(low.phase[s], turns ? high.phase[s] : 0.0) << s + 1;
        EXPECT_EQ(low.step[s] == 0.0, !turns) << s + 1;
    }
    // A standing wheel gives exact silence, not a constant.
    Wheels w(8000.0, 77);
    Mixes mixes;
    mixes.target[dry_bus][90] = mixes.current[dry_bus][90] = 1.0;
    w.begin_block();
    std::vector<double> vib(256), dry(256);
    EXPECT_TRUE(generate(w, mixes, 256, BusOut{vib.data(), dry.data(), nullptr}, Kernel::plain));
}

TEST(Wheels, PhaseCarriesTheAngleAcrossBlocks) {
    Wheels w(48000.0, 5);
    const double start = w.phase[45];
    w.end_block(1024);
    EXPECT_NEAR(w.phase[45], std::fmod(start + 1024.0 * 440.0 / 48000.0, 1.0), 1e-12);
    EXPECT_GE(w.phase[45], 0.0);
    EXPECT_LT(w.phase[45], 1.0);
}

// The angles' AVX2 twin against the plain loop, bit for bit, over every piece
// length the engines use and angles just under a whole turn (where the floor
// decides).
TEST(Wheels, AnglesTurnTheSameInBothKernels) {
    if (best_kernel() != Kernel::avx2) GTEST_SKIP() << "no AVX2 on this processor";
    Wheels plain(48000.0, 3);
    plain.phase[0] = std::nextafter(1.0, 0.0);
    plain.phase[7] = 0.999999999;
    plain.phase[90] = 0.5 - 1e-17;
    Wheels twin = plain;
    for (size_t frames : {1, 17, 128, 480, 1024, 1024, 333}) {
        plain.end_block(frames);
        twin.end_block(frames, Kernel::avx2);
        for (size_t s = 0; s < Wheels::slots; ++s)
            ASSERT_EQ(std::bit_cast<uint64_t>(plain.phase[s]), std::bit_cast<uint64_t>(twin.phase[s]))
                << "slot " << s << " after " << frames;
    }
}

// One contact of key A3 (57) through each drawbar: the pitch heard is the
// drawbar's partial of 220 Hz, as the gears tune it.
TEST(Wheels, EachDrawbarLandsOnItsPartial) {
    const double partial[drawbar_count] = {0.5, 1.5, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0};
    constexpr double rate = 48000.0;
    for (size_t slot = 0; slot < drawbar_count; ++slot) {
        Wheels w(rate, 1);
        Mixes mixes;
        mixes.drawbars[upper].fill(1.0);
        mixes.contribute(upper, 57, slot, 1.0);
        mixes.current = mixes.target;
        w.begin_block();
        std::vector<double> vib(24000), dry(24000);
        generate(w, mixes, dry.size(), BusOut{vib.data(), dry.data(), nullptr}, Kernel::plain);
        const double wheel_hz = Wheels::frequency(Mixes::contact_wheel(upper, 57, slot));
        EXPECT_NEAR(measure::pitch_hz(dry, rate), wheel_hz, 0.01) << slot;
        const double cents = 1200.0 * std::log2(wheel_hz / (220.0 * partial[slot]));
        EXPECT_LT(std::abs(cents), partial[slot] == 1.5 || partial[slot] == 3.0 || partial[slot] == 6.0 ? 3.0 : 15.0)
            << slot;  // fifths are nearly just; thirds are tempered (about 14 cents sharp)
    }
}

TEST(Wheels, Avx2GenerationAgreesWithThePlainForm) {
    if (best_kernel() != Kernel::avx2) GTEST_SKIP() << "no AVX2 on this processor";
    Wheels a(48000.0, 3), b(48000.0, 3);
    Mixes ma, mb;
    ma.drawbars[upper].fill(0.8);
    ma.drawbars[lower].fill(0.5);
    ma.bus_of = {vibrato_bus, dry_bus, dry_bus};
    ma.perc = true;
    ma.click = 0.05;
    for (uint8_t key : {36, 48, 60, 67, 79, 96, 108})
        for (size_t slot = 0; slot < drawbar_count; ++slot) ma.contribute(upper, key, slot, 0.9);
    for (uint8_t key : {24, 41, 55}) ma.contribute(lower, key, 2, 1.0);
    ma.moving = true;
    mb = ma;
    a.begin_block();
    b.begin_block();
    std::vector<double> v1(1024), d1(1024), p1(1024), v2(1024), d2(1024), p2(1024);
    generate(a, ma, 1024, BusOut{v1.data(), d1.data(), p1.data()}, Kernel::plain);
    generate(b, mb, 1024, BusOut{v2.data(), d2.data(), p2.data()}, Kernel::avx2);
    EXPECT_EQ(a.sin_now, b.sin_now);  // the rotations are the same operations
    EXPECT_EQ(ma.current, mb.current);
    for (size_t f = 0; f < 1024; ++f) {
        ASSERT_NEAR(v1[f], v2[f], 1e-14) << f;  // only the order of the sums differs
        ASSERT_NEAR(d1[f], d2[f], 1e-14) << f;
        ASSERT_NEAR(p1[f], p2[f], 1e-14) << f;
    }
}

// A wheel alone on a bus has no sums to reorder: the AVX2 twin's value of
// every wheel (harmonics worked out with fewer multiplies, the fifth left out
// where it is zero) is the plain form's, bit for bit. Wheels from both
// octaves of harmonics, both kinds of group, and a pure wheel; one with a
// fifth set on a group that has none.
TEST(Wheels, Avx2WheelValuesAreThePlainOnesBitForBit) {
    if (best_kernel() != Kernel::avx2) GTEST_SKIP() << "no AVX2 on this processor";
    for (const size_t slot : {0u, 5u, 11u, 12u, 17u, 23u, 40u}) {
        for (const double fifth : {-1.0, 0.3}) {  // -1: the wheel's own
            Wheels a(48000.0, 9 + slot);
            if (fifth >= 0.0) a.fifth[slot < Wheels::impure ? slot : 0] = fifth;
            Wheels b = a;
            Mixes ma;
            ma.target[dry_bus][slot] = ma.current[dry_bus][slot] = 0.7;
            Mixes mb = ma;
            a.begin_block();
            b.begin_block();
            std::vector<double> v1(1000), d1(1000), v2(1000), d2(1000);
            generate(a, ma, 1000, BusOut{v1.data(), d1.data(), nullptr}, Kernel::plain);
            generate(b, mb, 1000, BusOut{v2.data(), d2.data(), nullptr}, Kernel::avx2);
            for (size_t f = 0; f < 1000; ++f)
                ASSERT_EQ(std::bit_cast<uint64_t>(d1[f]), std::bit_cast<uint64_t>(d2[f]))
                    << "wheel " << slot + 1 << ", fifth " << fifth << ", frame " << f;
        }
    }
}

// The 512-bit form of standing runs against the AVX2 twin, bit for bit: every
// bus sum of every frame and the wheels' rotation after the run, for each set
// of sounding buses and for runs of one pair and of many. Every slot's mix is
// set (those past the last wheel too, whose group the 512-bit form sums), and
// the default harmonics put a group with fifths beside one without.
TEST(Wheels, Avx512PairsGiveTheAvx2TwinsBits) {
    if (best_kernel() != Kernel::avx2 || !has_avx512()) GTEST_SKIP() << "no AVX-512 on this processor";
    struct Case {
        bool vibrato, dry, percussion;
        size_t frames;
    };
    const Case cases[] = {{false, true, false, 1000}, {true, true, false, 2}, {true, true, true, 1000},
                          {true, false, true, 64},    {false, true, true, 512}};
    for (const Case& c : cases) {
        Wheels a(48000.0, 21);
        Mixes ma;
        for (size_t b = 0; b < bus_count; ++b)
            for (size_t s = 0; s < Wheels::slots; ++s)
                ma.current[b][s] = ma.target[b][s] = 0.01 * static_cast<double>((s * 7 + b * 13) % 23) - 0.1;
        a.begin_block();
        Wheels b = a;
        Mixes mb = ma;
        std::vector<double> v1(c.frames), d1(c.frames), p1(c.frames), v2(c.frames), d2(c.frames), p2(c.frames);
        const auto lanes = [&c](Wheels& w, Mixes& m, BusOut out) {
            return GenerateLanes{
                .cos_now = w.cos_now.data(),
                .sin_now = w.sin_now.data(),
                .cos_step = w.cos_step.data(),
                .sin_step = w.sin_step.data(),
                .third = w.third.data(),
                .fifth = w.fifth.data(),
                .target = {m.target[0].data(), m.target[1].data(), m.target[2].data()},
                .current = {m.current[0].data(), m.current[1].data(), m.current[2].data()},
                .click = m.click,
                .moving = false,
                .vibrato = c.vibrato,
                .dry = c.dry,
                .percussion = c.percussion,
                .frames = c.frames,
                .out = out,
            };
        };
        const bool silent_a = detail::generate_avx2(lanes(a, ma, BusOut{v1.data(), d1.data(), p1.data()}));
        const bool silent_b = detail::generate_pairs_avx512(lanes(b, mb, BusOut{v2.data(), d2.data(), p2.data()}));
        EXPECT_EQ(silent_a, silent_b);
        EXPECT_EQ(a.sin_now, b.sin_now);
        EXPECT_EQ(a.cos_now, b.cos_now);
        for (size_t f = 0; f < c.frames; ++f) {
            ASSERT_EQ(std::bit_cast<uint64_t>(v1[f]), std::bit_cast<uint64_t>(v2[f])) << f;
            ASSERT_EQ(std::bit_cast<uint64_t>(d1[f]), std::bit_cast<uint64_t>(d2[f])) << f;
            ASSERT_EQ(std::bit_cast<uint64_t>(p1[f]), std::bit_cast<uint64_t>(p2[f])) << f;
        }
    }
}

}  // namespace
}  // namespace tarnvik_core::organ
