#include "tarnvik/video/palette.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnvik::video::palette {
namespace palette_test {

using text::Rgb;

// RGB bytes: `count` pixels of `colour` after whatever `into` holds.
void append(std::vector<std::uint8_t>& into, Rgb colour, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) into.insert(into.end(), {colour.r, colour.g, colour.b});
}

std::vector<std::uint8_t> flat(Rgb colour, std::size_t count) {
    std::vector<std::uint8_t> out;
    append(out, colour, count);
    return out;
}

std::string shown(Rgb c) { return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b); }

TEST(PaletteVivid, FlatAndGreyPictures) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> pixels;
        Rgb vivid;
    };
    std::vector<std::uint8_t> red_and_rest = flat({255, 0, 0}, 50);
    red_and_rest.insert(red_and_rest.end(), {0, 0});  // not a whole pixel: ignored
    const std::vector<Case> cases = {
        {"red as it is", flat({255, 0, 0}, 100), {255, 0, 0}},
        // L 32.3: lifted to 45, its chroma lowered until it fits sRGB.
        {"blue lifted", flat({0, 0, 255}, 100), {110, 67, 254}},
        // L 12.7, chroma 22: lifted to 45 and pushed out to chroma 60.
        {"dark red lifted and strengthened", flat({60, 20, 20}, 100), {192, 58, 65}},
        // L 90.2, chroma 11: lowered to 65 and pushed out to chroma 60.
        {"pale pink lowered and strengthened", flat({250, 220, 220}, 100), {254, 112, 124}},
        {"grey has no colour", flat({128, 128, 128}, 100), NO_COLOUR},
        {"a faint tint is a grey (chroma under 10)", flat({130, 128, 126}, 100), NO_COLOUR},
        {"no pixels", {}, NO_COLOUR},
        {"less than one pixel", {255, 0}, NO_COLOUR},
        {"bytes after the last pixel", red_and_rest, {255, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(vivid(c.pixels)), shown(c.vivid));
    }
}

TEST(PaletteVivid, NoColourIsTheQuietBlueGrey) { EXPECT_EQ(shown(NO_COLOUR), "137,146,153"); }

TEST(PaletteVivid, AHueNeedsTwoPercentOfThePicture) {
    struct Case {
        std::size_t red_per_hundred;
        Rgb vivid;
    };
    for (const Case& c : {Case{3, {255, 0, 0}}, Case{2, {255, 0, 0}}, Case{1, NO_COLOUR}}) {
        SCOPED_TRACE(c.red_per_hundred);
        std::vector<std::uint8_t> pixels;
        for (int block = 0; block < 30; ++block) {  // the red spread through the picture
            append(pixels, {128, 128, 128}, 100 - c.red_per_hundred);
            append(pixels, {255, 0, 0}, c.red_per_hundred);
        }
        EXPECT_EQ(shown(vivid(pixels)), shown(c.vivid));
    }
}

// Two colours of 1.5 % each over grey: together a family of 3 % when their
// hues are close enough, two families under 2 % each when not.
TEST(PaletteVivid, HuesWithinFifteenDegreesAreOneFamily) {
    constexpr double PI = 3.141592653589793;
    const auto at_hue = [&](double degrees) {
        const double h = degrees * PI / 180.0;
        return rgb({55.0, 45.0 * std::cos(h), 45.0 * std::sin(h)}).value();
    };
    const auto bin = [](Rgb c) { return (c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3); };
    struct Case {
        double apart_degrees;
        bool one_family;
    };
    for (const Case& c : {Case{10.0, true}, Case{20.0, false}}) {
        SCOPED_TRACE(c.apart_degrees);
        const Rgb one = at_hue(140.0), other = at_hue(140.0 + c.apart_degrees);
        ASSERT_NE(bin(one), bin(other));  // two groups, not one
        std::vector<std::uint8_t> pixels;
        for (int block = 0; block < 10; ++block) {
            append(pixels, {128, 128, 128}, 197);
            append(pixels, one, 3);
            append(pixels, other, 3);
        }
        EXPECT_EQ(vivid(pixels) != NO_COLOUR, c.one_family);
    }
}

// A large picture is sampled every (bytes / 360,000)th pixel: here every third
// pixel, all red, between blue ones that would win if they were read.
TEST(PaletteVivid, ALargePictureIsSampledByItsByteLength) {
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 400'000; ++i) append(pixels, i % 3 == 0 ? Rgb{255, 0, 0} : Rgb{0, 0, 255}, 1);
    EXPECT_EQ(shown(vivid(pixels)), "255,0,0");
    // Under 720,000 bytes every pixel is read, and the blue wins.
    pixels.resize(3 * 200'000);
    EXPECT_EQ(shown(vivid(pixels)), "110,67,254");
}

TEST(PaletteRgb, LabToBytesAndTheGamut) {
    constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Lab lab;
        std::optional<Rgb> out;
    };
    const std::vector<Case> cases = {
        {{100, 0, 0}, Rgb{255, 255, 255}},
        {{50, 0, 0}, Rgb{119, 119, 119}},
        {{60, 0, 0}, Rgb{145, 145, 145}},
        {{0, 0, 0}, Rgb{0, 0, 0}},
        {{50, 120, 0}, std::nullopt},   // far outside sRGB
        {{101, 0, 0}, std::nullopt},    // brighter than white by more than the tolerance
        {{NOT_A_NUMBER, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lab.l);
        const std::optional<Rgb> out = rgb(c.lab);
        ASSERT_EQ(out.has_value(), c.out.has_value());
        if (out) {
            EXPECT_EQ(shown(*out), shown(*c.out));
        }
    }
}

}  // namespace palette_test
}  // namespace tarnvik::video::palette
