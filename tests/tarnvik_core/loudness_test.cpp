#include "tarnvik_core/loudness.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include <ebur128.h>
#include <gtest/gtest.h>

#include "loudness_signals.hpp"

namespace tarnvik_core::loudness {
namespace {

using signals::Stereo;

constexpr double minus_inf = -std::numeric_limits<double>::infinity();

// The outside reference: libebur128's gated loudness and its true peak.
struct Reference {
    double lufs;
    double true_peak_db;
};

Reference reference(const Stereo& s, double rate_hz) {
    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(rate_hz), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    const std::size_t n = std::min(s.left.size(), s.right.size());
    std::vector<float> interleaved(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        interleaved[2 * i] = s.left[i];
        interleaved[2 * i + 1] = s.right[i];
    }
    ebur128_add_frames_float(st, interleaved.data(), n);
    Reference r{};
    ebur128_loudness_global(st, &r.lufs);
    double peak_left = 0, peak_right = 0;
    ebur128_true_peak(st, 0, &peak_left);
    ebur128_true_peak(st, 1, &peak_right);
    r.true_peak_db = 20.0 * std::log10(std::max(peak_left, peak_right));
    ebur128_destroy(&st);
    return r;
}

struct ReferenceCase {
    std::string name;
    Stereo signal;
    // How far our true peak may lie from libebur128's, dB.
    double peak_margin_db = 0.2;
};

std::vector<ReferenceCase> reference_cases(double rate) {
    using namespace signals;
    // Tones fade in and out over 10 ms: libebur128's interpolator starts from a
    // history of zeros and reads the jump at a tone's first sample as a peak
    // of its own (up to 0.4 dB over a 10 kHz tone), where ours interpolates
    // only inside the signal.
    auto tone = [rate](double hz, double amplitude, double seconds, double phase = 0.0) {
        return faded(sine(hz, amplitude, seconds, rate, phase), 0.01, rate);
    };
    const double eighth_turn = std::numbers::pi / 4;
    std::vector<ReferenceCase> cases;
    cases.push_back({"sine 1 kHz at -20 dBFS", {tone(1000, 0.1, 2), tone(1000, 0.1, 2)}});
    cases.push_back({"sine 997 Hz full scale, left only", {tone(997, 1.0, 2), std::vector<float>(frames_of(2, rate))}});
    cases.push_back({"sine 100 Hz at -6 dBFS", {tone(100, 0.5, 2), tone(100, 0.5, 2)}});
    cases.push_back({"sine 10 kHz at -12 dBFS", {tone(10000, 0.25, 2), tone(10000, 0.25, 2)}});
    cases.push_back({"sine 40 Hz, on the high pass's slope", {tone(40, 0.7, 2), tone(40, 0.7, 2)}});
    cases.push_back({"pink noise", {pink(0.9, 3, rate, 3), pink(0.9, 3, rate, 4)}});
    cases.push_back({"quiet pink noise near the absolute gate", {pink(0.0015, 3, rate, 5), pink(0.0015, 3, rate, 6)}});
    // White noise is as strong at the top of the band as anywhere: there the
    // two interpolators differ most (ours reads up to 0.5 dB higher without
    // its skip), and our scan passes over every window whose middle samples
    // lie under 1/1.5 of the peak found so far, which on full-band noise
    // misses later peaks between samples (up to 1.2 dB lower, seen over
    // seeds). Loudness is unaffected.
    cases.push_back({"white noise", {white(0.5, 3, rate, 1), white(0.5, 3, rate, 2)}, 1.0});
    // The quiet stretches 40 dB down sit over the absolute gate but under the
    // relative one, which must drop them.
    cases.push_back({"bursts with gaps 40 dB down",
                     {bursts(440, 0.5, 0.005, 0.6, 0.9, 3, rate), bursts(440, 0.5, 0.005, 0.6, 0.9, 3, rate)}});
    cases.push_back({"bursts with silent gaps",
                     {bursts(1500, 0.3, 0.0, 0.7, 1.0, 2, rate), bursts(1500, 0.3, 0.0, 0.7, 1.0, 2, rate)}});
    cases.push_back({"bursts 12 dB down, inside the relative gate",
                     {bursts(700, 0.4, 0.1, 0.8, 0.8, 2, rate), bursts(700, 0.4, 0.1, 0.8, 0.8, 2, rate)}});
    cases.push_back({"different channels: tone left, pink noise right", {tone(440, 0.3, 2), pink(0.2, 2, rate, 7)}});
    cases.push_back({"a quarter-rate sine at 45 degrees: peaks between samples",
                     {tone(rate / 4, 1.0, 1, eighth_turn), tone(rate / 4, 0.5, 1, eighth_turn)}});
    cases.push_back({"12 kHz at 45 degrees, right channel louder",
                     {tone(12000, 0.2, 1), tone(12000, 0.9, 1, eighth_turn)}});
    return cases;
}

// Our measure against libebur128 on the same signals, at both common rates:
// true peaks within 0.2 dB except where noted. Loudness is asked to agree
// within 0.05 LU; it does to 1e-4, so a slip of 0.001 already counts.
class LoudnessReference : public ::testing::TestWithParam<double> {};

TEST_P(LoudnessReference, AgreesWithLibebur128) {
    const double rate = GetParam();
    for (const auto& c : reference_cases(rate)) {
        SCOPED_TRACE(c.name);
        const Reference ref = reference(c.signal, rate);
        ASSERT_TRUE(std::isfinite(ref.lufs));
        EXPECT_NEAR(integrated(c.signal.left, c.signal.right, rate), ref.lufs, 0.001);
        EXPECT_NEAR(true_peak_db(c.signal.left, c.signal.right), ref.true_peak_db, c.peak_margin_db);
    }
}

INSTANTIATE_TEST_SUITE_P(CommonRates, LoudnessReference, ::testing::Values(44100.0, 48000.0),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)); });

TEST(LoudnessPeer, BothFindNothingInSilenceAndShortTakes) {
    const double rate = 48000;
    const std::vector<float> silence(signals::frames_of(3, rate));
    const auto short_tone = signals::sine(1000, 0.5, 0.35, rate);
    for (const auto* x : {&silence, &short_tone}) {
        EXPECT_EQ(reference({*x, *x}, rate).lufs, minus_inf);
        EXPECT_EQ(integrated(*x, *x, rate), minus_inf);
    }
}

// Stretches 40 dB down are dropped by the relative gate just as silence is by
// the absolute one; without the gates they would pull the result down by 4 LU.
TEST(Loudness, GatesDropQuietStretches) {
    const double rate = 48000;
    const auto quiet_gaps = signals::bursts(440, 0.5, 0.005, 1.0, 1.5, 4, rate);
    const auto silent_gaps = signals::bursts(440, 0.5, 0.0, 1.0, 1.5, 4, rate);
    const auto steady = signals::sine(440, 0.5, 4, rate);
    const double gated = integrated(quiet_gaps, quiet_gaps, rate);
    EXPECT_NEAR(gated, integrated(silent_gaps, silent_gaps, rate), 0.01);
    // Only the blocks that straddle an edge of a burst count a little quieter.
    EXPECT_NEAR(gated, integrated(steady, steady, rate), 1.2);
}

TEST(TruePeak, ReadsTheAmplitudeOfSteadyTones) {
    for (const double rate : {44100.0, 48000.0}) {
        for (const double hz : {1000.0, 5000.0, 10000.0, 15000.0, 18000.0}) {
            const auto x = signals::faded(signals::sine(hz, 0.25, 0.2, rate, 0.3), 0.01, rate);
            EXPECT_NEAR(true_peak_db(x, x), 20 * std::log10(0.25), 0.05) << hz << " Hz at " << rate;
        }
    }
}

TEST(Loudness, KnownLevels) {
    struct Case {
        const char* name;
        Stereo signal;
        double lufs;
    };
    const double rate = 48000;
    using namespace signals;
    const std::vector<float> silent(frames_of(3, rate));
    const Case cases[] = {
        {"997 Hz full scale, left only", {sine(997, 1.0, 3, rate), silent}, -3.01},
        {"1 kHz at 0.1, both channels", {sine(1000, 0.1, 3, rate), sine(1000, 0.1, 3, rate)}, -20.0},
        {"1 kHz at 0.1, one channel", {silent, sine(1000, 0.1, 3, rate)}, -23.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(integrated(c.signal.left, c.signal.right, rate), c.lufs, 0.01) << c.name;
    }
}

TEST(Loudness, NothingToMeasureIsMinusInfinity) {
    const double rate = 48000;
    const std::vector<float> silence(signals::frames_of(5, rate));
    const auto short_tone = signals::sine(1000, 0.5, 0.399, rate);
    const auto tone = signals::sine(1000, 0.5, 1, rate);
    EXPECT_EQ(integrated(silence, silence, rate), minus_inf);
    EXPECT_EQ(integrated(short_tone, short_tone, rate), minus_inf);
    EXPECT_EQ(integrated({}, {}, rate), minus_inf);
    EXPECT_EQ(integrated(tone, tone, 0.0), minus_inf);
    EXPECT_EQ(integrated(tone, tone, std::nan("")), minus_inf);
    EXPECT_EQ(true_peak_db(silence, silence), minus_inf);
    EXPECT_EQ(true_peak_db({}, {}), minus_inf);
}

TEST(Loudness, ChannelsOfDifferentLengths) {
    const double rate = 48000;
    const auto tone = signals::sine(1000, 0.1, 3, rate);
    auto longer = tone;
    // A loud tail that only one channel has: loudness ignores it, the peak does not.
    const auto tail = signals::sine(1000, 0.9, 2, rate);
    longer.insert(longer.end(), tail.begin(), tail.end());

    EXPECT_EQ(integrated(tone, longer, rate), integrated(tone, tone, rate));
    EXPECT_NEAR(true_peak_db(tone, longer), 20 * std::log10(0.9), 0.01);

    const std::vector<double> l(tone.begin(), tone.end()), r(longer.begin(), longer.end());
    EXPECT_EQ(k_weighted_power(l, r, rate).size(), tone.size());
}

TEST(TruePeak, FindsPeaksBetweenSamples) {
    const double rate = 48000;
    // Samples at +-0.7071 only, but the wave between them reaches 1.
    const auto x = signals::sine(12000, 1.0, 1, rate, std::numbers::pi / 4);
    float sample_peak = 0;
    for (const float v : x) sample_peak = std::max(sample_peak, std::fabs(v));
    EXPECT_LE(sample_peak, 0.70711f);
    const std::vector<float> silent(x.size());
    EXPECT_NEAR(true_peak_db(x, silent), 0.0, 0.05);
    EXPECT_NEAR(true_peak_db(silent, x), 0.0, 0.05);
}

TEST(TruePeak, ShortChannelsCountBySamplePeak) {
    // A wave whose crests fall between samples: at 3/4 of a turn its samples 7
    // and 8 enclose a crest. Fifteen samples are measured by the samples
    // alone; from sixteen on, the interpolation sees between them.
    const double rate = 48000, start = 3 * std::numbers::pi / 4;
    const auto fifteen = signals::sine(12000, 1.0, 15 / rate, rate, start);
    const auto sixteen = signals::sine(12000, 1.0, 16 / rate, rate, start);
    ASSERT_EQ(fifteen.size(), 15u);
    EXPECT_NEAR(true_peak_db(fifteen, {}), 20 * std::log10(std::sqrt(0.5)), 1e-5);
    EXPECT_GT(true_peak_db(sixteen, {}), -1.0);
}

TEST(TruePeak, NanSamplesArePassedOver) {
    auto x = signals::sine(1000, 0.5, 0.1, 48000);
    x[100] = std::numeric_limits<float>::quiet_NaN();
    x[101] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> silent(x.size());
    EXPECT_NEAR(true_peak_db(x, silent), 20 * std::log10(0.5), 0.01);
}

// The measure written out plainly, window by window, as its definition reads.
double plain_true_peak_db(const std::vector<float>& left, const std::vector<float>& right) {
    float taps[3][16];
    for (int set = 0; set < 3; ++set) {
        const double u = 0.25 * (set + 1);
        for (int k = 0; k < 16; ++k) {
            const double x = k - 7 - u;
            taps[set][k] = static_cast<float>(std::sin(std::numbers::pi * x) / (std::numbers::pi * x) * 0.5 *
                                              (1 + std::cos(std::numbers::pi * x / 8)));
        }
    }
    auto keep = [](float peak, float v) { return std::fabs(v) > peak ? std::fabs(v) : peak; };
    float peak = 0;
    for (const auto* x : {&left, &right}) {
        for (const float v : *x) peak = keep(peak, v);
        if (x->size() < 16) continue;
        for (std::size_t s = 0; s + 16 <= x->size(); ++s) {
            const float a = std::fabs((*x)[s + 7]), b = std::fabs((*x)[s + 8]);
            const float middle = std::isnan(a) ? b : (std::isnan(b) ? a : std::max(a, b));
            if (peak > 1.5f * middle) continue;
            for (int set = 0; set < 3; ++set) {
                float y = 0;
                for (int k = 0; k < 16; ++k) y += (*x)[s + k] * taps[set][k];
                peak = keep(peak, y);
            }
        }
    }
    return peak > 0 ? 20 * std::log10(static_cast<double>(peak)) : minus_inf;
}

// The scan interpolates several windows at once and skips whole batches; it
// must find exactly what the window-by-window definition finds.
TEST(TruePeak, EqualsTheWindowByWindowDefinition) {
    signals::Noise noise(11);
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t n_left = noise.next() % 300, n_right = noise.next() % 300;
        std::vector<float> left(n_left), right(n_right);
        const int shape = trial % 5;
        for (auto* x : {&left, &right}) {
            for (float& v : *x) {
                switch (shape) {
                    case 0: v = static_cast<float>(noise.bipolar()); break;  // noise
                    case 1: v = noise.uniform() < 0.03 ? static_cast<float>(noise.bipolar()) : 0; break;  // clicks
                    case 2: v = static_cast<float>(noise.bipolar() * noise.uniform() * noise.uniform()); break;
                    case 3: v = noise.uniform() < 0.5 ? 1.0f : -1.0f; break;  // square-ish
                    default: {  // noise with holes that are not numbers, in some trials infinities too
                        const double u = noise.uniform();
                        v = u < 0.05                   ? std::numeric_limits<float>::quiet_NaN()
                            : u < 0.06 && trial % 2 == 0 ? std::numeric_limits<float>::infinity()
                                                         : static_cast<float>(noise.bipolar());
                    }
                }
            }
        }
        ASSERT_EQ(true_peak_db(left, right), plain_true_peak_db(left, right)) << "trial " << trial;
    }
}

// Both figures measured together, and the scan that reads only the runs of
// samples near a peak again, against the separate measures and the
// window-by-window definition: long enough for many runs, channels of
// different lengths, magnitudes past the runs' bounds (over 2^8, under 2^-24),
// and samples that are not numbers.
TEST(Measure, GivesTheSeparateFiguresBitForBit) {
    signals::Noise noise(23);
    constexpr double rates[] = {48000.0, 44100.0, 8000.0, 3.0};
    for (int trial = 0; trial < 64; ++trial) {
        const double rate = rates[trial % 4];
        const std::size_t n_left = 1 + noise.next() % 6000;
        const std::size_t n_right = trial % 3 == 0 ? n_left : 1 + noise.next() % 6000;
        std::vector<float> left(n_left), right(n_right);
        const int shape = trial / 4 % 8;
        for (auto* x : {&left, &right}) {
            for (std::size_t i = 0; i < x->size(); ++i) {
                const double u = noise.uniform();
                float& v = (*x)[i];
                switch (shape) {
                    case 0: v = static_cast<float>(noise.bipolar()); break;
                    case 1: v = u < 0.01 ? static_cast<float>(noise.bipolar()) : 0.0f; break;  // clicks
                    case 2: v = static_cast<float>(noise.bipolar() * u * u); break;
                    case 3: v = static_cast<float>(0.5 * std::sin(0.7 * static_cast<double>(i))); break;
                    case 4: v = static_cast<float>(1000.0 * noise.bipolar()); break;  // over the bounds
                    case 5: v = static_cast<float>(1e-9 * noise.bipolar() * (u < 0.001 ? 1e3 : 1.0)); break;
                    case 6:  // NaN in pairs, whose windows' bars are NaN
                        v = u < 0.002 || (i > 0 && u < 0.5 && std::isnan((*x)[i - 1]))
                                ? std::numeric_limits<float>::quiet_NaN()
                                : static_cast<float>(noise.bipolar());
                        break;
                    default:
                        v = u < 0.001   ? std::numeric_limits<float>::infinity()
                            : u < 0.002 ? -std::numeric_limits<float>::infinity()
                                        : static_cast<float>(noise.bipolar() * 0.3);
                }
            }
        }
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << n_left << " and " << n_right << " samples at "
                                        << rate << " Hz");
        const Levels both = measure(left, right, rate);
        ASSERT_EQ(both.lufs, integrated(left, right, rate));
        ASSERT_EQ(both.true_peak_db, true_peak_db(left, right));
        ASSERT_EQ(both.true_peak_db, plain_true_peak_db(left, right));
    }
}

// The scan judges each group of windows by a bound kept while the filter
// runs, and passes a group over when the peak passes its bound: at lengths
// around whole groups (windows come 32 to a group, a window is 16 samples),
// the signals where a bound could be wrong must give the definition's figure.
TEST(Measure, EdgeSignalsAtGroupEdgesGiveTheDefinitionsFigure) {
    struct Case {
        const char* name;
        float (*sample)(std::size_t i, std::size_t n);
    };
    const Case cases[] = {
        {"silence", [](std::size_t, std::size_t) { return 0.0f; }},
        {"full scale", [](std::size_t i, std::size_t) { return i % 3 == 0 ? -1.0f : 1.0f; }},
        {"denormals", [](std::size_t i, std::size_t) { return (i % 2 == 0 ? 1.0f : -1.0f) * 1e-40f * float(i % 7); }},
        // Quiet, then louder towards the end: the groups the scan must read lie last.
        {"rising", [](std::size_t i, std::size_t n) { return float(std::sin(0.9 * double(i)) * double(i) / double(n)); }},
        // A burst at the highest frequency ending in sample 103, the first
        // middle sample of a group whose other samples are silent: the
        // window between them rings over the burst's samples.
        {"burst end", [](std::size_t i, std::size_t) { return i > 103 ? 0.0f : (i % 2 == 0 ? 0.9f : -0.9f); }},
        // One crest in the last sample a group's bound covers.
        {"late crest",
         [](std::size_t i, std::size_t n) { return i + 9 == n ? 0.9f : float(0.01 * std::sin(0.3 * double(i))); }},
    };
    for (const Case& c : cases) {
        for (const std::size_t n : {15u, 16u, 47u, 48u, 71u, 72u, 73u, 520u, 4799u, 4800u, 9633u}) {
            std::vector<float> left(n), right(n + 32 * (n % 3));
            for (std::size_t i = 0; i < left.size(); ++i) left[i] = c.sample(i, left.size());
            // The right channel the louder, so that its scan decides the figure.
            for (std::size_t i = 0; i < right.size(); ++i) right[i] = 1.25f * c.sample(i, right.size());
            SCOPED_TRACE(testing::Message() << c.name << ", " << n << " and " << right.size() << " samples");
            const Levels both = measure(left, right, 48000.0);
            EXPECT_EQ(both.true_peak_db, plain_true_peak_db(left, right));
            EXPECT_EQ(true_peak_db(left, right), plain_true_peak_db(left, right));
            EXPECT_EQ(both.lufs, integrated(left, right, 48000.0));
        }
    }
}

// The filter's run over many frames, both channels side by side, against its
// frame-by-frame power, over runs of plain and interleaved samples.
TEST(KWeighting, RunsGiveTheFrameByFramePowersBitForBit) {
    signals::Noise noise(31);
    std::vector<float> stereo(2 * 3000);
    for (std::size_t i = 0; i < stereo.size(); ++i) {
        stereo[i] = i % 500 < 20 ? 0.0f : static_cast<float>(noise.bipolar() * (i % 7 == 0 ? 1e-30 : 1.0));
    }
    for (const double rate : {44100.0, 8000.0}) {
        KFilter frame_by_frame(rate), in_runs(rate);
        double expected = 0.0, sum = 0.0;
        for (std::size_t at = 0, run = 1; at < 3000; at += run, run = 1 + noise.next() % 700) {
            run = std::min<std::size_t>(run, 3000 - at);
            for (std::size_t j = at; j < at + run; ++j) expected += frame_by_frame.power(stereo[2 * j], stereo[2 * j + 1]);
            sum = in_runs.sum_power(&stereo[2 * at], &stereo[2 * at + 1], 2, run, sum);
            ASSERT_EQ(sum, expected) << "frames " << at << " to " << at + run << " at " << rate;
        }
    }
}

// A sound too long to hold is measured in pieces, the true peak over two or
// three passes: the figures are the whole sound's, bit for bit, however the
// pieces fall, and whether or not the left channel's interpolation rises over
// its sample peak (which takes the third pass).
TEST(InPieces, GiveTheWholeSoundsFiguresBitForBit) {
    constexpr double RATE = 8000.0;
    signals::Noise noise(5);
    int third_passes = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const std::size_t n = 3000 + noise.next() % 3000;
        Stereo s{std::vector<float>(n), std::vector<float>(n)};
        const int shape = trial % 4;
        for (std::size_t i = 0; i < n; ++i) {
            switch (shape) {
                case 0: s.left[i] = static_cast<float>(noise.bipolar()); break;
                case 1: s.left[i] = noise.uniform() < 0.03 ? static_cast<float>(noise.bipolar()) : 0.0f; break;
                case 2: s.left[i] = i % 2 == 0 ? 0.9f : -0.9f; break;  // the Nyquist tone: peaks between samples
                default: s.left[i] = static_cast<float>(0.5 * std::sin(0.7 * static_cast<double>(i))); break;
            }
            s.right[i] = static_cast<float>(noise.bipolar() * (trial % 3 == 0 ? 1.0 : 0.2));
        }
        std::vector<float> stereo(2 * n);
        for (std::size_t i = 0; i < n; ++i) {
            stereo[2 * i] = s.left[i];
            stereo[2 * i + 1] = s.right[i];
        }
        // Pieces of 1 to 700 frames, drawn afresh for every pass.
        const auto each_piece = [&](auto&& take) {
            for (std::size_t at = 0; at < n;) {
                const std::size_t frames = std::min<std::size_t>(1 + noise.next() % 700, n - at);
                take(std::span<const float>(stereo).subspan(2 * at, 2 * frames));
                at += frames;
            }
        };
        Integrator integrator(RATE);
        TruePeakPasses peaks;
        each_piece([&](std::span<const float> piece) {
            integrator.add_interleaved(piece);
            peaks.add(piece);
        });
        int passes = 1;
        while (peaks.another()) {
            ++passes;
            each_piece([&](std::span<const float> piece) { peaks.add(piece); });
        }
        ASSERT_TRUE(passes == 2 || passes == 3) << passes;
        third_passes += passes == 3;
        ASSERT_EQ(integrator.lufs(), integrated(s.left, s.right, RATE)) << "trial " << trial;
        ASSERT_EQ(peaks.db(), true_peak_db(s.left, s.right)) << "trial " << trial;
    }
    EXPECT_GT(third_passes, 0);
    EXPECT_LT(third_passes, 60);

    // Nothing handed over at all reads as nothing to measure.
    TruePeakPasses none;
    while (none.another()) {
    }
    EXPECT_EQ(none.db(), minus_inf);
    EXPECT_EQ(Integrator(RATE).lufs(), minus_inf);
}

TEST(KWeightedPower, MatchesTheIntegratedLoudnessOfASteadyTone) {
    const double rate = 44100;
    const auto tone = signals::sine(1000, 0.1, 3, rate);
    const std::vector<double> x(tone.begin(), tone.end());
    const auto powers = k_weighted_power(x, x, rate);
    ASSERT_EQ(powers.size(), x.size());
    double sum = 0;
    for (std::size_t i = powers.size() / 2; i < powers.size(); ++i) sum += powers[i];
    const double mean = sum / static_cast<double>(powers.size() - powers.size() / 2);
    EXPECT_NEAR(-0.691 + 10 * std::log10(mean), integrated(tone, tone, rate), 0.01);
    EXPECT_NEAR(-0.691 + 10 * std::log10(mean), -20.0, 0.01);
}

}  // namespace
}  // namespace tarnvik_core::loudness
