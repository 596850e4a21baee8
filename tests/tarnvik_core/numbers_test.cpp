/*
 * Tests the numeric helpers: the text form of doubles and singles, saturating and rounding
 * conversions to integer types, minimum, maximum and clamp that pass over NaN, and strict decimal
 * reading. Each test walks a table of cases and streams the case with each expectation, so a
 * failure names the row that broke.
 */
#include "tarnvik_core/numbers.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace tarnvik_core::numbers {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(NumberText, ShortestRoundTripWithoutExponent) {
    // `bare` is what text gives and `point` what text_point gives; they differ only where the bare
    // form has no '.', so 3 becomes "3.0" and -0 becomes "-0.0", while inf and NaN stay as they
    // are.
    struct Case { double value; const char* bare; const char* point; };
    const Case cases[] = {
        {3.0, "3", "3.0"},
        {-2.5, "-2.5", "-2.5"},
        {0.1, "0.1", "0.1"},
        {1e20, "100000000000000000000", "100000000000000000000.0"},
        {1.5e-7, "0.00000015", "0.00000015"},
        {-0.0, "-0", "-0.0"},
        {inf, "inf", "inf"},
        {-inf, "-inf", "-inf"},
        {nan, "NaN", "NaN"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(c.value), c.bare) << c.bare;
        EXPECT_EQ(text_point(c.value), c.point) << c.point;
    }
    // Single precision is written as the shortest single, not as its double.
    EXPECT_EQ(text(0.1f), "0.1");
}

// saturate truncates toward zero (-2.9 gives -2), clamps to the target type's range and turns NaN
// into 0; round_saturate sends halves away from zero.
TEST(NumberConversion, SaturatesAndNeverCastsNaN) {
    EXPECT_EQ(saturate<int32_t>(nan), 0);
    EXPECT_EQ(saturate<int32_t>(inf), INT32_MAX);
    EXPECT_EQ(saturate<int32_t>(-inf), INT32_MIN);
    EXPECT_EQ(saturate<int64_t>(1e30), INT64_MAX);
    EXPECT_EQ(saturate<uint8_t>(-3.0), 0);
    EXPECT_EQ(saturate<uint8_t>(300.0), 255);
    EXPECT_EQ(saturate<int>(-2.9), -2);
    EXPECT_EQ(round_saturate<int>(2.5), 3);
    EXPECT_EQ(round_saturate<int>(-2.5), -3);
    EXPECT_EQ(round_saturate<uint64_t>(nan), 0u);
    // round_even_saturate ties halves to the even neighbour (2.5 gives 2, 3.5 gives 4, -0.5 gives
    // 0); 2.4999 and 2.5001 show that only exact halves tie, and out-of-range or NaN input
    // saturates as above.
    const struct {
        double value;
        std::int64_t even;
    } halves[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {0.5, 0}, {-0.5, 0}, {389.5, 390}, {2.4999, 2},
                  {2.5001, 3}, {1e300, INT64_MAX}, {nan, 0}, {-inf, INT64_MIN}};
    for (const auto& h : halves) EXPECT_EQ(round_even_saturate<std::int64_t>(h.value), h.even) << h.value;
}

// A NaN argument is skipped and the other one returned; clamp_number returns its fourth argument
// when the value is NaN.
TEST(NumberMinMax, PassOverNaN) {
    EXPECT_EQ(min_number(nan, 2.0), 2.0);
    EXPECT_EQ(max_number(1.0, nan), 1.0);
    EXPECT_EQ(max_number(1.0, 2.0), 2.0);
    EXPECT_EQ(clamp_number(nan, 0.0, 1.0, 0.5), 0.5);
    EXPECT_EQ(clamp_number(7.0, 0.0, 1.0, 0.5), 1.0);
}

}  // namespace
}  // namespace tarnvik_core::numbers

// Runs outside the test namespace, so read_decimal is brought in by name. Only digits, with a
// leading '-' for signed types, are accepted; leading zeros are allowed, but '+', spaces,
// fractions, exponents and hex are not.
TEST(NumberReading, WholeNumbersArePlainDecimalDigitsWithinTheType) {
    using tarnvik_core::numbers::read_decimal;
    struct Case {
        const char* text;
        // nullopt marks text the type must reject, so "-0" is refused as unsigned yet read as 0
        // when signed, and the empty string and a lone '-' fail for both.
        std::optional<std::uint64_t> unsigned_value;
        std::optional<std::int64_t> signed_value;
    };
    const Case cases[] = {
        {"0", 0u, 0},
        {"00012", 12u, 12},
        {"18446744073709551615", 18446744073709551615u, std::nullopt},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"-0", std::nullopt, 0},
        {"-50", std::nullopt, -50},
        {"0x10", std::nullopt, std::nullopt},
        {"+5", std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt},
        {"5 ", std::nullopt, std::nullopt},
        {"5.0", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_decimal<std::uint64_t>(c.text), c.unsigned_value) << c.text;
        EXPECT_EQ(read_decimal<std::int64_t>(c.text), c.signed_value) << c.text;
    }
    // The limit is the target type's own: 255 fits an 8-bit value, 256 does not.
    EXPECT_EQ(read_decimal<std::uint8_t>("255"), 255);
    EXPECT_EQ(read_decimal<std::uint8_t>("256"), std::nullopt);
}
