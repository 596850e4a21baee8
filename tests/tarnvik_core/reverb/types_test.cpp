/*
 * Checks reverb_types(): 29 entries with "Off" first and the rest in DISPLAY_ORDER. Each entry has
 * six values in the order amount, decay, size, predelay, brightness, character.
 */
#include "tarnvik_core/reverb/types.hpp"

#include <gtest/gtest.h>

namespace tarnvik_core::dsp {
namespace {

TEST(ReverbTypes, OffFirstThenTheDisplayOrder) {
    const auto list = reverb_types();
    ASSERT_EQ(list.size(), 29u);
    EXPECT_EQ(list[0].name, "Off");
    EXPECT_EQ(list[0].description, "no reverb");
    // Off carries an amount of 0 with the knob defaults, the same values the "Dry" choice leaves
    // in place.
    EXPECT_EQ(list[0].values, (std::array<double, 6>{0, 1.6, 0.5, 12, 0.5, 15}));
    for (std::size_t i = 0; i < DISPLAY_ORDER.size(); ++i) EXPECT_EQ(list[i + 1].name, DISPLAY_ORDER[i]);
    EXPECT_EQ(list[10].name, "Banquet Hall");
    EXPECT_EQ(list[10].values, (std::array<double, 6>{0.24, 1.2, 0.75, 12, 0.35, 26}));
    EXPECT_EQ(list[27].name, "Plate");
    // The last value is the 1-based character number, so Plate is room type 23.
    EXPECT_EQ(list[27].values[5], 23.0);
    EXPECT_EQ(list[28].name, "Dark Plate");
    EXPECT_EQ(list[28].description, "a damped plate: smooth and soft");
}

}  // namespace
}  // namespace tarnvik_core::dsp
