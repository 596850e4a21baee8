/*
 * Checks hex_colour against a table of words: each word either reads as the expected Rgb or gives
 * nullopt, and the loop compares whether a colour came back before comparing the colour itself.
 */
#include "tarnvik/video/hand.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnvik::video::hand {
namespace hand_test {

TEST(HandHexColour, SevenBytesOfHashAndHexDigits) {
    struct Case {
        std::string word;
        std::optional<text::Rgb> colour;
    };
    const std::vector<Case> cases = {
        {"#FF8000", text::Rgb{255, 128, 0}},
        {"#ff8000", text::Rgb{255, 128, 0}},
        {"#0a1B2c", text::Rgb{10, 27, 44}},  // cases mixed; each pair its own channel
        {"#000000", text::Rgb{0, 0, 0}},
        {"FF8000", std::nullopt},
        {"#FF80", std::nullopt},
        {"#FF80000", std::nullopt},
        {"#GG0000", std::nullopt},
        {"+FF8000", std::nullopt},
        {"#+F8000", std::nullopt},  // a sign inside
        {"#-18000", std::nullopt},
        {"#0xF800", std::nullopt},
        {"# F8000", std::nullopt},
        {"", std::nullopt},
        {std::string("#FF\0" "000", 7), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const std::optional<text::Rgb> colour = hex_colour(c.word);
        // ASSERT ends the test on a mismatch, so both optionals are dereferenced only when both
        // hold values.
        ASSERT_EQ(colour.has_value(), c.colour.has_value());
        if (colour) {
            EXPECT_EQ(*colour, *c.colour);
        }
    }
}

}  // namespace hand_test
}  // namespace tarnvik::video::hand
