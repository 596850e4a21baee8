// The video's text: fitting by whole-pixel widths, the face each character
// comes from, and drawing that stays inside its buffer.
#include "tarnvik/video/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tarnvik::video::text {
namespace {

const Fonts& fonts() {
    static const Fonts* const f = new Fonts(Fonts::embedded());  // made once, never destroyed
    return *f;
}

TEST(VideoText, FitShrinksInStepsOfTwoThenShortens) {
    const std::string title = "A Rather Long Title For A Small Frame";
    const std::int64_t at_70 = fonts().width(title, 1, 70);
    ASSERT_LT(fonts().width(title, 1, 68), at_70);
    struct Case {
        const char* what;
        std::string text;
        int size, smallest;
        std::int64_t max_width;
        Fitted fitted;
    };
    const Case cases[] = {
        {"fits at its size", title, 84, 56, fonts().width(title, 1, 84), {title, 84}},
        {"fits once shrunk to 70", title, 84, 56, at_70, {title, 70}},
        {"an odd distance stops one below smallest", title, 85, 56, 10, {"\u2026", 55}},
        {"not even the ellipsis fits", title, 84, 56, fonts().width("\u2026", 1, 56) - 1, {"\u2026", 56}},
        {"empty text fits anywhere", "", 84, 56, 0, {"", 84}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Fitted got = fonts().fit(c.text, 1, c.size, c.smallest, c.max_width);
        EXPECT_EQ(got.text, c.fitted.text);
        EXPECT_EQ(got.size, c.fitted.size);
    }
}

TEST(VideoText, ShorteningKeepsTheLongestStartAndDropsTrailingSpace) {
    // Room for "Moonlight " and the ellipsis but not "Moonlight S…": the space
    // is dropped after the test, so the ellipsis follows the word.
    const std::int64_t room = fonts().width("Moonlight \u2026", 1, 56);
    ASSERT_LT(room, fonts().width("Moonlight S\u2026", 1, 56));
    const Fitted got = fonts().fit("Moonlight Sonata", 1, 84, 56, room);
    EXPECT_EQ(got.text, "Moonlight\u2026");
    EXPECT_EQ(got.size, 56);
    EXPECT_LE(fonts().width(got.text, 1, 56), room);

    // One pixel more than "Moon…" needs keeps "Moon", not "Moo" or "Moonl".
    const Fitted moon = fonts().fit("Moonlight", 0, 40, 40, fonts().width("Moon\u2026", 0, 40));
    EXPECT_EQ(moon.text, "Moon\u2026");
}

TEST(VideoText, AdvancesAreWholePixelsOfTheChosenFace) {
    for (const int size : {12, 33, 84}) {
        for (const Advance& a : fonts().advances("Ag ●\u2003", 0, size)) EXPECT_EQ(a.advance, std::round(a.advance));
    }
    // Manrope lacks both ● and the EM SPACE: the first comes from the
    // fallback, the second never (white space does not fall back).
    const struct {
        char32_t c;
        bool fallback;
        bool missing;
    } cases[] = {
        {U'A', false, false},   {U'\u25CF', true, false},  {U'\u2003', false, true},
        {U'\u00A0', false, false}, {U'\u6F22', false, true},  // a CJK character neither face has
    };
    for (const int weight : {0, 1}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(static_cast<unsigned>(c.c));
            const Choice choice = fonts().face(weight, c.c);
            EXPECT_EQ(choice.fallback, c.fallback);
            EXPECT_EQ(choice.glyph == 0, c.missing);
        }
    }
    // A fallback character is measured in the fallback's own units: its
    // advance is not the missing glyph's.
    EXPECT_NE(fonts().advances("\u25CF", 0, 100)[0].advance, fonts().advances("\u6F22", 0, 100)[0].advance);
}

// An RGB buffer of `w` x `h` in one grey.
std::vector<std::uint8_t> buffer(std::size_t w, std::size_t h) { return std::vector<std::uint8_t>(w * h * 3, 20); }

std::size_t changed(const std::vector<std::uint8_t>& pixels) {
    return static_cast<std::size_t>(std::ranges::count_if(pixels, [](std::uint8_t b) { return b != 20; }));
}

TEST(VideoText, DrawsCentredFromTheRoundedPen) {
    // A text of odd width W centred at 540 starts at 540 − W/2 = n + 0.5,
    // which rounds away from zero, as 389.5 does to 390.
    int size = 30;
    while (fonts().width("Bellowyn", 1, size) % 2 == 0) ++size;
    const std::int64_t w = fonts().width("Bellowyn", 1, size);
    auto centred = buffer(1080, 80), left = buffer(1080, 80), other = buffer(1080, 80);
    fonts().draw(centred, 1080, "Bellowyn", 1, size, 540, 60, true, {255, 255, 255});
    fonts().draw(left, 1080, "Bellowyn", 1, size, static_cast<double>(540 - (w - 1) / 2), 60, false, {255, 255, 255});
    fonts().draw(other, 1080, "Bellowyn", 1, size, static_cast<double>(540 - (w + 1) / 2), 60, false, {255, 255, 255});
    EXPECT_GT(changed(centred), 0u);
    EXPECT_EQ(centred, left);
    EXPECT_NE(centred, other);

    // Full coverage reaches the colour exactly; nothing is drawn for an empty text.
    EXPECT_TRUE(std::ranges::find(centred, 255) != centred.end());
    auto empty = buffer(1080, 80);
    fonts().draw(empty, 1080, "", 1, size, 540, 60, true, {255, 255, 255});
    EXPECT_EQ(changed(empty), 0u);

    // A character no face has shows the missing-glyph shape.
    auto missing = buffer(200, 80);
    fonts().draw(missing, 200, "\u6F22", 0, 40, 10, 60, false, {255, 255, 255});
    EXPECT_GT(changed(missing), 0u);
}

TEST(VideoText, NeverWritesOutsideItsBuffer) {
    // Each case draws into the middle rows of a taller buffer; the rows above
    // and below must stay as they were (and AddressSanitizer watches the ends).
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* what;
        double x, y;
        int size;
    } cases[] = {
        {"past the right edge", 90, 30, 40},   {"past the left edge", -30, 30, 40},
        {"over the top", 10, 5, 40},           {"under the bottom", 10, 55, 40},
        {"huge", -500, 2000, 4096},            {"too large to draw", 0, 30, 100000},
        {"far away", 1e300, -1e300, 40},       {"not a number", std::nan(""), std::nan(""), 40},
        {"infinite", -inf, inf, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto pixels = buffer(100, 180);
        std::span<std::uint8_t> middle(pixels.data() + 100 * 60 * 3, 100 * 60 * 3);
        fonts().draw(middle, 100, "Wide words ●", 1, c.size, c.x, c.y, false, {250, 250, 250});
        EXPECT_TRUE(std::all_of(pixels.begin(), pixels.begin() + 100 * 60 * 3, [](auto b) { return b == 20; }));
        EXPECT_TRUE(std::all_of(pixels.end() - 100 * 60 * 3, pixels.end(), [](auto b) { return b == 20; }));
    }
    // Text past the right edge is cut, not wrapped onto the next row.
    auto pixels = buffer(100, 60);
    fonts().draw(pixels, 100, "WWWWWWWWWWWW", 1, 40, 80, 45, false, {250, 250, 250});
    for (std::size_t row = 0; row < 60; ++row)
        for (std::size_t x = 0; x < 70; ++x) EXPECT_EQ(pixels[(row * 100 + x) * 3], 20) << x << "," << row;
}

}  // namespace
}  // namespace tarnvik::video::text
