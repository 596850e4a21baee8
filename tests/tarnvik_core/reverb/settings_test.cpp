/*
 * Tests ReverbSpec. from_params reads the six reverb knobs from a Params set, or gives nothing
 * when the amount is not positive, and text() prints a spec. ir(rate, seed) is the first
 * generator's impulse response. It is repeatable for a seed, has unit energy, has a length set by
 * decay and predelay with a cap, and starts its dense tail after the predelay and early taps.
 */
#include "tarnvik_core/reverb/settings.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tarnvik_core/params.hpp"

namespace tarnvik_core::dsp {
namespace {

// Writes a raw value, bypassing the range check, as a set read from elsewhere may hold it.
void put(params::Params& p, std::string_view name, double value) {
    // index returns an optional and it is dereferenced unchecked, so the name must be a real
    // parameter.
    p.values[*params::Params::index(name)] = value;
}

TEST(ReverbSpec, NoSpecWithoutAPositiveAmount) {
    // NaN is expected to give no spec, like zero and negatives.
    for (double amount : {0.0, -0.2, std::numeric_limits<double>::quiet_NaN()}) {
        params::Params p;
        put(p, "reverb_amount", amount);
        put(p, "reverb_decay", 5.0);
        EXPECT_FALSE(ReverbSpec::from_params(p)) << amount;
    }
    EXPECT_FALSE(ReverbSpec::from_params(params::Params{}));  // the default is 0
}

TEST(ReverbSpec, ReadsTheSixParameters) {
    params::Params p;
    put(p, "reverb_amount", 0.5);
    put(p, "reverb_decay", 2.3);
    put(p, "reverb_size", 0.85);
    // The knob holds milliseconds; the spec stores seconds, so 22 becomes 0.022.
    put(p, "reverb_predelay", 22.0);
    put(p, "reverb_brightness", 0.45);
    put(p, "reverb_character", 17.0);
    const auto spec = ReverbSpec::from_params(p);
    ASSERT_TRUE(spec);
    EXPECT_EQ(*spec, (ReverbSpec{0.5, 2.3, 0.85, 0.022, 0.45, 17}));
    EXPECT_EQ(spec->text(),
              "ReverbSpec { amount: 0.5, decay: 2.3, size: 0.85, predelay: 0.022, brightness: 0.45, "
              "character: 17 }");
    put(p, "reverb_amount", 1.0);
    put(p, "reverb_decay", 10.0);
    put(p, "reverb_predelay", 0.0);
    // Whole values are printed with a trailing ".0", as in 1.0, 10.0 and 0.0.
    EXPECT_EQ(ReverbSpec::from_params(p)->text(),
              "ReverbSpec { amount: 1.0, decay: 10.0, size: 0.85, predelay: 0.0, brightness: 0.45, "
              "character: 17 }");
}

TEST(ReverbSpec, CharacterRoundsHalfAwayAndStopsAtZero) {
    const struct {
        double value;
        std::size_t character;
    } cases[] = {{14.5, 15}, {0.4, 0}, {-3.0, 0}, {28.49, 28}, {64.0, 64},
                 {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& c : cases) {
        params::Params p;
        put(p, "reverb_amount", 0.3);
        put(p, "reverb_character", c.value);
        EXPECT_EQ(ReverbSpec::from_params(p)->character, c.character) << c.value;
    }
}

ReverbSpec spec_of(double decay, double size, double predelay_s, double brightness) {
    return ReverbSpec{0.3, decay, size, predelay_s, brightness, 0};
}

TEST(FirstGenerator, RepeatableUnitEnergyAndBounded) {
    const auto spec = spec_of(1.6, 0.5, 0.012, 0.5);
    const auto a = spec.ir(48000.0, 99);
    EXPECT_EQ(a, spec.ir(48000.0, 99));
    EXPECT_NE(a, spec.ir(48000.0, 100));
    double energy = 0.0;
    for (double v : a) energy += v * v;
    EXPECT_NEAR(energy, 1.0, 1e-12);
    // Length is (1.1 × decay + predelay + 0.052) × rate + 1 samples: (1.76 + 0.012 + 0.052) ×
    // 48000 = 87552, plus 1.
    EXPECT_EQ(a.size(), static_cast<std::size_t>((1.1 * 1.6 + 0.012 + 0.052) * 48000.0) + 1);
    // The longest setting is capped at 6 s plus one sample.
    EXPECT_EQ(spec_of(10.0, 1.0, 0.08, 1.0).ir(48000.0, 1).size(), 6u * 48000u + 1u);
}

TEST(FirstGenerator, TailStartsAfterPredelayAndEarlySpread) {
    const double rate = 48000.0;
    const auto ir = spec_of(1.0, 0.0, 0.08, 0.5).ir(rate, 3);
    // The bound is the 0.08 s predelay plus 0.0049 s, which is sample 4075 at 48 kHz. Up to it
    // only sparse taps may be nonzero; after it every sample is.
    const std::size_t a = static_cast<std::size_t>(0.0849 * rate);
    std::size_t taps = 0;
    for (std::size_t i = 0; i <= a; ++i) taps += ir[i] != 0.0;
    EXPECT_GE(taps, 1u);
    EXPECT_LE(taps, 8u);  // at size 0 there are 8 taps in all, some past the tail start
    for (std::size_t i = a + 1; i < a + 200; ++i) ASSERT_NE(ir[i], 0.0) << i;
}

}  // namespace
}  // namespace tarnvik_core::dsp
