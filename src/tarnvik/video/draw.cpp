// The painter's look and its layers: shapes, themes, key positions, the base
// frame, the header and footer strips and the end card.
//
// Sections: [section] shapes and themes · [section] pictures · [section] keys
// · [section] layers · [section] the painter
#include "tarnvik/video/draw.hpp"

#include "tarnvik/base/maker.hpp"
#include "tarnvik/platform/png_picture.hpp"
#include "tarnvik/video/backdrop_blur.hpp"
#include "tarnvik/video/hand_picture.hpp"
#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/numbers.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>

namespace tarnvik::embedded {
// The end card's icons, drawn at build time (programs/icons/draw_icons.cpp).
extern const std::span<const unsigned char> CARD_SCRIBBANE_150, CARD_SCRIBBANE_130, CARD_TARNVIK_150,
    CARD_TARNVIK_130, CARD_QUORZEL_150, CARD_QUORZEL_130, CARD_BELLOWYN_150, CARD_BELLOWYN_130;
}  // namespace tarnvik::embedded

namespace tarnvik::video::draw {

namespace numbers = tarnvik_core::numbers;

namespace {

// Pixel positions farther out than this are as good as infinitely far.
constexpr double FAR_EDGE = 1099511627776.0;  // 2^40

// [section] shapes and themes

constexpr Geometry TALL{
    .width = 1080, .height = 1920, .margin = 72, .header_rows = 312, .fade_end = 400,
    .second_size = 34, .second_baseline = 290, .bar_top = 330, .bar_bottom = 336, .fall_top = 300,
    .keys_top = 1500, .keys_height = 115, .look_ahead = 2.6, .footer_row = 1670,
    .tag_size = 32, .tag_baseline = 1742, .domain_size = 32, .domain_baseline = 1790,
    .icon_size = 150, .icon_top = 560, .with_size = 40, .with_baseline = 830,
    .card_domain_size = 54, .card_domain_baseline = 1040,
    .halo_x = 540, .halo_y = 806, .halo_width = 700, .halo_height = 600,
    .title_size = 84, .title_smallest = 56, .title_baseline = 236,
    .name_size = 64, .name_smallest = 44, .name_baseline = 910, .wide = false};

// The landscape frame, which geometry_of picks when the look is landscape. Its picture region runs
// from row 190 to row 749, 560 rows under the header.
constexpr Geometry WIDE{
    .width = 1920, .height = 1080, .margin = 96, .header_rows = 190, .fade_end = 240,
    .second_size = 30, .second_baseline = 158, .bar_top = 186, .bar_bottom = 192, .fall_top = 200,
    .keys_top = 750, .keys_height = 180, .look_ahead = 2.0, .footer_row = 980,
    .tag_size = 28, .tag_baseline = 1034, .domain_size = 28, .domain_baseline = 1034,
    .icon_size = 130, .icon_top = 250, .with_size = 36, .with_baseline = 480,
    .card_domain_size = 48, .card_domain_baseline = 670,
    .halo_x = 960, .halo_y = 480, .halo_width = 900, .halo_height = 520,
    .title_size = 64, .title_smallest = 44, .title_baseline = 112,
    .name_size = 60, .name_smallest = 44, .name_baseline = 556, .wide = true};

//                       halo  quiet background      octave_line     key_line        keybed
//                       white_key        black_key     part_a          part_b          note
//                       title_text       second_text      bar_track        bar_fill       domain_text    halo
constexpr ThemeColours QUILLO{0.16, 0.55, {15, 17, 21}, {30, 34, 42}, {42, 47, 58}, {15, 17, 21},
                              {232, 234, 238}, {24, 26, 32}, {255, 150, 20}, {60, 210, 90}, {70, 150, 255},
                              {233, 235, 240}, {164, 171, 184}, {42, 47, 58}, {70, 150, 255}, {70, 150, 255},
                              {70, 150, 255}};
constexpr ThemeColours WARM{0.14, 0.55, {21, 17, 15}, {38, 31, 27}, {58, 47, 40}, {21, 17, 15},
                            {185, 171, 153}, {28, 22, 19}, {255, 122, 89}, {255, 194, 75}, {244, 241, 234},
                            {244, 241, 234}, {185, 171, 156}, {58, 47, 40}, {255, 194, 75}, {255, 194, 75},
                            {255, 122, 89}};
constexpr ThemeColours LIGHT{0.10, 0.75, {233, 236, 240}, {211, 216, 223}, {58, 63, 74}, {95, 102, 114},
                             {255, 255, 255}, {31, 34, 40}, {194, 90, 0}, {19, 138, 58}, {31, 90, 214},
                             {17, 20, 24}, {75, 82, 96}, {207, 212, 220}, {31, 90, 214}, {31, 90, 214},
                             {31, 90, 214}};

// [section] layers

// The separator of the wide footer's one line: two spaces, a middle dot, two spaces.
constexpr std::string_view WIDE_SEPARATOR = "  \u00B7  ";

// The embedded PNG for an end-card word at 150 or 130 pixels, the two icon sizes TALL and WIDE
// use. Any other size is fatal, and any word but the three named ones gets the tarnvik icon.
std::span<const unsigned char> icon_png(std::string_view word, int size) {
    using namespace tarnvik::embedded;
    const bool big = size == 150;
    if (size != 150 && size != 130) tarnvik_core::fatal("choosing an end card icon");
    if (word == "scribbane") return big ? CARD_SCRIBBANE_150 : CARD_SCRIBBANE_130;
    if (word == "quorzel") return big ? CARD_QUORZEL_150 : CARD_QUORZEL_130;
    if (word == "bellowyn") return big ? CARD_BELLOWYN_150 : CARD_BELLOWYN_130;
    return big ? CARD_TARNVIK_150 : CARD_TARNVIK_130;
}

// Blends `colour` over the pixel at `p` with opacity `alpha` of 255, in whole numbers.
void lay(std::uint8_t* p, const std::uint8_t* colour, unsigned alpha) {
    // Adding 127 before dividing by 255 rounds to nearest. Alpha 255 gives exactly the colour and
    // alpha 0 leaves the pixel. Colour 200 at alpha 128 over 0 gives (25600 + 127) / 255 = 100.
    for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>((colour[k] * alpha + p[k] * (255 - alpha) + 127) / 255);
}

Picture base_frame(const Geometry& g, const ThemeColours& c, const std::array<KeyPlace, 128>& keys,
                   const song::Song& song) {
    Picture base = Picture::filled(g.width, g.height, c.background);
    // Without a background picture, a guide line stands left of every C.
    for (int key = song.low + 1; key <= song.high; ++key) {
        // Key numbers divisible by 12 are Cs. Starting at low + 1 skips the lowest key even when
        // it is a C.
        if (key % 12 != 0) continue;
        const std::int64_t x = at_pixel(keys[key].x);
        // Two columns: the one just left of the key's rounded left edge, and the edge itself.
        // Columns off the frame are skipped.
        for (std::int64_t column : {x - 1, x}) {
            if (column < 0 || column >= g.width) continue;
            // The line runs from fall_top through keys_top inclusive, clamped to the frame's rows.
            for (int row = std::max(g.fall_top, 0); row <= std::min(g.keys_top, g.height - 1); ++row) {
                std::uint8_t* p = base.pixels.data() + (std::size_t(row) * g.width + std::size_t(column)) * 3;
                p[0] = c.octave_line.r, p[1] = c.octave_line.g, p[2] = c.octave_line.b;
            }
        }
    }
    return base;
}

// The background picture in rows header_rows … keys_top − 1 across the whole
// width: scaled to cover that region in its upright shape, the window at
// `look.position` (0 the left or top end, 1 the right or bottom end) cut from
// it, laid over the background, then blurred (Blurred) and dimmed halfway to
// the background (Dimmed, Blurred). The sentence of a picture that fails.
std::expected<void, std::string> lay_picture(Picture& base, const Geometry& g, const ThemeColours& c, const Look& look,
                                             std::uint64_t most_scan_blocks) {
    const auto opened = backdrop::open(*look.picture);
    if (!opened) return std::unexpected(opened.error());
    const auto frame_width = static_cast<std::uint64_t>(g.width);
    // The picture fills the rows from header_rows to keys_top − 1: 1188 rows in the tall frame and
    // 560 in the wide one.
    const auto rows = static_cast<std::uint64_t>(g.keys_top - g.header_rows);
    const hand::PictureSize shown = hand::upright_size({opened->width, opened->height}, opened->transform);
    // The larger of the two ratios makes the picture cover the region both ways and crops the
    // other way. For a 4000 × 3000 picture in the tall frame, max(0.27, 0.396) = 0.396.
    const double s = std::max(static_cast<double>(frame_width) / static_cast<double>(shown.width),
                              static_cast<double>(rows) / static_cast<double>(shown.height));
    const auto rounded = [](double v) { return numbers::round_saturate<std::uint64_t>(v); };
    // Rounding could fall a pixel short of the region, so the max keeps each side at least the
    // region's size and the window below fits. The example gives 1584 × 1188.
    const hand::PictureSize scaled{std::max(frame_width, rounded(static_cast<double>(shown.width) * s)),
                                   std::max(rows, rounded(static_cast<double>(shown.height) * s))};
    const double p = numbers::clamp_number(look.position, 0.0, 1.0, 0.0);
    // The spare width and height are each multiplied by the position. At 0.5 the example's window
    // starts 252 pixels in, which centres it.
    const backdrop::Window window{rounded(static_cast<double>(scaled.width - frame_width) * p),
                                  rounded(static_cast<double>(scaled.height - rows) * p), frame_width, rows};
    auto copy = hand::oriented_copy(*opened, scaled, window, c.background, most_scan_blocks);
    if (!copy) return std::unexpected(copy.error());
    std::vector<std::uint8_t>& pixels = copy->pixels;
    if (look.picture_look == PictureLook::Blurred) {
        // The radius comes from the region's longer side: 1188 / 64 = 18 in the tall frame, 1920 /
        // 64 = 30 in the wide one.
        const std::uint32_t radius = backdrop::blur_radius(std::max(frame_width, rows));
        for (int round = 0; round < 3; ++round) {
            backdrop::blur(pixels, frame_width, rows, frame_width * 3, 3, radius);
            backdrop::blur(pixels, rows, frame_width, 3, frame_width * 3, radius);
        }
    }
    // Dimmed and Blurred both move each byte halfway to the background's matching channel, and i %
    // 3 picks that channel. A byte of 201 over a ground of 15 becomes 108.
    if (look.picture_look != PictureLook::AsIs) {
        const std::uint8_t ground[3] = {c.background.r, c.background.g, c.background.b};
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const double v = pixels[i];
            pixels[i] = numbers::round_saturate<std::uint8_t>((ground[i % 3] - v) * 0.5 + v);
        }
    }
    // The region is full-width, so the window's rows go into the base as one contiguous run
    // starting at row header_rows.
    std::copy(pixels.begin(), pixels.end(), base.pixels.begin() + std::ptrdiff_t(std::size_t(g.header_rows) * g.width * 3));
    return {};
}

std::vector<std::uint8_t> header_strip(const Geometry& g, const ThemeColours& c, const text::Fonts& fonts,
                                       const Look& look) {
    Picture strip = Picture::filled(g.width, g.header_rows, c.background);
    const std::int64_t widest = g.width - 2 * g.margin;
    // The title uses font 1 and shrinks from title_size toward title_smallest to fit between the
    // margins. What fit returns, text and size, is what gets drawn.
    const text::Fitted title = fonts.fit(look.title, 1, g.title_size, g.title_smallest, widest);
    fonts.draw(strip.pixels, g.width, title.text, 1, title.size, g.margin, g.title_baseline, false, c.title_text);
    if (!look.second.empty()) {
        // The second line is fitted with its largest and smallest sizes equal, so it never
        // shrinks.
        const text::Fitted second = fonts.fit(look.second, 0, g.second_size, g.second_size, widest);
        fonts.draw(strip.pixels, g.width, second.text, 0, second.size, g.margin, g.second_baseline, false,
                   c.second_text);
    }
    // Only the pixel bytes are returned; the strip is g.width wide and header_rows high.
    return std::move(strip.pixels);
}

std::vector<std::uint8_t> footer_strip(const Geometry& g, const ThemeColours& c, const text::Fonts& fonts,
                                       const Look& look) {
    // Only rows footer_row .. height − 1 are kept: the strip is drawn alone,
    // every baseline moved up by footer_row.
    Picture strip = Picture::filled(g.width, g.height - g.footer_row, c.background);
    // Baselines shift up by footer_row: in the tall frame the tag sits at 1742 − 1670 = 72 within
    // the strip.
    const double tag_baseline = g.tag_baseline - g.footer_row, domain_baseline = g.domain_baseline - g.footer_row;
    if (look.tag) {
        if (!g.wide) {
            // In the tall frame, caption and domain go on two centred lines, in fonts 0 and 1.
            fonts.draw(strip.pixels, g.width, look.caption, 0, g.tag_size, g.width / 2.0, tag_baseline, true,
                       c.second_text);
            fonts.draw(strip.pixels, g.width, MAKER_DOMAIN, 1, g.domain_size, g.width / 2.0, domain_baseline, true,
                       c.domain_text);
        } else {
            // One line, centred as a whole; neither part is fitted.
            const std::string first = look.caption + std::string(WIDE_SEPARATOR);
            const std::int64_t a = fonts.width(first, 0, g.tag_size);
            const std::int64_t b = fonts.width(MAKER_DOMAIN, 1, g.domain_size);
            // This is the pair's left edge, centring their total width. A 400-pixel
            // caption-with-separator and a 200-pixel domain in a 1920-wide frame start at 660.
            const double x0 = (g.width - static_cast<double>(a + b)) / 2.0;
            fonts.draw(strip.pixels, g.width, first, 0, g.tag_size, x0, tag_baseline, false, c.second_text);
            // The domain starts where the caption's measured width ends; in WIDE both baselines
            // are the same row, 1034.
            fonts.draw(strip.pixels, g.width, MAKER_DOMAIN, 1, g.domain_size, x0 + static_cast<double>(a),
                       domain_baseline, false, c.domain_text);
        }
    }
    // Only the pixel bytes are returned: g.width wide and height − footer_row high.
    return std::move(strip.pixels);
}

// An ellipse of 60 rings around the card's centre, strongest in the middle.
void halo(Picture& card, const Geometry& g, const ThemeColours& c) {
    const std::uint8_t colour[3] = {c.halo.r, c.halo.g, c.halo.b};
    // The opacity of each ring d = 1 .. 60; ring 0 is none (d is at least 1).
    unsigned ring_alpha[61] = {};
    // Opacity falls as (1 − d/60)^1.5 times halo_strength. With QUILLO's 0.16, ring 1 gets about
    // 40 of 255 and ring 60 gets 0.
    for (int d = 1; d <= 60; ++d)
        ring_alpha[d] = numbers::round_even_saturate<unsigned>(std::pow(1.0 - d / 60.0, 1.5) * c.halo_strength * 255.0);
    // Only pixels within the ellipse (d ≤ 60) change.
    const int x0 = std::max(0, g.halo_x - g.halo_width - 1), x1 = std::min(g.width - 1, g.halo_x + g.halo_width + 1);
    // Together with the column bounds above, this is a box one pixel beyond the ellipse's
    // half-widths, clipped to the frame.
    const int y0 = std::max(0, g.halo_y - g.halo_height - 1), y1 = std::min(g.height - 1, g.halo_y + g.halo_height + 1);
    for (int y = y0; y <= y1; ++y) {
        const double dy = (y - g.halo_y) / static_cast<double>(g.halo_height);
        for (int x = x0; x <= x1; ++x) {
            const double dx = (x - g.halo_x) / static_cast<double>(g.halo_width);
            // The ring is the elliptic distance scaled to 60 and rounded up. The centre would give
            // 0, so it is raised to ring 1.
            const double d = std::max(1.0, std::ceil(60.0 * std::sqrt(dx * dx + dy * dy)));
            if (d > 60.0) continue;
            const unsigned a = ring_alpha[numbers::saturate<int>(d)];
            if (a > 0) lay(card.pixels.data() + (std::size_t(y) * g.width + std::size_t(x)) * 3, colour, a);
        }
    }
}

Picture end_card(const Geometry& g, const ThemeColours& c, const text::Fonts& fonts, const Look& look) {
    Picture card = Picture::filled(g.width, g.height, c.background);
    halo(card, g, c);

    const CardWords words = card_words(look.caption);
    const std::int64_t n = static_cast<std::int64_t>(words.icons.size());
    // Icons are 36 pixels apart. Two 150-pixel icons make a 336-pixel row, which starts at 372 in
    // the 1080-wide frame.
    const std::int64_t row_width = n * g.icon_size + (n - 1) * 36;
    std::int64_t left = at_pixel((g.width - static_cast<double>(row_width)) / 2.0);
    for (const std::string& word : words.icons) {
        const auto icon = platform::decode_png(icon_png(word, g.icon_size));
        // Each embedded icon must decode at exactly the size asked for; anything else is fatal.
        if (!icon || icon->width != g.icon_size || icon->height != g.icon_size)
            tarnvik_core::fatal("decoding an end card icon");
        for (int y = 0; y < icon->height; ++y) {
            const std::int64_t row = g.icon_top + y;
            if (row < 0 || row >= g.height) continue;
            for (int x = 0; x < icon->width; ++x) {
                const std::int64_t column = left + x;
                if (column < 0 || column >= g.width) continue;
                const unsigned char* rgba = icon->rgba.data() + (std::size_t(y) * icon->width + std::size_t(x)) * 4;
                // Each icon pixel is laid with its own alpha byte as the opacity.
                lay(card.pixels.data() + (std::size_t(row) * g.width + std::size_t(column)) * 3, rgba, rgba[3]);
            }
        }
        left += g.icon_size + 36;
    }

    const double middle = g.width / 2.0;
    fonts.draw(card.pixels, g.width, "Made with", 0, g.with_size, middle, g.with_baseline, true, c.second_text);
    // The name shrinks from name_size toward name_smallest to fit between the margins; the other
    // two lines keep fixed sizes.
    const text::Fitted name = fonts.fit(words.name, 1, g.name_size, g.name_smallest, g.width - 2 * g.margin);
    fonts.draw(card.pixels, g.width, name.text, 1, name.size, middle, g.name_baseline, true, c.title_text);
    fonts.draw(card.pixels, g.width, MAKER_DOMAIN, 1, g.card_domain_size, middle, g.card_domain_baseline, true,
               c.domain_text);
    return card;
}

}  // namespace

// Rounds halves to even and saturates: 2.5 gives 2 and 3.5 gives 4.
std::int64_t at_pixel(double coordinate) { return numbers::round_even_saturate<std::int64_t>(coordinate); }

bool white_key(int key) {
    // Taken modulo 12 with 0 as a C, the white keys are C, D, E, F, G, A and B.
    switch (key % 12) {
        case 0: case 2: case 4: case 5: case 7: case 9: case 11: return true;
        default: return false;
    }
}

const Geometry& geometry_of(bool landscape) { return landscape ? WIDE : TALL; }

// ThemeName::Quillo, and any value outside the three named ones, fall through to QUILLO.
const ThemeColours& colours_of(ThemeName theme) {
    switch (theme) {
        case ThemeName::Warm: return WARM;
        case ThemeName::Light: return LIGHT;
        case ThemeName::Quillo: break;
    }
    return QUILLO;
}

// [section] pictures

Picture Picture::filled(std::uint32_t width, std::uint32_t height, Rgb colour) {
    Picture p;
    p.width = width;
    p.height = height;
    // Three bytes per pixel (red, green, blue), with rows one after another and no padding.
    p.pixels.resize(std::size_t(width) * height * 3);
    for (std::size_t i = 0; i < p.pixels.size(); i += 3) {
        p.pixels[i] = colour.r;
        p.pixels[i + 1] = colour.g;
        p.pixels[i + 2] = colour.b;
    }
    return p;
}

void Picture::rounded(double left_edge, double top_edge, double right_edge, double bottom_edge, double radius,
                      Rgb colour) {
    // Edges far outside any picture are brought to ±2^40 pixels, so that no
    // sum of pixel positions below can overflow; what shows does not change.
    const auto edge = [](double v) { return at_pixel(numbers::clamp_number(v, -FAR_EDGE, FAR_EDGE, 0.0)); };
    // Edges are clamped, then rounded half to even; the rectangle includes both its end rows and
    // end columns.
    const std::int64_t left = edge(left_edge), top = edge(top_edge), right = edge(right_edge), bottom = edge(bottom_edge);
    // A rectangle whose edges are inverted paints nothing.
    if (bottom < top || right < left) return;
    // The corner radius is at most half the smaller side, counted inclusively: a 10 × 4 rectangle
    // caps it at 2.
    const double r = numbers::min_number(radius, std::min((right - left + 1) / 2.0, (bottom - top + 1) / 2.0));
    const std::int64_t first = std::max<std::int64_t>(top, 0);
    const std::int64_t last = std::min<std::int64_t>(bottom, std::int64_t{height} - 1);
    for (std::int64_t row = first; row <= last; ++row) {
        const auto j = static_cast<double>(row - top);
        // d is the row's distance from the nearer of the top and bottom, measured at the row's
        // centre.
        const double d = std::min(j, static_cast<double>(bottom - top) - j) + 0.5;
        // Within the corners, each row is cut where the circle of radius r crosses it. With r =
        // 10, the top row (d = 0.5) loses at_pixel(10 − √9.75) = 7 pixels at each end.
        const std::int64_t inset = r <= d ? 0 : at_pixel(r - std::sqrt(std::max(0.0, r * r - (r - d) * (r - d))));
        const std::int64_t from = std::max<std::int64_t>(left + inset, 0);
        // Only rows and columns inside the picture are written.
        const std::int64_t to = std::min<std::int64_t>(right - inset, std::int64_t{width} - 1);
        std::uint8_t* line = pixels.data() + std::size_t(row) * width * 3;
        for (std::int64_t x = from; x <= to; ++x) {
            line[x * 3] = colour.r;
            line[x * 3 + 1] = colour.g;
            line[x * 3 + 2] = colour.b;
        }
    }
}

// [section] keys

std::array<KeyPlace, 128> key_places(double width, std::uint8_t low, std::uint8_t high) {
    std::array<KeyPlace, 128> keys{};
    int whites = 0;
    // Counts the white keys from low to high, stopping below 128; they share the width equally.
    for (int key = low; key <= high && key < 128; ++key) whites += white_key(key);
    // With no white key in range, every place stays zero.
    if (whites == 0) return keys;
    const double w = width / whites;
    int i = 0;
    for (int key = low; key <= high && key < 128; ++key) {
        if (white_key(key)) {
            keys[key] = {i * w, w};
            ++i;
        } else {
            // A black key is 0.64 of a white key wide and starts 0.32 before the end of the key
            // below it, so it straddles their boundary. With w = 20 and a white key at 0, the
            // black key spans 13.6 to 26.4.
            keys[key] = {(key > 0 ? keys[key - 1].x : 0.0) + w - 0.32 * w, 0.64 * w};
        }
    }
    return keys;
}

CardWords card_words(const std::string& caption) {
    constexpr std::string_view MADE_WITH = "Made with ";
    CardWords words;
    // A caption that begins exactly with "Made with " loses that prefix; otherwise the whole
    // caption is the name.
    words.name = caption.starts_with(MADE_WITH) ? caption.substr(MADE_WITH.size()) : caption;
    const auto names = [&](std::string_view what) { return words.name.find(what) != std::string::npos; };
    // Bellowyn wins over Quorzel, and tarnvik is the default; a named Scribbane adds its icon
    // first. "Made with Scribbane Quorzel" gives the name "Scribbane Quorzel" and the icons
    // scribbane and quorzel.
    const char* edition = names("Bellowyn") ? "bellowyn" : names("Quorzel") ? "quorzel" : "tarnvik";
    if (names("Scribbane")) words.icons.emplace_back("scribbane");
    words.icons.emplace_back(edition);
    return words;
}

// [section] the painter

Painter::Painter(song::Song song_, Look look_, const Geometry& geometry_, text::Fonts fonts_,
                 const ThemeColours& colours_)
    : song(std::move(song_)), look(std::move(look_)), geometry(geometry_), fonts(std::move(fonts_)),
      colours(colours_), keys(key_places(geometry_.width, song.low, song.high)) {}

std::expected<Painter, std::string> Painter::make(song::Song song, Look look, std::uint64_t most_scan_blocks) {
    const Geometry& g = geometry_of(look.landscape);
    const ThemeColours& c = colours_of(look.theme);
    // The constructor places the keys from the frame's width and the song's range before anything
    // below draws with them.
    Painter painter(std::move(song), std::move(look), g, text::Fonts::embedded(), c);
    if (painter.look.picture) {
        // With a picture there are no guide lines: it fills the falling notes' rows.
        painter.base = Picture::filled(g.width, g.height, c.background);
        // A picture that fails to open or decode stops the painter, and its refusal sentence is
        // passed up.
        if (auto laid = lay_picture(painter.base, g, c, painter.look, most_scan_blocks); !laid) return std::unexpected(laid.error());
    } else {
        painter.base = base_frame(g, c, painter.keys, painter.song);
    }
    // The strips and the end card are each drawn once, here, from the look and the fonts.
    painter.header = header_strip(g, c, painter.fonts, painter.look);
    painter.footer = footer_strip(g, c, painter.fonts, painter.look);
    painter.card = end_card(g, c, painter.fonts, painter.look);
    // The fall distance from fall_top to keys_top over look_ahead: (1500 − 300) / 2.6 ≈ 461.5 in
    // the tall frame and (750 − 200) / 2 = 275 in the wide one.
    painter.speed = (g.keys_top - g.fall_top) / g.look_ahead;
    // The longest note's end − start over all of the song's notes.
    for (const song::Note& n : painter.song.notes) painter.longest = numbers::max_number(painter.longest, n.end - n.start);
    return painter;
}

}  // namespace tarnvik::video::draw
