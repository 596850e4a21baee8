// One frame of a song video at a moment t: a copy of the base frame, the notes
// falling towards the keyboard, the keyboard with its lit keys, the header, the
// fade under it, the progress bar and the footer. Notes are drawn first, so
// that they disappear under the keyboard and come out from under the header
// through the fade.
//
// Only the notes that can show are looked at: those starting up to
// `look_ahead` after t and at most the longest note's length (and 0.05 s)
// before it, found by binary search in the song's notes, which are ordered by
// start. Nothing here takes memory.
#include "tarnvik/video/draw.hpp"

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/numbers.hpp"

#include <algorithm>
#include <cstring>

namespace tarnvik::video::draw {

namespace numbers = tarnvik_core::numbers;

namespace {

// Fills rows `first` .. `last` (both kept inside the picture) across the whole width.
void fill_rows(Picture& out, std::int64_t first, std::int64_t last, Rgb colour) {
    first = std::max<std::int64_t>(first, 0);
    last = std::min<std::int64_t>(last, std::int64_t{out.height} - 1);
    for (std::int64_t row = first; row <= last; ++row) {
        std::uint8_t* p = out.pixels.data() + std::size_t(row) * out.width * 3;
        for (std::uint32_t x = 0; x < out.width; ++x, p += 3) p[0] = colour.r, p[1] = colour.g, p[2] = colour.b;
    }
}

// Fills columns `left` .. `right` of rows `first` .. `last`, all kept inside the picture.
void fill_block(Picture& out, std::int64_t left, std::int64_t right, std::int64_t first, std::int64_t last,
                Rgb colour) {
    left = std::max<std::int64_t>(left, 0);
    right = std::min<std::int64_t>(right, std::int64_t{out.width} - 1);
    first = std::max<std::int64_t>(first, 0);
    last = std::min<std::int64_t>(last, std::int64_t{out.height} - 1);
    for (std::int64_t row = first; row <= last; ++row) {
        std::uint8_t* p = out.pixels.data() + (std::size_t(row) * out.width + std::size_t(left)) * 3;
        for (std::int64_t x = left; x <= right; ++x, p += 3) p[0] = colour.r, p[1] = colour.g, p[2] = colour.b;
    }
}

// A key's lit state during one frame.
struct Lit {
    bool on = false;
    Rgb colour;
};

}  // namespace

void Painter::scene(double t, Picture& out) const {
    const Geometry& g = geometry;
    const ThemeColours& c = colours;
    if (out.width != base.width || out.height != base.height || out.pixels.size() != base.pixels.size())
        tarnvik_core::fatal("painting a video frame into a picture of another size");
    std::memcpy(out.pixels.data(), base.pixels.data(), base.pixels.size());

    // The notes that can show at t: start ≤ t + look_ahead, and end ≥ t − 0.05,
    // which no note starting before t − 0.05 − longest reaches.
    const auto by_start = [](const song::Note& n, double at) { return n.start < at; };
    const auto first = std::lower_bound(song.notes.begin(), song.notes.end(), t - 0.05 - longest, by_start);
    const auto last = std::upper_bound(song.notes.begin(), song.notes.end(), t + g.look_ahead,
                                       [](double at, const song::Note& n) { return at < n.start; });

    // The theme's colour of a note, before shading.
    const auto theme_colour = [&](const song::Note& n) {
        if (song.parts && n.channel == 10) return c.part_a;
        if (song.parts && n.channel == 11) return c.part_b;
        return c.note;
    };

    const double keys_top = g.keys_top;
    for (auto it = first; it != last; ++it) {
        const song::Note& n = *it;
        if (t - 0.05 > n.end || n.start > t + g.look_ahead || n.key < song.low || n.key > song.high) continue;
        const double bottom = std::min(keys_top - (n.start - t) * speed, keys_top);
        const double top = std::max(keys_top - (n.end - t) * speed, g.fall_top - 40.0);
        if (top >= bottom) continue;
        Rgb colour;
        if (look.note_colour) {
            colour = *look.note_colour;
        } else {
            const Rgb full = theme_colour(n);
            const double f = n.velocity * (1.0 - c.quiet) / 127.0 + c.quiet;
            const auto shade = [f](std::uint8_t channel, std::uint8_t ground) {
                return numbers::round_even_saturate<std::uint8_t>((channel - ground) * f + ground);
            };
            colour = {shade(full.r, c.background.r), shade(full.g, c.background.g), shade(full.b, c.background.b)};
        }
        const KeyPlace& key = keys[n.key];
        out.rounded(key.x + 2.0, top, key.x + key.width - 2.0, bottom, 6.0, colour);
    }

    // Lit keys: a later note in the song's order wins its key. Never shaded.
    Lit lit[128];
    for (auto it = first; it != last; ++it) {
        const song::Note& n = *it;
        if (n.start <= t && t < n.end) lit[n.key & 0x7F] = {true, look.note_colour ? *look.note_colour : theme_colour(n)};
    }

    // The keyboard band, the lines above and below it, and the keys.
    const std::int64_t kt = at_pixel(keys_top);
    const std::int64_t kb = at_pixel(keys_top + g.keys_height);
    fill_rows(out, kt, kb, c.keybed);
    fill_rows(out, kt - 4, kt - 1, c.key_line);
    fill_rows(out, kb + 1, kb + 3, c.key_line);
    const std::int64_t black_bottom = kt + at_pixel(0.62 * g.keys_height);
    for (const bool white : {true, false}) {
        for (int key = song.low; key <= song.high && key < 128; ++key) {
            if (white_key(key) != white) continue;
            const KeyPlace& place = keys[key];
            const Rgb colour = lit[key].on ? lit[key].colour : (white ? c.white_key : c.black_key);
            const std::int64_t left = at_pixel(place.x), right = at_pixel(place.x + place.width);
            if (white)
                fill_block(out, left + 1, right - 2, kt, kb, colour);
            else
                fill_block(out, left, right, kt, black_bottom, colour);
        }
    }

    // The header over the top rows, then the fade from the background under it.
    if (header.size() != std::size_t(g.header_rows) * out.width * 3) tarnvik_core::fatal("painting a video frame's header");
    std::memcpy(out.pixels.data(), header.data(), header.size());
    const int fade_rows = g.fade_end - g.header_rows;
    for (int y = g.header_rows; y < g.fade_end; ++y) {
        const auto a = numbers::round_even_saturate<unsigned>((g.fade_end - y) * 255.0 / fade_rows);
        const unsigned r = a * c.background.r + 127, gr = a * c.background.g + 127, b = a * c.background.b + 127;
        std::uint8_t* p = out.pixels.data() + std::size_t(y) * out.width * 3;
        for (std::uint32_t x = 0; x < out.width; ++x, p += 3) {
            p[0] = static_cast<std::uint8_t>((r + (255 - a) * p[0]) / 255);
            p[1] = static_cast<std::uint8_t>((gr + (255 - a) * p[1]) / 255);
            p[2] = static_cast<std::uint8_t>((b + (255 - a) * p[2]) / 255);
        }
    }

    if (look.bar) {
        out.rounded(g.margin, g.bar_top, g.width - g.margin, g.bar_bottom, 3.0, c.bar_track);
        const double p = numbers::clamp_number(t / std::max(song.length, 1e-9), 0.0, 1.0, 0.0);
        if (p > 0.0)
            out.rounded(g.margin, g.bar_top, (g.width - 2.0 * g.margin) * p + g.margin, g.bar_bottom, 3.0, c.bar_fill);
    }

    const std::size_t footer_at = std::size_t(g.footer_row) * out.width * 3;
    if (footer_at + footer.size() != out.pixels.size()) tarnvik_core::fatal("painting a video frame's footer");
    std::memcpy(out.pixels.data() + footer_at, footer.data(), footer.size());
}

}  // namespace tarnvik::video::draw
