/*
 * Checks that mmss writes seconds as minutes, two-digit seconds and one tenth.
 */
#include "tarnvik/base/time_text.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace tarnvik::base {
namespace {

TEST(Mmss, WholeMinutesAndTenthsRoundedBeforeTheSplit) {
    // 59.96 rounds to 60.0 before the split, giving 1:00.0 rather than 0:60.0; negative input
    // shows as zero.
    const std::pair<double, std::string_view> cases[] = {
        {75.3, "1:15.3"}, {5.0, "0:05.0"},   {600.0, "10:00.0"}, {7.5, "0:07.5"},
        {123.0, "2:03.0"}, {59.96, "1:00.0"}, {-3.0, "0:00.0"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(mmss(seconds), text) << seconds;
}

}  // namespace
}  // namespace tarnvik::base
