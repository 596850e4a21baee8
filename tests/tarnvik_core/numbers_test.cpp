#include "tarnvik_core/numbers.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace tarnvik_core::numbers {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(NumberText, ShortestRoundTripWithoutExponent) {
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
}

TEST(NumberMinMax, PassOverNaN) {
    EXPECT_EQ(min_number(nan, 2.0), 2.0);
    EXPECT_EQ(max_number(1.0, nan), 1.0);
    EXPECT_EQ(max_number(1.0, 2.0), 2.0);
    EXPECT_EQ(clamp_number(nan, 0.0, 1.0, 0.5), 0.5);
    EXPECT_EQ(clamp_number(7.0, 0.0, 1.0, 0.5), 1.0);
}

}  // namespace
}  // namespace tarnvik_core::numbers
