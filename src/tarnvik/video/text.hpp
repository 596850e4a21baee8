#pragma once
// Words in a song video: the faces, measuring, fitting a text into a width
// (shrinking, then shortening with "…"), and drawing it with smooth edges into
// the frame painter's RGB pixels. The painter draws every text once, into its
// fixed layers, never per frame.
//
// Faces: Manrope SemiBold (weight 0) and Manrope ExtraBold (weight 1), both
// compiled into the program, with DejaVu Sans Bold as the fallback of both for
// characters Manrope lacks (●, arrows, Greek extended ...). No face is looked
// up on the machine, so videos look the same everywhere. Glyphs are read and
// rasterised by FreeType, unhinted, at whole-pixel origins.
//
// Sizes are pixels per em. Every advance is a whole number of pixels
// (halves away from zero), so widths are sums of whole numbers.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::video::text {

// A colour as three bytes.
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The face and glyph a character is drawn with.
struct Choice {
    bool fallback = false;      // from the fallback face, not the weight's own
    std::uint32_t glyph = 0;    // 0: the face's missing-glyph shape
};

// One character of a text and its advance in whole pixels.
struct Advance {
    char32_t character = 0;
    float advance = 0.0f;
};

// A text fitted into a width, and the size it takes.
struct Fitted {
    std::string text;
    int size = 0;
};

class Fonts {
public:
    // The program's own faces. They are part of the program: one that does
    // not parse is an internal error.
    static Fonts embedded();

    Fonts(Fonts&&) noexcept;
    Fonts& operator=(Fonts&&) noexcept;
    ~Fonts();

    // For `c` at `weight` (0 or 1): the weight's own glyph when it has one;
    // white space never falls back (the own face's glyph 0); else the
    // fallback's glyph when it has one; else the own face's glyph 0.
    Choice face(int weight, char32_t c) const;

    // One advance per character of UTF-8 `text` (ill-formed bytes are U+FFFD).
    std::vector<Advance> advances(std::string_view text, int weight, int size) const;

    // The sum of `advances`.
    std::int64_t width(std::string_view text, int weight, int size) const;

    // Shrinks `size` by 2 while above `smallest` and `text` is wider than
    // `max_width`; then, if still too wide, keeps the longest start that fits
    // with "…" after it (trailing white space dropped, "…" alone when nothing
    // fits). A text that fits comes back unchanged.
    Fitted fit(std::string_view text, int weight, int size, int smallest, std::int64_t max_width) const;

    // Draws `text` with its baseline at `y` from `x` (its left end, or its
    // centre when `centred`), blending each pixel towards `colour` by the
    // glyph's coverage. `pixels` is RGB, 3 bytes a pixel, rows of `width`
    // pixels one after another; pixels outside it are left alone, whatever the
    // size or position. Sizes outside 1..4096 draw nothing.
    void draw(std::span<std::uint8_t> pixels, std::size_t width, std::string_view text, int weight, int size,
              double x, double y, bool centred, Rgb colour) const;

private:
    struct Faces;
    explicit Fonts(std::unique_ptr<Faces> faces);
    std::unique_ptr<Faces> faces_;  // FreeType's state, whose headers stay in text.cpp
};

}  // namespace tarnvik::video::text
