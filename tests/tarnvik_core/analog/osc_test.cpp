#include "tarnvik_core/analog/osc.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "tarnvik_core/analog/tables.hpp"
#include "tarnvik_core/fft.hpp"

namespace tarnvik_core::analog {
namespace {

constexpr double OSC_RATE = 48000.0;
constexpr int LENGTH = 48000;  // one second: 1 Hz per bin

// Runs one oscillator as the voice renderer does: naive value plus its ring slot.
std::vector<float> render(Wave wave, double frequency_hz, float width = 0.5f) {
    Osc osc;
    osc.start(0.0f);
    float ring[2 * RING] = {};
    float tri_ring[RING] = {};
    const float increment = static_cast<float>(frequency_hz / OSC_RATE);
    std::vector<float> out(LENGTH);
    int index = 0;
    for (int i = 0; i < LENGTH; ++i) {
        if (wave == Wave::Triangle) {
            out[i] = osc.tri_step(increment, tri_ring, index);
        } else {
            out[i] = osc.advance(wave, increment, width, ring, index, Gains{1.0f, 0.0f}) + ring[index];
            ring[index] = 0.0f;
        }
        index = (index + 1) & (RING - 1);
    }
    return out;
}

// A hard-synced slave at `ratio` times its master's frequency.
std::vector<float> render_synced(Wave wave, double master_hz, double ratio) {
    Osc master, slave;
    master.start(0.0f);
    slave.start(0.0f);
    float ring[2 * RING] = {};
    const float mi = static_cast<float>(master_hz / OSC_RATE);
    const float si = static_cast<float>(master_hz * ratio / OSC_RATE);
    std::vector<float> out(LENGTH);
    int index = 0;
    for (int i = 0; i < LENGTH; ++i) {
        float old = master.phase;
        float b = old + mi;
        if (b >= 1.0f) b -= 1.0f;
        master.phase = b;
        float value = b < old ? slave.step_synced(wave, si, 0.5f, ring, index, Gains{1.0f, 0.0f}, b / mi)
                              : slave.advance(wave, si, 0.5f, ring, index, Gains{1.0f, 0.0f});
        out[i] = value + ring[index];
        ring[index] = 0.0f;
        index = (index + 1) & (RING - 1);
    }
    return out;
}

// The loudest component below 16 kHz that is not a harmonic of `fundamental_hz`,
// in dB relative to the loudest harmonic (Blackman-Harris window, 1 Hz bins).
// For a plain wave that is the fundamental; a synced wave's strongest harmonic
// may be another.
double alias_db(const std::vector<float>& x, double fundamental_hz) {
    fft::ComplexTransform transform(LENGTH, fft::ComplexTransform::Direction::Forward);
    std::complex<double>* d = transform.data();
    for (int i = 0; i < LENGTH; ++i) {
        double t = 2.0 * M_PI * i / (LENGTH - 1);
        double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        d[i] = x[i] * w;
    }
    transform.run();
    auto magnitude = [&](int bin) { return std::abs(d[bin]); };
    double loudest = 0.0, worst = 0.0;
    for (int b = 20; b < 16000; ++b) {
        double harmonic = std::round(b / fundamental_hz) * fundamental_hz;
        if (std::abs(b - harmonic) <= 6.0) loudest = std::max(loudest, magnitude(b));  // the window's main lobe
        else worst = std::max(worst, magnitude(b));
    }
    return 20.0 * std::log10(worst / loudest);
}

// The figures this design reaches, with a little room: a regression shows here.
TEST(OscillatorAliasing, SawAndPulseStayUnderTheirDesignFigures) {
    struct Case { Wave wave; double hz; double limit_db; };
    const Case cases[] = {
        // Just off 1, 2, 4 and 8 kHz: at exact divisors of the rate every alias
        // would fold onto a harmonic and hide.
        {Wave::Saw, 1010.0, -110.0}, {Wave::Saw, 2010.0, -105.0}, {Wave::Saw, 4010.0, -99.0}, {Wave::Saw, 8010.0, -95.0},
        {Wave::Pulse, 1010.0, -110.0}, {Wave::Pulse, 2010.0, -105.0}, {Wave::Pulse, 4010.0, -100.0}, {Wave::Pulse, 8010.0, -95.0},
    };
    for (const Case& c : cases) {
        double db = alias_db(render(c.wave, c.hz), c.hz);
        std::printf("alias %s %5.0f Hz: %.1f dB\n", c.wave == Wave::Saw ? "saw  " : "pulse", c.hz, db);
        EXPECT_LT(db, c.limit_db) << c.hz;
    }
}

TEST(OscillatorAliasing, HardSyncedSweepStaysUnderItsDesignFigure) {
    double worst = -300.0;
    for (double ratio = 1.3; ratio < 6.0; ratio += 0.7) {
        double db = alias_db(render_synced(Wave::Saw, 441.0, ratio), 441.0);
        worst = std::max(worst, db);
    }
    std::printf("alias synced saw sweep: %.1f dB\n", worst);
    EXPECT_LT(worst, -100.0);
}

TEST(OscillatorAliasing, TheMeasurementSeesANaiveSawsAliases) {
    std::vector<float> naive(LENGTH);
    double phase = 0.0;
    for (int i = 0; i < LENGTH; ++i) {
        phase += 4010.0 / OSC_RATE;
        if (phase >= 1.0) phase -= 1.0;
        naive[i] = static_cast<float>(2.0 * phase - 1.0);
    }
    EXPECT_GT(alias_db(naive, 4010.0), -50.0);
}

TEST(Oscillator, SawWrapsEveryFourthSampleAtAQuarterIncrement) {
    Osc osc;
    osc.start(0.0f);
    float ring[2 * RING] = {};
    int wraps = 0;
    for (int i = 0; i < 16; ++i) {
        float before = osc.phase;
        osc.advance(Wave::Saw, 0.25f, 0.5f, ring, i & 63, Gains{1.0f, 0.0f});
        if (osc.phase < before) ++wraps;
    }
    EXPECT_EQ(wraps, 4);
}

TEST(Oscillator, ZeroIncrementAddsNoCorrection) {
    for (Wave wave : {Wave::Saw, Wave::Pulse, Wave::Sine}) {
        Osc osc;
        osc.start(0.3f);
        float ring[2 * RING] = {};
        for (int i = 0; i < 100; ++i) osc.advance(wave, 0.0f, 0.5f, ring, i & 63, Gains{1.0f, 1.0f});
        EXPECT_EQ(osc.phase, 0.3f);
        for (float v : ring) ASSERT_EQ(v, 0.0f);
    }
}

TEST(Oscillator, PulseCanFallRiseAndFallAgainWithinOneSample) {
    // From 0.05 by 1.1 with width 0.1: falls at 0.1, rises at the wrap, and is
    // past the width again at 0.15: three edges, corrected in that order.
    float ring[2 * RING] = {};
    float b = Osc::pulse_jumps(0.05f, 1.15f, 1.1f, 0.1f, ring, 0, Gains{1.0f, 0.0f});
    EXPECT_EQ(b, 1.15f - 1.0f);
    float expected[2 * RING] = {};
    add_blep2(expected, 0, (1.15f - 0.1f) / 1.1f, Gains{-2.0f, 0.0f});
    const float wrapped = 1.15f - 1.0f;
    add_blep2(expected, 0, wrapped / 1.1f, Gains{2.0f, 0.0f});
    add_blep2(expected, 0, (wrapped - 0.1f) / 1.1f, Gains{-2.0f, 0.0f});
    for (int i = 0; i < 2 * RING; ++i) ASSERT_FLOAT_EQ(ring[i], expected[i]) << i;
    // The right ring, weighted 0, is untouched.
    for (int i = RING; i < 2 * RING; ++i) ASSERT_EQ(ring[i], 0.0f);
}

TEST(Oscillator, SyncedSineRestartAtPhaseZeroNeedsNoCorrection) {
    Osc slave;
    slave.start(0.0f);
    float ring[2 * RING] = {};
    // The slave has just completed whole cycles when the master restarts it.
    slave.phase = 0.0f;
    float v = slave.step_synced(Wave::Sine, 0.0f, 0.5f, ring, 0, Gains{1.0f, 0.0f}, 0.5f);
    EXPECT_EQ(v, 0.0f);
    for (float r : ring) ASSERT_EQ(r, 0.0f);
}

TEST(OscillatorDeathTest, TriangleAndWavetableNeverSync) {
    Osc osc;
    float ring[2 * RING] = {};
    EXPECT_DEATH(osc.step_synced(Wave::Triangle, 0.01f, 0.5f, ring, 0, Gains{1, 0}, 0.1f), "the triangle runs through tri_step");
}

TEST(Oscillator, TriangleStartedInPhaseRunsBetweenMinusOneAndOne) {
    std::vector<float> tri = render(Wave::Triangle, 441.0);
    auto [lo, hi] = std::minmax_element(tri.begin(), tri.begin() + 480);
    // The band-limited edges land a few samples late, so the first peaks
    // overshoot slightly before the leak centres the wave.
    EXPECT_NEAR(*lo, -1.0f, 0.1f);
    EXPECT_NEAR(*hi, 1.0f, 0.1f);
    // And one started at 0 instead of its phase's value settles onto -1..1.
    Osc off;
    off.phase = 0.0f;
    off.tri = 0.0f;
    float ring[RING] = {};
    float first_max = -10.0f, late_max = -10.0f;
    const float increment = 441.0f / 48000.0f;
    for (int i = 0; i < 48000; ++i) {
        float v = off.tri_step(increment, ring, i & 63);
        if (i < 109) first_max = std::max(first_max, v);
        if (i > 40000) late_max = std::max(late_max, v);
    }
    EXPECT_NEAR(first_max, 2.0f, 0.1f);
    EXPECT_NEAR(late_max, 1.0f, 0.05f);
}

}  // namespace
}  // namespace tarnvik_core::analog
