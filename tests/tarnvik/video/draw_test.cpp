// The painter's static layers, measured on the pixels it paints: keys, guide
// lines, the end card's halo, icons and name, the footer's one wide line.
#include "tarnvik/video/draw.hpp"

#include "tarnvik/base/maker.hpp"
#include "tarnvik/platform/png_picture.hpp"
#include "tarnvik/video/frame_check.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <span>

namespace tarnvik::embedded {
// The two icons, linked into the program as PNG bytes; expect_icon decodes each and compares it
// with the painted end card.
extern const std::span<const unsigned char> CARD_SCRIBBANE_150, CARD_BELLOWYN_150;
}  // namespace tarnvik::embedded

namespace tarnvik::video::draw {
namespace {

using testing::KeepOnFailure;
using testing::painter;
using testing::pixel;

TEST(VideoLayers, KeysFillTheWidthAndBlackKeysSitOnBoundaries) {
    const Painter p = painter(Look{});
    Picture frame = Picture::filled(p.base.width, p.base.height, {});
    p.scene(-100.0, frame);  // no note near
    KeepOnFailure keep(frame);
    const Geometry& g = p.geometry;
    const ThemeColours& c = p.colours;

    // Under the black keys, the white keys stand in 52 runs from column 1 to
    // width − 2, each of its key's rounded edges, with gaps of keybed.
    const std::int64_t low_row = g.keys_top + g.keys_height - 5;
    int whites = 0;
    // Keys 21 to 108 are the 88 piano keys in MIDI numbering; the loop counts the white ones and
    // checks both kinds against the painted frame.
    for (int key = 21; key <= 108; ++key) {
        const KeyPlace& k = p.keys[key];
        if (!white_key(key)) {
            // Centred on the boundary between its white neighbours.
            EXPECT_NEAR(k.x + k.width / 2, p.keys[key + 1].x, 1e-9) << key;
            const std::int64_t left = at_pixel(k.x), right = at_pixel(k.x + k.width);
            // Both at_pixel(x) and at_pixel(x + width) show black, so a black key's painted span
            // takes in the column its right edge rounds to.
            EXPECT_EQ(pixel(frame, left, g.keys_top + 10), c.black_key) << key;
            EXPECT_EQ(pixel(frame, right, g.keys_top + 10), c.black_key) << key;
            EXPECT_EQ(pixel(frame, right, low_row), c.white_key) << key;
            continue;
        }
        ++whites;
        const std::int64_t left = at_pixel(k.x), right = at_pixel(k.x + k.width);
        // At the low row each white key shows keybed in its first and last columns and white
        // between them, which leaves the gaps between neighbouring keys.
        EXPECT_EQ(pixel(frame, left, low_row), c.keybed) << key;
        EXPECT_EQ(pixel(frame, left + 1, low_row), c.white_key) << key;
        EXPECT_EQ(pixel(frame, right - 2, low_row), c.white_key) << key;
        if (right - 1 < g.width) {
            EXPECT_EQ(pixel(frame, right - 1, low_row), c.keybed) << key;
        }
    }
    EXPECT_EQ(whites, 52);
    // The keyboard spans exactly 0 to 1080, the width of the tall frame.
    EXPECT_DOUBLE_EQ(p.keys[21].x, 0.0);
    EXPECT_DOUBLE_EQ(p.keys[108].x + p.keys[108].width, 1080.0);
    EXPECT_EQ(pixel(frame, 1, low_row), c.white_key);
    EXPECT_EQ(pixel(frame, 1078, low_row), c.white_key);
    EXPECT_EQ(pixel(frame, 1079, low_row), c.keybed);
    // Key lines: four rows above the keyboard, three below.
    for (std::int64_t row : {1496, 1499, 1616, 1618}) EXPECT_EQ(pixel(frame, 0, row), c.key_line) << row;
    // The rows just outside each band are not key line, so the bands are exactly four and three
    // rows thick.
    for (std::int64_t row : {1495, 1619}) EXPECT_NE(pixel(frame, 0, row), c.key_line) << row;
}

TEST(VideoLayers, GuideLinesStandLeftOfEveryC) {
    for (const bool landscape : {false, true}) {
        // Each orientation is checked in the Warm theme, on the base picture with no scene painted
        // over it.
        const Painter p = painter(Look{.landscape = landscape, .theme = ThemeName::Warm});
        KeepOnFailure keep(p.base, landscape ? "wide" : "tall");
        const Geometry& g = p.geometry;
        const Rgb line = p.colours.octave_line, ground = p.colours.background;
        std::size_t lined = 0;
        for (std::int64_t y = 0; y < g.height; ++y)
            for (std::int64_t x = 0; x < g.width; ++x) lined += pixel(p.base, x, y) == line;
        EXPECT_EQ(lined, 8u * 2u * std::size_t(g.keys_top - g.fall_top + 1));
        for (int key = 24; key <= 108; key += 12) {
            SCOPED_TRACE(key);
            const std::int64_t x = at_pixel(p.keys[key].x);
            for (std::int64_t row : {g.fall_top, (g.fall_top + g.keys_top) / 2, g.keys_top}) {
                EXPECT_EQ(pixel(p.base, x - 1, row), line);
                EXPECT_EQ(pixel(p.base, x, row), line);
                EXPECT_EQ(pixel(p.base, x - 2, row), ground);
                EXPECT_EQ(pixel(p.base, x + 1, row), ground);
            }
            // The rows just above fall_top and just below keys_top are background, so each line
            // ends exactly at those rows.
            EXPECT_EQ(pixel(p.base, x, g.fall_top - 1), ground);
            EXPECT_EQ(pixel(p.base, x, g.keys_top + 1), ground);
        }
    }
}

TEST(VideoLayers, CardWordsFromTheCaption) {
    const struct {
        const char* caption;
        const char* name;
        std::vector<std::string> icons;
    } cases[] = {
        {"Made with Scribbane + Bellowyn", "Scribbane + Bellowyn", {"scribbane", "bellowyn"}},
        {"Made with Bellowyn", "Bellowyn", {"bellowyn"}},
        {"Made with Quorzel", "Quorzel", {"quorzel"}},
        {"A song for Quorzel", "A song for Quorzel", {"quorzel"}},
        {"made with Bellowyn", "made with Bellowyn", {"bellowyn"}},
        {"Played at home", "Played at home", {"tarnvik"}},
        {"Made with Scribbane", "Scribbane", {"scribbane", "tarnvik"}},
    };
    // The cases show that only the exact "Made with " prefix is dropped from the name, that each
    // known name gives its own icon, that a caption naming none gets "tarnvik", and that a lone
    // "scribbane" is paired with "tarnvik" while a lone "bellowyn" or "quorzel" stands alone.
    for (const auto& c : cases) {
        const CardWords words = card_words(c.caption);
        EXPECT_EQ(words.name, c.name) << c.caption;
        EXPECT_EQ(words.icons, c.icons) << c.caption;
    }
}

// Every fully opaque pixel of `png` stands on the card at (left, top) in its own colour.
void expect_icon(const Picture& card, std::span<const unsigned char> png, std::int64_t left, std::int64_t top) {
    const auto icon = platform::decode_png(png);
    // ASSERT in a void helper returns only from expect_icon, and the calling test goes on.
    ASSERT_TRUE(icon.has_value());
    std::size_t opaque = 0, wrong = 0;
    for (int y = 0; y < icon->height; ++y)
        for (int x = 0; x < icon->width; ++x) {
            // The decoded image is RGBA in rows, four bytes a pixel.
            const unsigned char* rgba = icon->rgba.data() + (std::size_t(y) * icon->width + std::size_t(x)) * 4;
            // Pixels with any transparency are left out of both counts.
            if (rgba[3] != 255) continue;
            ++opaque;
            wrong += pixel(card, left + x, top + y) != Rgb{rgba[0], rgba[1], rgba[2]};
        }
    // A 150 × 150 icon has 22500 pixels; needing more than 10000 opaque ones keeps a zero wrong
    // count from passing on a nearly empty image.
    EXPECT_GT(opaque, 10000u);
    EXPECT_EQ(wrong, 0u);
}

TEST(VideoLayers, EndCardHaloIconsAndName) {
    const Painter p = painter(Look{.caption = "Made with Scribbane + Bellowyn"});
    KeepOnFailure keep(p.card);
    const ThemeColours& c = p.colours;

    // Two icons of 150 with 36 between them, centred: (1080 − 336) ÷ 2 = 372.
    expect_icon(p.card, embedded::CARD_SCRIBBANE_150, 372, 560);
    // 150 for the first icon plus the 36 gap puts the second at 372 + 186 = 558, and 558 + 150 =
    // 708 = 1080 − 372.
    expect_icon(p.card, embedded::CARD_BELLOWYN_150, 372 + 186, 560);

    // The halo: d = ⌈60 × distance⌉, a = (1 − d ÷ 60)^1.5 × 0.16 × 255 halves to even.
    const struct {
        std::int64_t x, y;
        unsigned a;
    } rings[] = {{540, 760, 36}, {240, 806, 17}, {540, 250, 1}, {540, 230, 0}, {540, 207, 0}, {1079, 0, 0}};
    for (const auto& r : rings) {
        const auto mix = [&](std::uint8_t halo, std::uint8_t ground) {
            // Integer blend rounded to nearest by the +127. With a = 0 it gives (255 × ground +
            // 127) ÷ 255 = ground exactly, so the far points, such as corner (1079, 0), must be
            // plain background.
            return static_cast<std::uint8_t>((r.a * halo + (255 - r.a) * ground + 127) / 255);
        };
        EXPECT_EQ(pixel(p.card, r.x, r.y), (Rgb{mix(c.halo.r, c.background.r), mix(c.halo.g, c.background.g),
                                                mix(c.halo.b, c.background.b)}))
            << r.x << "," << r.y;
    }

    // The name in the title colour, centred on its baseline; the domain in its own.
    const std::int64_t name_width = p.fonts.width("Scribbane + Bellowyn", 1, 64);
    std::int64_t first = -1, last = -1;
    // Scans the 65 rows from 846 to the baseline at 910 in every column, recording the first and
    // last columns that hold title colour.
    for (std::int64_t x = 0; x < 1080; ++x)
        for (std::int64_t y = 910 - 64; y <= 910; ++y)
            if (pixel(p.card, x, y) == c.title_text) {
                if (first < 0) first = x;
                last = x;
            }
    ASSERT_GE(first, 0);
    EXPECT_NEAR((first + last) / 2.0, 540.0, 4.0);
    // The ink's extent must agree with the measured width to within 12 pixels.
    EXPECT_NEAR(double(last - first), double(name_width), 12.0);
}

TEST(VideoLayers, WideFooterIsOneLineCentredAsAWhole) {
    const Painter p = painter(Look{.caption = "Made with Bellowyn", .landscape = true});
    Picture frame = Picture::filled(p.base.width, p.base.height, {});
    p.scene(0.0, frame);
    KeepOnFailure keep(frame);
    const ThemeColours& c = p.colours;
    // a measures the caption with two spaces, a middle dot and two more spaces at size 28; b
    // measures the domain at the same size.
    const std::int64_t a = p.fonts.width("Made with Bellowyn  \u00B7  ", 0, 28);
    const std::int64_t b = p.fonts.width(MAKER_DOMAIN, 1, 28);
    // x0 is where the whole line starts when it is centred in the 1920 wide frame.
    const double x0 = (1920 - double(a + b)) / 2;
    std::int64_t caption_last = -1, domain_first = 1920, ink_first = 1920, ink_last = -1;
    // Only the bottom 100 rows are scanned. Any pixel not background counts as ink, and the
    // caption and domain colours are tracked apart.
    for (std::int64_t y = 980; y < 1080; ++y)
        for (std::int64_t x = 0; x < 1920; ++x) {
            const Rgb here = pixel(frame, x, y);
            if (here == c.background) continue;
            ink_first = std::min(ink_first, x);
            ink_last = std::max(ink_last, x);
            if (here == c.second_text) caption_last = std::max(caption_last, x);
            if (here == c.domain_text) domain_first = std::min(domain_first, x);
        }
    // All ink on the one line, within its measured span; caption before the domain.
    EXPECT_GE(double(ink_first), x0 - 2);
    EXPECT_LE(double(ink_last), x0 + double(a + b) + 2);
    EXPECT_LT(caption_last, domain_first);
    // The domain's ink starts no earlier than the caption and separator's width past x0, within 2
    // pixels.
    EXPECT_GE(double(domain_first), x0 + double(a) - 2);
    EXPECT_NEAR(double(ink_first + ink_last) / 2, 960.0, 4.0);
}

TEST(VideoLayers, HeaderKeepsATitleThatFitsAndShortensOneThatDoesNot) {
    const Painter fits = painter(Look{.title = "Waltz", .second = ""});
    const Painter long_one = painter(Look{.title = std::string(60, 'W'), .second = "Second line"});
    const Painter plain = painter(Look{.title = "", .second = ""});
    // An empty title and second line leave the strip plain background.
    for (std::size_t i = 0; i < plain.header.size(); i += 3)
        ASSERT_EQ((Rgb{plain.header[i], plain.header[i + 1], plain.header[i + 2]}), plain.colours.background) << i;
    EXPECT_NE(fits.header, plain.header);
    // The shortened title ends inside the margin; the second line stands under it.
    const auto ink_in_column = [](const Painter& p, std::int64_t x, std::int64_t from, std::int64_t to) {
        for (std::int64_t y = from; y < to; ++y) {
            // Header rows are 1080 pixels of three bytes each.
            const std::uint8_t* at = p.header.data() + (std::size_t(y) * 1080 + std::size_t(x)) * 3;
            if (Rgb{at[0], at[1], at[2]} != p.colours.background) return true;
        }
        return false;
    };
    // A 60-letter title of W's is too wide, yet the two outermost columns at each side show no ink
    // anywhere in rows 0 to 311.
    for (std::int64_t x : {0, 71, 1009, 1079}) EXPECT_FALSE(ink_in_column(long_one, x, 0, 312)) << x;
    // Column 80 must show ink in the 57 rows from 180 to 236 inclusive.
    EXPECT_TRUE(ink_in_column(long_one, 80, 236 - 56, 237));
}

}  // namespace
}  // namespace tarnvik::video::draw
