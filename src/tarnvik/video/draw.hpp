#pragma once
// The frame painter of song videos: falling notes over an 88-key keyboard,
// a title block at the top, an optional "Made with" line along the bottom and
// an end card.
//
//   rows 0 .. header_rows        header strip: title, second line (drawn once)
//        .. fade_end             fade from the background into the falling notes
//        .. keys_top             falling notes (guide lines at every C behind them)
//        .. keys_top+keys_height the keyboard, keys lit in their notes' colours
//        footer_row .. height    footer strip: caption and the maker's domain (drawn once)
//
// Everything that stays from frame to frame is made once by `Painter::make`
// (the geometry of the shape, the theme's colours, the key positions, and four
// layers: base frame, header, footer, end card), so that `scene` costs little
// more than copying bytes: it draws only the notes near its moment, the keys
// and the progress bar. `scene` looks only at the notes that can show at its
// moment (an index by start time and the song's longest note), so a frame of
// a long song costs what a frame of a short one does, and it takes no memory.
//
// Coordinates round halves to even; colour channels and sizes round halves
// away from zero.
#include "tarnvik/video/backdrop.hpp"
#include "tarnvik/video/song.hpp"
#include "tarnvik/video/text.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik::video::draw {

using text::Rgb;

// An RGB picture: rows top to bottom, each left to right, 3 bytes a pixel.
struct Picture {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // A picture filled with `colour`.
    static Picture filled(std::uint32_t width, std::uint32_t height, Rgb colour);

    // Fills the rectangle from `left` to `right` and `top` to `bottom`
    // (inclusive edges, rounded to whole pixels) with corners of `radius`;
    // whatever lies outside the picture is left out. An empty rectangle draws
    // nothing.
    void rounded(double left, double top, double right, double bottom, double radius, Rgb colour);
};

enum class PictureLook : std::uint8_t { AsIs = 0, Dimmed = 1, Blurred = 2 };
enum class ThemeName : std::uint8_t { Quillo = 0, Warm = 1, Light = 2 };

// Everything about a video's appearance besides the song, filled by whoever
// starts the video.
struct Look {
    std::string title{};                            // the large line at the top
    std::string second{};                           // the line under it; empty: none
    std::string caption{};                          // "Made with Bellowyn": the footer line, the end card's name and icons
    std::optional<std::filesystem::path> picture{}; // the background picture
    double position = 0.5;                          // which part of a large picture shows, 0..1
    PictureLook picture_look = PictureLook::AsIs;
    std::optional<Rgb> note_colour{};               // every note and lit key in this colour, unshaded
    bool tag = true;                                // the caption and the maker's domain in the footer
    bool card = true;                               // end on the end card (the encoder reads it)
    bool bar = true;                                // the progress bar
    bool landscape = false;                         // 1920 x 1080 instead of 1080 x 1920
    ThemeName theme = ThemeName::Quillo;
};

// The layout of one shape, in pixels of the frame (sizes: pixels per em;
// baselines: the y of a text's baseline).
struct Geometry {
    int width, height;
    int margin;                 // left edge of the title block and the bar; text may use width − 2 × margin
    int header_rows;            // rows of the header strip; start of the fade
    int fade_end;               // first row below the fade
    int second_size, second_baseline;
    int bar_top, bar_bottom;
    int fall_top;               // where a note look_ahead seconds away is drawn
    int keys_top;               // top row of the keyboard, where notes arrive when they sound
    int keys_height;
    double look_ahead;          // seconds of music above the keyboard
    int footer_row;             // first row of the footer strip
    int tag_size, tag_baseline;
    int domain_size, domain_baseline;
    int icon_size, icon_top;
    int with_size, with_baseline;
    int card_domain_size, card_domain_baseline;
    int halo_x, halo_y, halo_width, halo_height;
    int title_size, title_smallest, title_baseline;
    int name_size, name_smallest, name_baseline;
    bool wide;                  // the footer is one line
};

const Geometry& geometry_of(bool landscape);

struct ThemeColours {
    double halo_strength;  // peak opacity of the end card's halo
    double quiet;          // brightness of a note of velocity 0
    Rgb background, octave_line, key_line, keybed, white_key, black_key, part_a, part_b, note, title_text,
        second_text, bar_track, bar_fill, domain_text, halo;
};

const ThemeColours& colours_of(ThemeName theme);

// A key's place on the keyboard: its left edge and width in pixels; zero for
// keys off the keyboard.
struct KeyPlace {
    double x = 0.0;
    double width = 0.0;
};

// The whole pixel a coordinate falls on: halves go to the even neighbour.
std::int64_t at_pixel(double coordinate);

// Whether MIDI key `key` is a white key (C, D, E, F, G, A, B).
bool white_key(int key);

// The keys from `low` to `high` across a frame `width` wide: the white keys
// fill it exactly; each black key is 0.64 of a white key wide, centred on the
// boundary of its white neighbours.
std::array<KeyPlace, 128> key_places(double width, std::uint8_t low, std::uint8_t high);

// The end card's icon words for a caption: "scribbane" first when it names
// Scribbane, then the edition's word ("bellowyn", "quorzel", else
// "tarnvik"); and the name shown (the caption without "Made with ").
struct CardWords {
    std::string name;
    std::vector<std::string> icons;
};
CardWords card_words(const std::string& caption);

class Painter {
public:
    // Builds the painter of one video from its song and look: the layers are
    // drawn here, once; a JPEG picture's scans within `most_scan_blocks`.
    static std::expected<Painter, std::string> make(song::Song song, Look look,
                                                    std::uint64_t most_scan_blocks = backdrop::MOST_JPEG_SCAN_BLOCKS);

    // Draws the frame at `t` seconds from the song's start into `out`, which
    // must have the frame's size (anything else is an internal error).
    // Replaces every pixel; the same `t` always gives the same frame. Takes no
    // memory.
    void scene(double t, Picture& out) const;

    // Read-only after `make`.
    song::Song song;
    Look look;
    Picture base;                       // the whole frame: background, guide lines
    std::vector<std::uint8_t> header;   // rows 0 .. header_rows − 1 of the header strip
    std::vector<std::uint8_t> footer;   // rows footer_row .. height − 1 of the footer strip
    Picture card;                       // the whole frame: the end card
    Geometry geometry;
    text::Fonts fonts;
    ThemeColours colours;
    std::array<KeyPlace, 128> keys;
    double speed = 0.0;                 // pixels a second of the falling notes
    double longest = 0.0;               // seconds of the song's longest note: how far back a sounding note can start

private:
    Painter(song::Song song, Look look, const Geometry& geometry, text::Fonts fonts, const ThemeColours& colours);
};

}  // namespace tarnvik::video::draw
