#include "tarnvik/base/saturating.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tarnvik::base {
namespace {

TEST(SaturatingAdd, StopsAtTheLastFrame) {
    constexpr std::uint64_t LAST = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t a, b, sum;
    };
    const Case cases[] = {
        {0, 0, 0},
        {3, 4, 7},
        {LAST - 1, 1, LAST},  // just fits
        {LAST - 1, 2, LAST},  // one past: stays at the end, not frame 0
        {1, LAST, LAST},
        {LAST, LAST, LAST},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(saturating_add(c.b, c.a), c.sum) << c.b << " + " << c.a;
    }
    // Narrower types stop at their own end.
    EXPECT_EQ(saturating_add<std::uint32_t>(4'000'000'000u, 400'000'000u), std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace tarnvik::base
