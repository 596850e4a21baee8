#include "tarnvik_core/eq.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include "loudness_signals.hpp"

namespace tarnvik_core::eq {
namespace {

namespace signals = loudness::signals;
using Gains = std::array<double, BAND_COUNT>;

params::Params with_sliders(const Gains& gains) {
    params::Params p;
    for (std::size_t j = 0; j < BAND_COUNT; ++j) {
        EXPECT_TRUE(p.set(BANDS[j].param, gains[j]).has_value());
    }
    return p;
}

// The largest distance, dB, between the chain's response and the sliders at
// the check frequencies.
double worst_miss_db(const Eq& eq, const Gains& gains, double rate) {
    double worst = 0;
    for (std::size_t j = 0; j < BAND_COUNT; ++j) {
        const double hz = std::min(CHECK_HZ[j], 0.45 * rate);
        worst = std::max(worst, std::fabs(response_db(eq.sections(), hz, rate) - gains[j]));
    }
    return worst;
}

TEST(Eq, FlatSettingsBuildNothing) {
    EXPECT_FALSE(Eq::from_params(params::Params{}, 48000).has_value());
    const Gains nearly_flat = {1e-7, -9e-7, 0, 0, 5e-7, 0, 0, -1e-7};
    EXPECT_FALSE(Eq::with_gains(nearly_flat, 48000).has_value());
    const Gains one_small = {0, 0, 0, 2e-6, 0, 0, 0, 0};
    EXPECT_TRUE(Eq::with_gains(one_small, 48000).has_value());
}

// One slider at +6 dB: its own filter must rise above 6 dB and its neighbours
// dip, so that the whole chain reads +6 at 500 Hz and 0 at the other checks.
TEST(Eq, OneBandLandsOnItsSliderAndLeavesTheOthersFlat) {
    const Gains gains = {0, 0, 0, 6, 0, 0, 0, 0};
    const auto eq = Eq::from_params(with_sliders(gains), 48000);
    ASSERT_TRUE(eq.has_value());
    EXPECT_LT(worst_miss_db(*eq, gains, 48000), 0.01);
    EXPECT_EQ(eq->sections().size(), 8u);

    const auto working = corrected_gains(gains, 48000);
    EXPECT_NEAR(working[3], 7.9, 0.05);
    EXPECT_NEAR(working[2], -2.75, 0.05);
    EXPECT_NEAR(working[4], -2.75, 0.05);
}

// Sliders as players set them, at the rates the instrument runs at.
TEST(Eq, ChainLandsOnEverySlider) {
    const Gains settings[] = {
        {3, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, -6},
        {-3, -2, -1, 0, 1, 2, 3, 4},
        {6, 4, 0, -2, -2, 0, 3, 6},
        {0, -6, 0, 0, 5, 0, 0, 0},
        {12, 12, 12, 12, 12, 12, 12, 12},
        {-12, -12, -12, -12, -12, -12, -12, -12},
    };
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        for (const Gains& gains : settings) {
            const auto eq = Eq::with_gains(gains, rate);
            ASSERT_TRUE(eq.has_value());
            EXPECT_LT(worst_miss_db(*eq, gains, rate), 0.01) << "at " << rate << " Hz, first slider " << gains[0];
        }
    }
}

TEST(Eq, SlidersAreLimitedTo12dBAndWorkingGainsTo24dB) {
    params::Params over;
    const std::size_t row = *params::Params::index("eq_1k");
    over.values[row] = 20.0;  // past the row's range, as only a corrupt set could hold
    params::Params at_limit;
    ASSERT_TRUE(at_limit.set("eq_1k", 12.0).has_value());
    const auto a = Eq::from_params(over, 48000);
    const auto b = Eq::from_params(at_limit, 48000);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->sections().size(), b->sections().size());
    for (std::size_t i = 0; i < a->sections().size(); ++i) EXPECT_EQ(a->sections()[i].b0, b->sections()[i].b0);

    // Neighbours pulling hard against each other drive the correction to its bounds.
    const Gains zigzag = {12, -12, 12, -12, 12, -12, 12, -12};
    for (const double w : corrected_gains(zigzag, 48000)) {
        EXPECT_LE(std::fabs(w), 24.0);
    }
}

TEST(Eq, NoFilterSitsAbove045TimesTheRate) {
    const double rate = 8000;
    // A peak's gain at its centre is its own gain; a shelf is half way at its corner.
    EXPECT_NEAR(Section::design(6, 6.0, rate).response_db(3600, rate), 6.0, 1e-9);
    EXPECT_NEAR(Section::design(5, 6.0, rate).response_db(2000, rate), 6.0, 1e-9);
    EXPECT_NEAR(Section::design(7, 6.0, rate).response_db(3600, rate), 3.0, 1e-9);
    const Gains gains = {0, 0, 0, 0, 0, 0, 4, 2};
    const auto eq = Eq::with_gains(gains, rate);
    ASSERT_TRUE(eq.has_value());
    // Both top bands are checked at 3600 Hz; the chain can only meet one of them.
    EXPECT_TRUE(std::isfinite(response_db(eq->sections(), 3600, rate)));
}

TEST(Eq, ZeroGainPassesUnchanged) {
    for (std::size_t band = 0; band < BAND_COUNT; ++band) {
        const Section s = Section::design(band, 0.0, 48000);
        EXPECT_NEAR(s.response_db(100, 48000), 0.0, 1e-12);
        EXPECT_NEAR(s.response_db(10000, 48000), 0.0, 1e-12);
    }
}

double rms(std::span<const float> x) {
    double sum = 0;
    for (const float v : x) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

// The filtering itself gives the response the design computed.
TEST(Eq, FilteringMatchesTheDesignedResponse) {
    const double rate = 48000;
    const Gains gains = {4, -3, 0, 6, 0, -5, 2, -4};
    auto eq = Eq::with_gains(gains, rate);
    ASSERT_TRUE(eq.has_value());
    for (const double hz : {40.0, 125.0, 500.0, 2000.0, 4000.0, 12000.0, 777.0}) {
        auto tone = signals::sine(hz, 0.1, 2.0, rate);
        auto right = tone;
        eq->process(tone, right);
        // Measure over the second half, a whole number of periods long.
        const std::size_t period_frames = static_cast<std::size_t>(std::llround(rate / hz));
        const std::size_t periods = (tone.size() / 2) / period_frames;
        const std::size_t n = std::max<std::size_t>(1, periods) * period_frames;
        const std::span<const float> tail(tone.data() + tone.size() - n, n);
        const auto reference = signals::sine(hz, 0.1, 2.0, rate);
        const std::span<const float> ref_tail(reference.data() + reference.size() - n, n);
        const double measured = 20 * std::log10(rms(tail) / rms(ref_tail));
        EXPECT_NEAR(measured, response_db(eq->sections(), hz, rate), 0.02) << hz << " Hz";
        EXPECT_EQ(tone, right);
    }
}

TEST(Eq, SilenceCostsNothingAndStaysExactlyZero) {
    auto eq = Eq::with_gains(Gains{5, 0, -3, 0, 0, 2, 0, 8}, 48000);
    ASSERT_TRUE(eq.has_value());
    std::vector<float> left(512, 0.0f), right(512, -0.0f);
    eq->process(left, right);
    for (std::size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(left[i], 0.0f);
        ASSERT_TRUE(std::signbit(right[i]));  // untouched, not rewritten
    }
    EXPECT_TRUE(eq->at_rest());
}

TEST(Eq, ChannelsAreIndependent) {
    auto eq = Eq::with_gains(Gains{5, 0, -3, 0, 0, 2, 0, 8}, 48000);
    auto twin = eq;
    ASSERT_TRUE(eq.has_value());
    auto tone = signals::sine(300, 0.5, 0.1, 48000);
    std::vector<float> silent(tone.size(), 0.0f);
    eq->process(tone, silent);
    for (const float v : silent) ASSERT_EQ(v, 0.0f);
    EXPECT_FALSE(eq->at_rest());

    // The right channel's filters have not moved: it answers like a fresh equaliser's.
    auto probe = signals::sine(1000, 0.5, 0.05, 48000);
    auto probe_twin = probe;
    std::vector<float> none;
    eq->process(none, probe);
    twin->process(none, probe_twin);
    EXPECT_EQ(probe, probe_twin);
}

// After sound, a silent block is still filtered: the ringing of the filters
// comes out, and then the equaliser comes to rest.
TEST(Eq, RingingOutlastsTheSound) {
    auto eq = Eq::with_gains(Gains{0, 0, 0, 12, 0, 0, 0, 0}, 48000);
    ASSERT_TRUE(eq.has_value());
    std::vector<float> click(64, 0.0f), right(64, 0.0f);
    click[0] = 1.0f;
    eq->process(click, right);
    std::vector<float> after(256, 0.0f), after_right(256, 0.0f);
    eq->process(after, after_right);
    EXPECT_NE(rms(after), 0.0);
    EXPECT_EQ(rms(after_right), 0.0);
}

// Two channels of sound are filtered side by side; each must come out exactly
// as it does when filtered alone, block after block.
TEST(Eq, ChannelsTogetherEqualChannelsAlone) {
    auto together = Eq::with_gains(Gains{5, -4, 3, 0, 7, -2, 1, 8}, 44100);
    auto alone = together;
    ASSERT_TRUE(together.has_value());
    auto left = signals::scaled(signals::pink(1.0, 0.2, 44100, 1), 0.5);
    auto right = signals::white(0.3, 0.2, 44100, 2);
    auto left_alone = left, right_alone = right;
    std::vector<float> none;
    for (std::size_t i = 0; i + 128 <= left.size(); i += 128) {
        together->process(std::span(left).subspan(i, 128), std::span(right).subspan(i, 128));
        alone->process(std::span(left_alone).subspan(i, 128), none);
        alone->process(none, std::span(right_alone).subspan(i, 128));
    }
    EXPECT_EQ(left, left_alone);
    EXPECT_EQ(right, right_alone);
}

// After sound, silence must bring the filters back to rest, so that silence
// costs nothing again: rounding alone would keep them circling among the
// smallest numbers for ever, with denormals flushed (as the engines render)
// or not.
TEST(Eq, SilenceAfterSoundComesBackToRest) {
    const unsigned saved = _mm_getcsr();
    for (const bool flush : {false, true}) {
        if (flush) _mm_setcsr(saved | (1u << 15) | (1u << 6));
        auto eq = Eq::with_gains(Gains{12, -12, 12, -12, 12, -12, 12, -12}, 48000);
        ASSERT_TRUE(eq.has_value());
        std::vector<float> left(128, 0.9f), right(128, -0.9f);
        eq->process(left, right);
        int pieces = 0;
        for (; pieces < 375 && !eq->at_rest(); ++pieces) {  // up to a second
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            eq->process(left, right);
        }
        _mm_setcsr(saved);
        EXPECT_TRUE(eq->at_rest()) << (flush ? "flushing denormals" : "keeping denormals");
        // It rang out first: rest comes only once the ringing is far under anything audible.
        EXPECT_GT(pieces, 10);
    }
}

}  // namespace
}  // namespace tarnvik_core::eq
