#include "tarnvik_core/limiter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include "loudness_signals.hpp"

namespace tarnvik_core::loudness {
namespace {

using signals::Noise;

constexpr double rate = 48000;

// Runs a whole signal through in blocks of `block` frames at a constant gain.
std::vector<float> run(Limiter& limiter, std::vector<float> x, std::size_t block = 128, float gain = 1.0f) {
    std::vector<float> right = x;
    for (std::size_t i = 0; i < x.size(); i += block) {
        const std::size_t n = std::min(block, x.size() - i);
        limiter.process(std::span(x).subspan(i, n), std::span(right).subspan(i, n), gain, gain);
    }
    return x;
}

float peak_of(const std::vector<float>& x) {
    float peak = 0;
    for (const float v : x) peak = std::max(peak, std::fabs(v));
    return peak;
}

TEST(Limiter, LookaheadIsFiveMilliseconds) {
    EXPECT_EQ(Limiter::with_ceiling(44100, 0.9f).lookahead_frames(), 220u);
    EXPECT_EQ(Limiter::with_ceiling(48000, 0.9f).lookahead_frames(), 240u);
    EXPECT_EQ(Limiter::live(96000).lookahead_frames(), 480u);
    EXPECT_EQ(Limiter::with_ceiling(100, 0.9f).lookahead_frames(), 1u);
    EXPECT_EQ(Limiter::live(48000).ceiling(), 0.891f);
}

TEST(Limiter, SilenceStaysSilence) {
    for (auto limiter : {Limiter::with_ceiling(rate, 0.891f), Limiter::live(rate)}) {
        std::vector<float> left(1000, 0.0f), right(1000, 0.0f);
        EXPECT_EQ(limiter.process(left, right, 1.0f, 1.0f), 1.0f);
        EXPECT_EQ(peak_of(left), 0.0f);
        EXPECT_EQ(peak_of(right), 0.0f);
        EXPECT_EQ(limiter.target(), 1.0f);
    }
}

TEST(Limiter, EmptyBlockChangesNothing) {
    Limiter used = Limiter::with_ceiling(rate, 0.5f);
    Limiter fresh = Limiter::with_ceiling(rate, 0.5f);
    std::vector<float> none;
    EXPECT_EQ(used.process(none, none, 0.0f, 7.0f), 1.0f);
    const auto x = signals::sine(1000, 0.9, 0.1, rate);
    EXPECT_EQ(run(used, x), run(fresh, x));
}

// Under the ceiling the limiter is a delay of L frames times the caller's ramp.
TEST(Limiter, UnderTheCeilingItIsADelayTimesTheRamp) {
    Limiter limiter = Limiter::live(rate);
    const std::size_t lookahead = limiter.lookahead_frames();
    const auto x = signals::white(0.8, 0.05, rate, 3);
    // The first 100 frames ramp up from 0 to 1 (frame j times j / 100), the rest
    // pass at 1.
    std::vector<float> left = x, right = signals::scaled(x, -0.5);
    const std::size_t ramp = 100;
    limiter.process(std::span(left).first(ramp), std::span(right).first(ramp), 0.0f, 1.0f);
    limiter.process(std::span(left).subspan(ramp), std::span(right).subspan(ramp), 1.0f, 1.0f);
    for (std::size_t j = 0; j + lookahead < x.size(); ++j) {
        const float gain = j < ramp ? static_cast<float>(j) * (1.0f / static_cast<float>(ramp)) : 1.0f;
        ASSERT_EQ(left[j + lookahead], x[j] * gain) << j;
        ASSERT_EQ(right[j + lookahead], static_cast<float>(x[j] * -0.5) * gain) << j;
    }
    for (std::size_t j = 0; j < lookahead; ++j) ASSERT_EQ(left[j], 0.0f);
}

// One full-scale frame over a quiet bed: the gain slides down linearly over the
// L frames before it leaves, it leaves exactly at the ceiling, then the gain
// comes back with the 200 ms release.
TEST(Limiter, OneLoudFrameLeavesAtTheCeiling) {
    Limiter limiter = Limiter::with_ceiling(rate, 0.891f);
    const std::size_t lookahead = limiter.lookahead_frames(), at = 1000;
    const float bed = 0.01f;
    std::vector<float> x(at + 20000, bed);
    x[at] = 1.0f;
    const auto y = run(limiter, x);

    EXPECT_EQ(y[at + lookahead], 0.891f);
    const double reduction = 1.0 - 0.891f;
    for (std::size_t k = 0; k < lookahead; ++k) {
        const double gain = 1.0 - static_cast<double>(k + 1) * reduction / static_cast<double>(lookahead);
        ASSERT_NEAR(y[at + k] / bed, gain, 1e-5) << k;
    }
    EXPECT_GT(y[at + lookahead + 1], 0.891f * bed);
    // 200 ms later about 1/e of the reduction is left (the mean over L frames
    // lags by L/2).
    const double left_over = 1.0 - y[at + lookahead + 9600] / bed;
    EXPECT_NEAR(left_over / reduction, std::exp(-(9600.0 - lookahead / 2.0) / 9600.0), 0.01);
}

TEST(Limiter, InfiniteAndNanSamplesLeaveAsZero) {
    Limiter limiter = Limiter::with_ceiling(rate, 0.891f);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> x(600, 0.5f);
    x[10] = nan;
    x[11] = inf;
    x[12] = -inf;
    const auto y = run(limiter, x);
    const std::size_t lookahead = limiter.lookahead_frames();
    EXPECT_EQ(y[lookahead + 9], 0.5f);
    EXPECT_EQ(y[lookahead + 10], 0.0f);
    EXPECT_EQ(y[lookahead + 11], 0.0f);
    EXPECT_EQ(y[lookahead + 12], 0.0f);
    EXPECT_EQ(y[lookahead + 13], 0.5f);
    EXPECT_EQ(limiter.target(), 1.0f);

    // A finite sample times a gain that overflows counts as infinite, too.
    Limiter ramped = Limiter::with_ceiling(rate, 0.891f);
    std::vector<float> big(600, 3e38f), right = big;
    ramped.process(big, right, 10.0f, 10.0f);
    EXPECT_EQ(ramped.target(), 1.0f);
}

TEST(Limiter, DenormalsAreFlushedAndTheCallersModeComesBack) {
    // The mode bits only; the low six bits are sticky exception flags.
    auto mode = [] { return _mm_getcsr() & ~0x3Fu; };
    const unsigned before = mode();
    Limiter limiter = Limiter::with_ceiling(rate, 0.891f);
    std::vector<float> x(300, std::numeric_limits<float>::denorm_min() * 1000), right = x;
    limiter.process(x, right, 1.0f, 1.0f);
    EXPECT_EQ(x[limiter.lookahead_frames() + 1], 0.0f);
    EXPECT_EQ(mode(), before);
}

// One call over a whole stream runs every frame through the full steps; calls
// of random sizes also start at rest, where a plain delay stands in for them.
// Both must give the same samples, on sound that is always over the ceiling
// and on sound that rests between loud bursts.
TEST(Limiter, BlockSizesDoNotChangeTheSamples) {
    const auto loud = signals::scaled(signals::pink(1.0, 1.0, rate, 9), 3.0);
    // Two loud bursts, then quiet: the live form comes back to rest after about
    // a second (the plain form's release never quite reaches 1).
    const auto bursts = [] {
        auto x = signals::pink(0.3, 3.0, rate, 10);
        for (const std::size_t at : {10000, 30000}) {
            for (std::size_t i = at; i < at + 200; ++i) x[i] *= 8.0f;
        }
        return x;
    }();
    for (const auto* x : {&loud, &bursts}) {
        for (auto make : {+[] { return Limiter::with_ceiling(rate, 0.7f); }, +[] { return Limiter::live(rate); }}) {
            Limiter whole = make();
            const auto expected = run(whole, *x, x->size());
            Noise noise(5);
            Limiter pieces = make();
            std::vector<float> left = *x, right = *x;
            for (std::size_t i = 0; i < x->size();) {
                const std::size_t n = std::min<std::size_t>(noise.next() % 700, x->size() - i);
                pieces.process(std::span(left).subspan(i, n), std::span(right).subspan(i, n), 1.0f, 1.0f);
                i += n;
            }
            ASSERT_EQ(left, expected);
        }
    }
}

TEST(LimiterDeathTest, RightChannelShorterThanLeftEndsTheProgram) {
    Limiter limiter = Limiter::with_ceiling(rate, 0.891f);
    std::vector<float> left(10), right(9);
    EXPECT_DEATH(limiter.process(left, right, 1.0f, 1.0f), "right channel is shorter");
}

// The live form eases a steadily hot signal down with its automatic gain, and
// after the signal drops climbs back linearly at 5 dB per second to -2 dB, then
// releases with the 200 ms time constant.
TEST(Limiter, LiveFormSettlesAndRecovers) {
    Limiter limiter = Limiter::live(rate);
    const double over = 2.0 * 0.891;  // 6 dB over the ceiling
    auto hot = signals::sine(440, over, 3.0, rate);
    run(limiter, hot);
    EXPECT_NEAR(limiter.auto_db(), -6.0, 0.3);
    EXPECT_NEAR(20 * std::log10(limiter.target()), -6.0, 0.3);

    // After the drop, the gain in dB at a few moments.
    const auto quiet = signals::sine(440, over / 10, 3.0, rate, 2 * std::numbers::pi * 440 * 3.0);
    std::vector<float> left = quiet, right = quiet;
    std::vector<double> gain_db;  // one per 10 ms
    for (std::size_t i = 0; i < left.size(); i += 480) {
        const float g = limiter.process(std::span(left).subspan(i, 480), std::span(right).subspan(i, 480), 1, 1);
        gain_db.push_back(20 * std::log10(g));
    }
    EXPECT_NEAR(gain_db[40], -4.0, 0.3);  // 0.4 s: halfway up the linear climb
    EXPECT_NEAR(gain_db[80], -2.0, 0.3);  // 0.8 s
    EXPECT_LT(gain_db[150], -0.01);       // 1.5 s: still releasing
    EXPECT_EQ(gain_db[200], 0.0);         // 2.0 s: back at rest
    EXPECT_EQ(limiter.auto_db(), 0.0f);
    EXPECT_EQ(limiter.target(), 1.0f);
}

// What no input may do: leave the limiter over its ceiling. Full-scale square
// waves, lone spikes, jumps from silence to full scale and back, long random
// loud signals, with steady and moving volumes, plain and live.
TEST(Limiter, NothingLeavesOverTheCeiling) {
    struct Case {
        std::string name;
        std::vector<float> left, right;
    };
    Noise noise(17);
    std::vector<Case> cases;
    {
        std::vector<float> square(rate);
        for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 37) % 2 ? 1.0f : -1.0f;
        std::vector<float> fast(square.size());
        for (std::size_t i = 0; i < fast.size(); ++i) fast[i] = i % 2 ? 1.0f : -1.0f;
        cases.push_back({"full-scale squares", square, fast});
    }
    {
        std::vector<float> spikes(rate, 0.0f), others(rate, 0.0f);
        for (std::size_t i = 0; i < spikes.size(); i += 1 + noise.next() % 500) spikes[i] = 4.0f * static_cast<float>(noise.bipolar());
        for (std::size_t i = 0; i < others.size(); i += 1 + noise.next() % 50) others[i] = 100.0f;
        cases.push_back({"lone spikes", spikes, others});
    }
    {
        std::vector<float> jumps(rate, 0.0f);
        for (std::size_t i = 0; i < jumps.size(); ++i) jumps[i] = (i / 2400) % 2 ? 1.0f : 0.0f;
        std::vector<float> rising(jumps.size());
        for (std::size_t i = 0; i < rising.size(); ++i) rising[i] = static_cast<float>(i % 4800) / 480.0f;
        cases.push_back({"silence to full scale and back", jumps, rising});
    }
    {
        std::vector<float> left(rate * 2), right(rate * 2);
        double level = 1.0;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (i % 997 == 0) level = std::pow(10.0, 2.0 * noise.uniform());  // up to 40 dB over
            left[i] = static_cast<float>(level * noise.bipolar());
            right[i] = static_cast<float>(level * noise.bipolar() * noise.uniform());
        }
        cases.push_back({"random loud noise", left, right});
    }
    for (const auto& c : cases) {
        for (const float ceiling : {0.891f, 1.0f, 0.3f, 0.05f}) {
            for (const bool live : {false, true}) {
                if (live && ceiling != 0.891f) continue;
                Limiter limiter = live ? Limiter::live(rate) : Limiter::with_ceiling(rate, ceiling);
                std::vector<float> left = c.left, right = c.right;
                Noise blocks(23);
                float gain = 1.0f;
                for (std::size_t i = 0; i < left.size();) {
                    const std::size_t n = std::min<std::size_t>(1 + blocks.next() % 1024, left.size() - i);
                    // A volume moving by leaps between blocks, up to 20 dB up.
                    const float next = static_cast<float>(std::pow(10.0, blocks.uniform()));
                    limiter.process(std::span(left).subspan(i, n), std::span(right).subspan(i, n), gain, next);
                    gain = next;
                    i += n;
                }
                EXPECT_LE(std::max(peak_of(left), peak_of(right)), ceiling)
                    << c.name << ", ceiling " << ceiling << (live ? ", live" : "");
            }
        }
    }
}

// The output is bounded to the ceiling at the very end, which only trims
// rounding: the gain itself must already hold every frame, within two float
// steps. One frame per call, so that each call returns that frame's gain.
TEST(Limiter, TheGainAloneHoldsTheCeiling) {
    Noise noise(29);
    // Spikes up to 30 dB over the ceiling at random distances, some closer than
    // the look-ahead, some farther, over quiet noise.
    std::vector<float> x(static_cast<std::size_t>(rate));
    for (float& v : x) v = static_cast<float>(0.01 * noise.bipolar());
    for (std::size_t i = 0; i < x.size(); i += 1 + noise.next() % 600) {
        x[i] = static_cast<float>(std::pow(10.0, 1.5 * noise.uniform()) * (noise.uniform() < 0.5 ? -1 : 1));
    }
    for (const bool live : {false, true}) {
        Limiter limiter = live ? Limiter::live(rate) : Limiter::with_ceiling(rate, 0.5f);
        const std::size_t lookahead = limiter.lookahead_frames();
        for (std::size_t j = 0; j < x.size(); ++j) {
            float l = x[j], r = -x[j];
            const float gain = limiter.process({&l, 1}, {&r, 1}, 1.0f, 1.0f);
            if (j < lookahead) continue;
            const double leaving = std::fabs(x[j - lookahead]) * static_cast<double>(gain);
            ASSERT_LE(leaving, limiter.ceiling() * (1.0 + 0x1.0p-22)) << j << (live ? " live" : "");
        }
    }
}

}  // namespace
}  // namespace tarnvik_core::loudness
