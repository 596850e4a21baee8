#include "tarnvik/video/backdrop_blur.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnvik::video::backdrop {
namespace backdrop_blur_test {

// One line of pixels whose three channels are `first`, 255 − first and 7, so
// that channels mixed up show (the mean of an odd count never ties, so the
// second channel's rounding mirrors the first's).
std::vector<std::uint8_t> line_of(const std::vector<std::uint8_t>& first) {
    std::vector<std::uint8_t> out;
    for (std::uint8_t v : first) out.insert(out.end(), {v, static_cast<std::uint8_t>(255 - v), 7});
    return out;
}

TEST(BackdropBlur, OneLineOfPixels) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> before;
        std::uint32_t radius;
        std::vector<std::uint8_t> after;
    };
    const std::vector<Case> cases = {
        {"the mean of five", {0, 0, 255, 0, 0}, 2, {51, 51, 51, 51, 51}},
        // The edge pixel counts twice in the first window; each window reads
        // the line as it was, not the pixels already blurred.
        {"the edge repeated", {255, 0, 0, 0, 0}, 1, {170, 85, 0, 0, 0}},
        {"radius 0 changes nothing", {9, 200, 3}, 0, {9, 200, 3}},
        // (4 × 10 + 3 × 80 + 3) / 7 and (3 × 10 + 4 × 80 + 3) / 7.
        {"a radius beyond the line", {10, 80}, 3, {40, 50}},
        {"one pixel", {77}, 5, {77}},
        {"rounded to the nearest", {1, 0, 0}, 1, {1, 0, 0}},  // 2/3 → 1, 1/3 → 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> pixels = line_of(c.before);
        blur(pixels, c.before.size(), 1, pixels.size(), 3, c.radius);
        EXPECT_EQ(pixels, line_of(c.after));
    }
}

// A picture 3 wide and 5 high: a horizontal pass blurs each row alone, a
// vertical pass each column alone, with the strides the painter uses.
TEST(BackdropBlur, RowsAndColumnsOfAPicture) {
    constexpr std::size_t W = 3, H = 5;
    const auto picture = [](const std::vector<std::uint8_t>& grey) {
        std::vector<std::uint8_t> out;
        for (std::uint8_t v : grey) out.insert(out.end(), {v, v, v});
        return out;
    };
    // Column 1 holds the spike; row 2 holds a spike in column 0.
    const std::vector<std::uint8_t> before = {
        0,   0,   0,  //
        0,   0,   0,  //
        255, 255, 0,  //
        0,   0,   0,  //
        0,   0,   0,  //
    };
    std::vector<std::uint8_t> rows = picture(before);
    blur(rows, W, H, 3 * W, 3, 1);
    EXPECT_EQ(rows, picture({0, 0, 0, 0, 0, 0, 255, 170, 85, 0, 0, 0, 0, 0, 0}));

    std::vector<std::uint8_t> columns = picture(before);
    blur(columns, H, W, 3, 3 * W, 2);
    EXPECT_EQ(columns, picture({51, 51, 0, 51, 51, 0, 51, 51, 0, 51, 51, 0, 51, 51, 0}));
}

TEST(BackdropBlur, NoLinesOrNoPixelsIsNothingToDo) {
    std::vector<std::uint8_t> none;
    blur(none, 0, 4, 0, 3, 2);
    blur(none, 4, 0, 12, 3, 2);
    EXPECT_TRUE(none.empty());
}

TEST(BackdropBlurDeathTest, LinesPastThePictureAreAnInternalError) {
    std::vector<std::uint8_t> pixels(3 * 4 * 2);  // 4 × 2
    EXPECT_DEATH(blur(pixels, 4, 3, 12, 3, 1), "past the picture");
    EXPECT_DEATH(blur(pixels, 5, 2, 12, 3, 1), "past the picture");
}

TEST(BackdropBlur, RadiusIsASixtyFourthOfTheLongerSide) {
    EXPECT_EQ(blur_radius(1), 2U);
    EXPECT_EQ(blur_radius(191), 2U);
    EXPECT_EQ(blur_radius(192), 3U);
    EXPECT_EQ(blur_radius(1920), 30U);
    EXPECT_EQ(blur_radius(20'000), 312U);
}

}  // namespace backdrop_blur_test
}  // namespace tarnvik::video::backdrop
