#pragma once
// An interactive area of the panels, sensed through the toolkit at a
// rectangle laid out by the caller: hovered, held (the primary button went
// down on it and is still down) and clicked (released on it). A disabled area
// senses nothing. The identifier is a literal word with a name or an index,
// combined with the area's own identifier.
#include <string_view>

#include <optional>

#include "tarnvik/live/gui/gui.hpp"
#include "tarnvik/live/gui/text.hpp"

namespace tarnvik::live::gui {

struct Sensed {
    bool hovered = false;
    bool held = false;
    bool clicked = false;
};

Sensed sense_area(std::string_view word, std::string_view name, const Rect& rect);
Sensed sense_area(std::string_view word, unsigned index, const Rect& rect);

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

}  // namespace tarnvik::live::gui
