#include "tarnvik_core/organ/speaker.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "measure.hpp"

namespace tarnvik_core::organ {
namespace {

constexpr double speaker_rate = 48000.0;

struct Stereo {
    std::vector<double> left, right;
};

Stereo play(RotarySpeaker& s, const std::vector<double>& x, size_t block = 128, Kernel kernel = best_kernel()) {
    Stereo out{std::vector<double>(x.size()), std::vector<double>(x.size())};
    for (size_t i = 0; i < x.size(); i += block) {
        const size_t n = std::min(block, x.size() - i);
        s.run(std::span<const double>(x).subspan(i, n), std::span<double>(out.left).subspan(i, n),
              std::span<double>(out.right).subspan(i, n), kernel);
    }
    return out;
}

// The level of a signal in windows of `window` samples.
std::vector<double> envelope(const std::vector<double>& x, size_t window) {
    std::vector<double> e;
    for (size_t i = 0; i + window <= x.size(); i += window)
        e.push_back(measure::rms(std::span<const double>(x).subspan(i, window)));
    return e;
}

// A rotor's speed over time, as a listener hears it: a rotor facing the left
// microphone makes the left side louder than the right, so the difference of
// the two sides' levels changes sign twice a turn. Each pair of sign changes
// gives one speed (turns a second) at the middle of its half turn.
struct Heard {
    double at_s;
    double turns_per_s;
};
std::vector<Heard> heard_speeds(const Stereo& out, size_t window) {
    const std::vector<double> l = envelope(out.left, window), r = envelope(out.right, window);
    std::vector<double> crossing;
    for (size_t i = 1; i < l.size(); ++i) {
        const double d0 = l[i - 1] - r[i - 1], d1 = l[i] - r[i];
        if ((d0 < 0.0) != (d1 < 0.0))
            crossing.push_back((static_cast<double>(i - 1) + d0 / (d0 - d1) + 0.5) * static_cast<double>(window) / speaker_rate);
    }
    std::vector<Heard> speeds;
    for (size_t i = 1; i < crossing.size(); ++i)
        speeds.push_back({(crossing[i] + crossing[i - 1]) / 2.0, 0.5 / (crossing[i] - crossing[i - 1])});
    return speeds;
}

// Fits s(t) = target + (start - target) exp(-(t - t0) / tau) to heard speeds
// and returns tau, by a scan over tau.
double fitted_tau(const std::vector<Heard>& speeds, double t0, double start, double target) {
    double best_tau = 0.0, best_error = 1e300;
    for (double tau = 0.05; tau < 4.0; tau += 0.001) {
        double error = 0.0;
        for (const Heard& h : speeds) {
            if (h.at_s < t0) continue;
            const double model = target + (start - target) * std::exp(-(h.at_s - t0) / tau);
            error += (model - h.turns_per_s) * (model - h.turns_per_s);
        }
        if (error < best_error) best_error = error, best_tau = tau;
    }
    return best_tau;
}

// Only one rotor sounds (balance), only the direct paths (walls 0), each
// microphone on its own side (width 1).
struct Rig {
    double tone_hz;
    double balance;
    size_t window;
    double fast;  // turns a second
};
constexpr Rig horn_rig{3000.0, 1.0, 96, 6.7};
constexpr Rig drum_rig{150.0, -1.0, 320, 5.7};

TEST(RotarySpeaker, StartsAtItsSpeedWithoutSpinningUp) {
    RotarySpeaker fast(RotarySpeaker::fast, 0.0, 1.0, speaker_rate, 1);
    EXPECT_EQ(fast.horn().speed, 6.7);
    EXPECT_EQ(fast.drum().speed, 5.7);
    RotarySpeaker stopped(RotarySpeaker::stopped, 0.0, 1.0, speaker_rate, 1);
    EXPECT_EQ(stopped.horn().speed, 0.0);

    // And a listener hears the speed at once.
    for (const Rig& rig : {horn_rig, drum_rig}) {
        RotarySpeaker s(RotarySpeaker::fast, rig.balance, 1.0, speaker_rate, 3);
        s.set_walls(0.0);
        const Stereo out = play(s, measure::sine(rig.tone_hz, 0.3, speaker_rate, 2 * 48000));
        const std::vector<Heard> speeds = heard_speeds(out, rig.window);
        ASSERT_GT(speeds.size(), 8u);
        double sum = 0.0;
        for (size_t i = 2; i < speeds.size(); ++i) sum += speeds[i].turns_per_s;
        EXPECT_NEAR(sum / static_cast<double>(speeds.size() - 2), rig.fast, 0.02 * rig.fast);
    }
}

// From slow to fast the horn covers 63 % of the way in 0.32 s and the drum in
// 1.5 s; back to slow in 0.45 s and 1.9 s: measured from the sound.
TEST(RotarySpeaker, RotorsReachTheirSpeedsWithTheirRampTimes) {
    struct Case {
        const Rig* rig;
        uint8_t from, to;
        double start, target, tau_s, seconds;
    };
    const Case cases[] = {
        {&horn_rig, RotarySpeaker::slow, RotarySpeaker::fast, 0.8, 6.7, 0.32, 2.5},
        {&horn_rig, RotarySpeaker::fast, RotarySpeaker::slow, 6.7, 0.8, 0.45, 2.5},
        {&drum_rig, RotarySpeaker::slow, RotarySpeaker::fast, 0.67, 5.7, 1.5, 6.0},
        {&drum_rig, RotarySpeaker::fast, RotarySpeaker::slow, 5.7, 0.67, 1.9, 8.0},
    };
    for (const Case& c : cases) {
        RotarySpeaker s(c.from, c.rig->balance, 1.0, speaker_rate, 5);
        s.set_walls(0.0);
        const size_t lead = 4800;  // the filters settle at the old speed, then the switch
        const std::vector<double> x = measure::sine(c.rig->tone_hz, 0.3, speaker_rate, lead + static_cast<size_t>(c.seconds * speaker_rate));
        Stereo out{std::vector<double>(x.size()), std::vector<double>(x.size())};
        s.run(std::span<const double>(x).first(lead), std::span<double>(out.left).first(lead),
              std::span<double>(out.right).first(lead));
        s.set_speed(c.to);
        for (size_t i = lead; i < x.size(); i += 128) {
            const size_t n = std::min<size_t>(128, x.size() - i);
            s.run(std::span<const double>(x).subspan(i, n), std::span<double>(out.left).subspan(i, n),
                  std::span<double>(out.right).subspan(i, n));
        }
        const double tau = fitted_tau(heard_speeds(out, c.rig->window), lead / speaker_rate, c.start, c.target);
        EXPECT_NEAR(tau, c.tau_s, 0.1 * c.tau_s) << c.start << " -> " << c.target;
        // The rotor's own record agrees with the exponential exactly enough.
        const double speed = c.rig == &horn_rig ? s.horn().speed : s.drum().speed;
        EXPECT_NEAR(speed, c.target + (c.start - c.target) * std::exp(-c.seconds / c.tau_s), 0.01);
    }
}

TEST(RotarySpeaker, StoppedRotorsGiveASteadyTone) {
    RotarySpeaker s(RotarySpeaker::stopped, 0.0, 1.0, speaker_rate, 9);
    const Stereo out = play(s, measure::sine(1000.0, 0.3, speaker_rate, 48000));
    const std::vector<double> e = envelope(out.left, 480);
    const auto [low, high] = std::minmax_element(e.begin() + 10, e.end());
    EXPECT_LT(*high - *low, 1e-3 * *high);
}

TEST(RotarySpeaker, WidthZeroIsMonoAndBalanceSilencesOneRotor) {
    RotarySpeaker mono(RotarySpeaker::fast, 0.0, 0.0, speaker_rate, 2);
    const Stereo m = play(mono, measure::sine(440.0, 0.3, speaker_rate, 9600));
    EXPECT_EQ(m.left, m.right);

    auto level = [](double balance, double hz) {
        RotarySpeaker s(RotarySpeaker::slow, balance, 1.0, speaker_rate, 2);
        const Stereo out = play(s, measure::sine(hz, 0.3, speaker_rate, 19200));
        return measure::rms(std::span<const double>(out.left).subspan(9600));
    };
    EXPECT_LT(level(-1.0, 4000.0), 0.01 * level(0.0, 4000.0));  // treble lives in the horn
    EXPECT_LT(level(1.0, 60.0), 0.01 * level(0.0, 60.0));       // bass in the drum
}

TEST(RotarySpeaker, WallsZeroLeavesOnlyTheDirectPaths) {
    RotarySpeaker s(RotarySpeaker::slow, 0.3, 0.5, speaker_rate, 2);
    s.set_walls(0.0);
    for (size_t p : {1u, 2u, 4u, 5u, 7u, 9u}) EXPECT_EQ(s.path(p).gain, 0.0) << p;
    for (size_t p : {0u, 3u, 6u, 8u}) EXPECT_EQ(s.path(p).gain, 1.0) << p;
    s.set_walls(2.0);
    EXPECT_DOUBLE_EQ(s.path(1).gain, 0.4);
    EXPECT_DOUBLE_EQ(s.path(2).gain, 0.28);
    EXPECT_DOUBLE_EQ(s.path(9).gain, 0.5);
    EXPECT_NEAR(s.path(4).cos, 0.5048461045998576, 1e-15);  // the opposite side
}

TEST(RotarySpeaker, TheSameSeedGivesTheSameSound) {
    const std::vector<double> x = measure::sine(700.0, 0.3, speaker_rate, 9600);
    RotarySpeaker a(RotarySpeaker::slow, 0.0, 1.0, speaker_rate, 42), b(RotarySpeaker::slow, 0.0, 1.0, speaker_rate, 42),
        c(RotarySpeaker::slow, 0.0, 1.0, speaker_rate, 43);
    const Stereo sa = play(a, x), sb = play(b, x), sc = play(c, x);
    EXPECT_EQ(sa.left, sb.left);
    EXPECT_EQ(sa.right, sb.right);
    EXPECT_NE(sa.left, sc.left);
}

// Sound, silence long enough for the lines and filters to empty, then sound:
// every way of reading the paths must give the same bits.
std::vector<double> passage() {
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> dist(-0.5, 0.5);
    std::vector<double> x(5000);
    for (double& v : x) v = dist(gen);
    x.resize(60000, 0.0);
    for (size_t i = 0; i < 3000; ++i) x.push_back(dist(gen));
    return x;
}

TEST(RotarySpeaker, AllWaysOfReadingThePathsGiveTheSameBits) {
    const std::vector<double> x = passage();
    for (double r : {44100.0, 48000.0}) {
        RotarySpeaker by_sample(RotarySpeaker::fast, 0.2, 0.7, r, 8);
        by_sample.read_sample_by_sample();
        RotarySpeaker plain(RotarySpeaker::fast, 0.2, 0.7, r, 8);
        ASSERT_TRUE(plain.reads_in_vectors());
        const Stereo a = play(by_sample, x, 100, Kernel::plain);
        const Stereo b = play(plain, x, 100, Kernel::plain);
        ASSERT_EQ(a.left, b.left) << r;
        ASSERT_EQ(a.right, b.right) << r;
        if (best_kernel() == Kernel::avx2) {
            RotarySpeaker wide(RotarySpeaker::fast, 0.2, 0.7, r, 8);
            const Stereo c = play(wide, x, 100, Kernel::avx2);
            ASSERT_EQ(a.left, c.left) << r;
            ASSERT_EQ(a.right, c.right) << r;
        }
    }
    RotarySpeaker low(RotarySpeaker::slow, 0.0, 1.0, 16000.0, 8);
    EXPECT_FALSE(low.reads_in_vectors());
}

}  // namespace
}  // namespace tarnvik_core::organ
