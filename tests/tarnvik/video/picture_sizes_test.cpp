/*
 * Checks the size arithmetic behind background pictures. It covers the area between header and
 * keyboard in each layout and the upright size after an orientation transform. It covers the small
 * preview copy fitted to a 560 × 240 box, and the cover copy kept near 12,000,000 pixels together
 * with the full size that the crop is measured in. Last comes the crop offset that a position from
 * 0 to 1000 picks. A CoverSizes from cover_sizes is what crop_offset takes, its excess being the
 * full size less the area.
 */
#include "tarnvik/video/picture_sizes.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnvik::video::hand {
namespace picture_sizes_test {

// The portrait area, picture_area(false); WIDE is the landscape one, picture_area(true).
const PictureSize TALL{1080, 1188};
const PictureSize WIDE{1920, 560};

TEST(PictureSizes, PictureAreaLiesBetweenHeaderAndKeyboard) {
    EXPECT_EQ(picture_area(false), TALL);
    EXPECT_EQ(picture_area(true), WIDE);
}

TEST(PictureSizes, AQuarterTurnSwapsTheSides) {
    for (std::uint32_t transform : {0U, 2U, 8U, 16U})
        EXPECT_EQ(upright_size({3000, 4000}, transform), (PictureSize{3000, 4000}));
    // Only these transforms include a quarter turn, so a picture stored 3000 × 4000 comes out 4000
    // × 3000; the ones above leave the sides as stored.
    for (std::uint32_t transform : {1U, 3U, 9U, 11U})
        EXPECT_EQ(upright_size({3000, 4000}, transform), (PictureSize{4000, 3000}));
}

TEST(PictureSizes, SmallCopyFitsTheBoxsPreview) {
    struct Case {
        PictureSize upright, small;
    };
    // The copy takes the smaller of 560 / width and 240 / height and may enlarge. For 100 × 50
    // that is min(5.6, 4.8) = 4.8, giving 480 × 240; for 5600 × 100 it is min(0.1, 2.4) = 0.1,
    // giving 560 × 10. A side that would round to zero is kept at one pixel.
    const std::vector<Case> cases = {
        {{100, 50}, {480, 240}},  // enlarged
        {{2000, 1000}, {480, 240}},
        {{1000, 3000}, {80, 240}},
        {upright_size({3000, 4000}, 1), {320, 240}},  // stored on its side, EXIF orientation 6
        {{560, 240}, {560, 240}},
        {{5600, 100}, {560, 10}},
        {{20'000, 1}, {560, 1}},  // 0.028 high: never less than a pixel
        {{1, 20'000}, {1, 240}},
        {{1, 1}, {240, 240}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.upright.width) + " x " + std::to_string(c.upright.height));
        EXPECT_EQ(small_size(c.upright), c.small);
    }
}

TEST(PictureSizes, CoverCopyAndTheFullSizeTheCropIsMeasuredIn) {
    struct Case {
        std::string name;
        PictureSize upright, area;
        PictureSize cover;
        double reduction;
        PictureSize full;
    };
    // The cover scale is the larger of the two side ratios, so the area is filled with one side to
    // spare. For 4000 × 3000 in TALL it is max(1080 / 4000 = 0.27, 1188 / 3000 = 0.396), giving
    // 1584 × 1188; in WIDE it is max(0.48, 0.187), giving 1920 × 1440. In the reduced case the
    // copy is 23,760 × 1188 scaled by 0.652, giving 15,492 × 775; scaling 775 back up to 1188
    // gives 15,492 × 1188 / 775 ≈ 23,748, not 23,760.
    const std::vector<Case> cases = {
        {"photo, tall: cropped left to right", {4000, 3000}, TALL, {1584, 1188}, 1.0, {1584, 1188}},
        {"photo, wide: cropped top to bottom", {4000, 3000}, WIDE, {1920, 1440}, 1.0, {1920, 1440}},
        {"photo on its side", upright_size({3000, 4000}, 1), TALL, {1584, 1188}, 1.0, {1584, 1188}},
        {"panorama, tall, not reduced", {20'000, 5'000}, TALL, {4752, 1188}, 1.0, {4752, 1188}},
        {"square, tall", {10'000, 10'000}, TALL, {1188, 1188}, 1.0, {1188, 1188}},
        {"square, wide", {10'000, 10'000}, WIDE, {1920, 1920}, 1.0, {1920, 1920}},
        {"the area's own shape", {2160, 2376}, TALL, {1080, 1188}, 1.0, {1080, 1188}},
        // 23,760 × 1,188 covers the area: 28,226,880 pixels, so it is shrunk
        // by √(12,000,000 / 28,226,880) and the full size made again from the copy.
        {"long panorama, tall, reduced", {20'000, 1'000}, TALL, {15'492, 775}, 0.6520174, {23'748, 1188}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CoverSizes sizes = cover_sizes(c.upright, c.area);
        EXPECT_EQ((PictureSize{sizes.cover_width, sizes.cover_height}), c.cover);
        EXPECT_NEAR(sizes.reduction, c.reduction, 1e-7);
        // An unreduced picture must report exactly 1.0, not merely a value within 1e-7, so callers
        // can test for no reduction by equality.
        if (c.reduction == 1.0) {
            EXPECT_EQ(sizes.reduction, 1.0);  // exactly
        }
        EXPECT_EQ((PictureSize{sizes.full_width, sizes.full_height}), c.full);
        // The area given is handed back in the result too.
        EXPECT_EQ((PictureSize{sizes.area_width, sizes.area_height}), c.area);
    }
}

// Whatever the picture: the full size covers the area with at most one side
// to crop, and the cover copy keeps near 12,000,000 pixels (each side's
// rounding may add half a pixel along the other).
TEST(PictureSizes, EveryPictureCoversTheAreaWithOneCropAtMost) {
    // Extremes, squares, both photo orientations and shapes one pixel off each area's own, all
    // tried in both areas.
    const std::vector<PictureSize> pictures = {{1, 1},         {1, 20'000},      {20'000, 1},     {20'000, 20'000},
                                               {7, 3},         {10'000, 10'000}, {20'000, 5'000}, {4000, 3000},
                                               {3000, 4000},   {1919, 561},      {1081, 1187},    {12'345, 678}};
    for (const PictureSize area : {TALL, WIDE}) {
        for (const PictureSize picture : pictures) {
            SCOPED_TRACE(std::to_string(picture.width) + " x " + std::to_string(picture.height) + " in " +
                         std::to_string(area.width));
            const CoverSizes s = cover_sizes(picture, area);
            EXPECT_GE(s.full_width, area.width);
            EXPECT_GE(s.full_height, area.height);
            // At least one side equal to the area's means the crop runs along one axis only.
            EXPECT_TRUE(s.full_width == area.width || s.full_height == area.height);
            const double pixels = static_cast<double>(s.cover_width) * static_cast<double>(s.cover_height);
            // Rounding each cover side may add up to half a pixel times the other side, hence the
            // slack of half the sum of the sides plus one.
            EXPECT_LE(pixels, 12'000'000.0 + (s.cover_width + s.cover_height) / 2.0 + 1.0);
            EXPECT_GT(s.reduction, 0.0);
            EXPECT_LE(s.reduction, 1.0);
        }
    }
}

// The position runs from 0 to 1000 and picks its share of the excess, rounded and clamped to 0 …
// excess.
TEST(PictureSizes, CropOffsetIsThePositionsShareOfTheExcess) {
    const CoverSizes tall_photo = cover_sizes({4000, 3000}, TALL);    // excess 504 across
    const CoverSizes wide_photo = cover_sizes({4000, 3000}, WIDE);    // excess 880 down
    // 23,748 − 1080 = 22,668: the excess is in full coordinates, not in those of the 15,492-wide
    // cover copy.
    const CoverSizes panorama = cover_sizes({20'000, 1'000}, TALL);  // excess 22,668 across, in full coordinates
    const CoverSizes exact = cover_sizes({1080, 1188}, TALL);
    struct Case {
        std::string name;
        const CoverSizes& sizes;
        std::int64_t position;
        CropOffset offset;
    };
    // For example, 504 × 333 / 1000 = 167.832, which rounds to 168; positions past 1000 or below 0
    // clamp to the ends.
    const std::vector<Case> cases = {
        {"left end", tall_photo, 0, {0, 0}},
        {"middle", tall_photo, 500, {252, 0}},
        {"a third, rounded", tall_photo, 333, {168, 0}},  // 167.832
        {"right end", tall_photo, 1000, {504, 0}},
        {"beyond the right end", tall_photo, 5000, {504, 0}},
        {"before the left end", tall_photo, -5, {0, 0}},
        {"wide: middle", wide_photo, 500, {0, 440}},
        {"wide: bottom", wide_photo, 1000, {0, 880}},
        {"panorama's right end", panorama, 1000, {22'668, 0}},
        {"nothing to crop", exact, 700, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crop_offset(c.sizes, c.position), c.offset);
    }
}

}  // namespace picture_sizes_test
}  // namespace tarnvik::video::hand
