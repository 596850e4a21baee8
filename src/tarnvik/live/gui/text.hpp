#pragma once
// The window's one way to draw and measure text: a family, a size in points,
// an anchor point and a colour. Outside names (presets, ports, files) pass
// through here as plain text, never as a format string or a widget's label;
// bytes that are not UTF-8 show as U+FFFD.
#include <string>
#include <string_view>
#include <vector>

#include "tarnvik/live/gui/fonts.hpp"
#include "tarnvik/live/gui/palette.hpp"

struct ImDrawList;

namespace tarnvik::live::gui {

enum class Anchor : std::uint8_t { left_centre, centre, right_centre, centre_bottom };

struct Point2 {
    float x = 0.0f;
    float y = 0.0f;
};

// The width of `text` on one line in a family and size, in points.
float text_width(std::string_view text, Family family, float size_pt);

// The window's one way to fit a text into a width: the longest start of
// `text` that fits `width` with "…" after it (`cut` set), or the whole text
// when it fits (`cut` cleared).
std::string fitted(std::string_view text, Family family, float size_pt, float width, bool& cut);

// Draws `text` on one line into `list`, placed by `anchor` at `at`; with a
// clip rectangle only what lies inside it shows.
void draw_text(ImDrawList* list, std::string_view text, Family family, float size_pt, Anchor anchor, Point2 at,
               Colour colour);

// The right edge of a clip rectangle from `left` that shows the whole of
// `text` drawn held by its left edge at `left` (`Anchor::left_centre`), as
// the renderer cuts the clip to whole pixels: the text starts up to a pixel
// right of `left`, on a whole pixel, and its last glyph's ink may end past
// its advance, so the edge may lie past `left` + its width. `left` for no text.
float text_clip_right(std::string_view text, Family family, float size_pt, float left);

// What `draw_text` drew, for checks that read the screen's words.
struct TextDrawn {
    std::string text;
    Family family = Family::words;
    float size_pt = 0.0f;
    Anchor anchor = Anchor::left_centre;
    Point2 at;
    Colour colour = 0;
    float width = 0.0f;  // its measured width
};
// While set, every text drawn is also appended here (tests only).
void record_texts(std::vector<TextDrawn>* into);

}  // namespace tarnvik::live::gui
