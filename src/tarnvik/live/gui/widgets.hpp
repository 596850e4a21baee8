#pragma once
// The window's own small widgets, drawn at rectangles the caller has laid
// out, in the toolkit's current area: buttons, choosers, a compact slider,
// check boxes, a panel's background and clipped text. Each senses the
// pointer through the toolkit (so a disabled area makes them inert) and
// keeps no state of its own. Identifiers are the caller's literal names,
// combined with the area's; outside names are only ever shown text.
#include <optional>
#include <string_view>

#include "tarnvik/live/gui/gui.hpp"
#include "tarnvik/live/gui/palette.hpp"
#include "tarnvik/live/gui/text.hpp"

struct ImDrawList;

namespace tarnvik::live::gui {

// What the pointer does to an interactive area this frame: hovers it, holds
// it (the primary button went down on it and is still down), clicks it
// (released on it). A disabled area senses nothing.
struct Sensed {
    bool hovered = false;
    bool held = false;
    bool clicked = false;
};

// An interactive area at a rectangle the caller laid out, its identifier a
// literal word with a name or an index, combined with the area's own.
Sensed sense_area(std::string_view word, std::string_view name, const Rect& rect);
Sensed sense_area(std::string_view word, unsigned index, const Rect& rect);
// The same with an identifier the caller made (`item_id`, the toolkit's GetID).
Sensed sense_id(unsigned id, const Rect& rect);
// The identifier of item `index` of the current window, outside any pushed name.
unsigned item_id(unsigned index);
// Takes room for `rect` in the area's layout, as a widget of its size would.
void take_room(const Rect& rect);
// Makes `rect` an item that takes no clicks (the hover checks see it); false
// when it is clipped away.
bool add_item(const Rect& rect, unsigned id = 0);
// Brings the current window in front of every other.
void bring_to_front();
// The item last added keeps the mouse wheel while hovered (the window under it does not scroll).
void keep_wheel();
// Text in the current window wraps at `width` points from the cursor.
void wrap_text_at(float width);
// The current window's content height as laid out the frame before (0 before
// its first layout) and its inner margin above and below.
struct WindowLayout {
    float content_height;
    float padding_y;
};
WindowLayout last_layout();
// Whether the drawing area takes input (no box dims it).
bool area_enabled();
// Whether Shift, Ctrl or Alt is held.
bool modifier_held();
// The pointer's position, when the window knows it.
std::optional<Point2> pointer();
// Whether the pointer lies inside the rectangle, edges included.
bool pointer_in(const Rect& rect);
// Shows `text` as the hovered area's tip.
void tip(std::string_view text);

// A toolkit window over the whole display, without padding, corners or
// border, filled with `fill`; `flags` are the toolkit's window flags. Every
// `begin_whole_window` is closed by `end_whole_window`.
void begin_whole_window(const char* id, Colour fill, int flags);
void end_whole_window();

// The label size of buttons and choosers, in points.
inline constexpr float WIDGET_TEXT_PT = 13.0f;

// A filled button with a centred label; true when clicked this frame (the
// primary button or keyboard activation; never in a disabled area). Its fill
// is 22 brighter while hovered and 44 while pressed.
bool button(std::string_view id, const Rect& rect, std::string_view label, Colour fill, Colour text);
// One of a row of like buttons under one name.
bool button(std::string_view id, unsigned index, const Rect& rect, std::string_view label, Colour fill, Colour text);
// A button that shows `tip` while hovered.
bool tip_button(std::string_view id, const Rect& rect, std::string_view label, Colour fill, Colour text,
                std::string_view tip);
// A drop-list field showing the current choice, cut at 18 points from its
// right edge; the whole text shows on hover when it does not fit.
bool chooser(std::string_view id, const Rect& rect, std::string_view shown, Colour colour);
// One of a row of like fields; its text is sky blue.
bool chooser(std::string_view id, unsigned index, const Rect& rect, std::string_view shown);

// A 22-point box with a triangle pointing left (`direction` −1) or right
// (+1) and a hover text; true when clicked. An unavailable one neither
// lightens nor clicks and draws its triangle grey.
bool arrow_button(std::string_view id, const Rect& rect, int direction, bool available, std::string_view tip);

// A compact slider: label on the left, value text on the right, a track in
// between. Gives the value under the pointer while it is pressed or dragged
// (within minimum and maximum), else none: the caller keeps its value.
std::optional<double> small_slider(std::string_view id, const Rect& rect, std::string_view label, double value,
                                   double minimum, double maximum, std::string_view value_text, bool enabled);

// A toolkit button in the window's look, laid out where the area's cursor is.
bool act(const char* label, Colour fill);
// A dim line of help text in the area's layout.
void hint(std::string_view text);
// A check box with its label in the area's layout; true when clicked.
bool tick(bool ticked, std::string_view label);
// The check box's square at (x, y), 14 points a side, with its mark when ticked.
void tick_mark(ImDrawList* list, Point2 corner, bool ticked, bool hovered);
// A panel's background with its title; with an accent, the outline at 70 % and the title in it.
void frame(const Rect& rect, std::string_view title, std::optional<Colour> accent = std::nullopt);
// `text` on one line, left-centre in the rectangle, clipped to it; a text
// that fits its width shows whole, its last glyph's ink a pixel or two past
// the rectangle's right edge too.
void words_in(const Rect& rect, std::string_view text, Family family, float size_pt, Colour colour);
// The About box's three rows of 13.5-point text.
float about_height();

// A colour dimmed as the toolkit dims a disabled area's.
Colour faded(Colour colour);

}  // namespace tarnvik::live::gui
