/*
 * Tests channels_label, which turns a 16-bit channel mask (bit 0 is channel 1) into text. Runs of
 * three or more channels are written as ranges, and all other channels are listed singly with
 * commas.
 */
#include "tarnvik/live/channels_label.hpp"

#include <gtest/gtest.h>

namespace tarnvik::live {
namespace {

std::uint16_t mask_of(std::initializer_list<int> channels) {
    std::uint16_t mask = 0;
    // Channel c sets bit c-1, so {1, 2} gives 0x0003 and {16} gives 0x8000; the cast keeps the
    // result within 16 bits.
    for (int c : channels) mask = static_cast<std::uint16_t>(mask | (1u << (c - 1)));
    return mask;
}

TEST(ChannelsLabel, RunsOfThreeOrMoreReadAsRangesAndTheRestAsNumbers) {
    struct Case {
        std::uint16_t mask;
        const char* text;
    };
    const Case cases[] = {
        {0, ""},
        {0xFFFF, "1-16"},
        {mask_of({1, 2, 3, 5, 7, 8, 9, 10}), "1-3,5,7-10"},
        {mask_of({2, 4, 6}), "2,4,6"},
        {mask_of({1, 2}), "1,2"},
        {mask_of({16}), "16"},
        {mask_of({14, 15, 16}), "14-16"},
        {mask_of({1, 15, 16}), "1,15,16"},
    };
    // Streaming the mask in hex names the failing case.
    for (const Case& c : cases) EXPECT_EQ(channels_label(c.mask), c.text) << std::hex << c.mask;
}

}  // namespace
}  // namespace tarnvik::live
