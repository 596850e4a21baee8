// Averaging a picture down to the pixels it is drawn on.
#include <gtest/gtest.h>

#include <vector>

#include "tarnvik/platform/png_picture.hpp"

namespace tarnvik::platform {
namespace {

// A picture of one colour per pixel, given as rows of RGBA quadruples.
Picture picture_of(int width, int height, std::vector<unsigned char> rgba) {
    return Picture{width, height, std::move(rgba)};
}

TEST(BoxScaled, EachPixelIsTheMeanOfTheAreaItCovers) {
    // Black and white columns, two pixels each: halved, each pixel covers one pair.
    const Picture stripes = picture_of(4, 1, {0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255});
    EXPECT_EQ(box_scaled(stripes, 2, 1).rgba, (std::vector<unsigned char>{0, 0, 0, 255, 255, 255, 255, 255}));
    // One pixel covers all four: the grey between, not one of the pixels a sampler would pick.
    EXPECT_EQ(box_scaled(stripes, 1, 1).rgba, (std::vector<unsigned char>{128, 128, 128, 255}));
    // Three into two: the middle pixel is shared half and half.
    const Picture three = picture_of(3, 1, {0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255});
    EXPECT_EQ(box_scaled(three, 2, 1).rgba, (std::vector<unsigned char>{30, 30, 30, 255, 150, 150, 150, 255}));
}

TEST(BoxScaled, TransparentPixelsLendNoColour) {
    // Red beside a transparent black: the edge stays red, half covered.
    const Picture edge = picture_of(2, 1, {255, 0, 0, 255, 0, 0, 0, 0});
    EXPECT_EQ(box_scaled(edge, 1, 1).rgba, (std::vector<unsigned char>{255, 0, 0, 128}));
    // All transparent: nothing but transparency.
    const Picture clear = picture_of(2, 2, std::vector<unsigned char>(16, 0));
    EXPECT_EQ(box_scaled(clear, 1, 1).rgba, (std::vector<unsigned char>{0, 0, 0, 0}));
}

TEST(BoxScaled, SizesBelowOneAndEmptyPicturesGiveOnePixel) {
    const Picture one = picture_of(1, 1, {10, 20, 30, 255});
    const Picture enlarged = box_scaled(one, 2, 2);
    EXPECT_EQ(enlarged.rgba, (std::vector<unsigned char>{10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 255}));
    const Picture none = box_scaled(one, 0, -3);
    EXPECT_EQ(none.width, 1);
    EXPECT_EQ(none.height, 1);
    EXPECT_EQ(box_scaled(Picture{}, 2, 1).rgba, (std::vector<unsigned char>(8, 0)));
}

}  // namespace
}  // namespace tarnvik::platform
