#pragma once
// The bottom row of settings, under the top panels in the "All" view and
// above the keyboard in "Mix & touch": two panels of the engine, the room
// ("Reverb & output"), the velocity-curve editor of the connected keyboard
// and the EQ. The editor works on a copy of the keyboard's touch curve and
// hands a changed copy to the MIDI side once a frame, which applies it and
// keeps it in the settings file.
//
// The editor's plot and its handles' rules are plain functions, checked
// without a window.
#include <cstddef>
#include <string_view>

#include "tarnvik/live/gui/gui.hpp"
#include "tarnvik/live/gui/text.hpp"
#include "tarnvik/player/touch.hpp"

namespace tarnvik::live::gui {

// The bottom row's engine panels: A in the first column, B in the last.
struct EnginePanels {
    std::string_view a;
    std::string_view b;
};
EnginePanels engine_panels(std::uint8_t engine);

// The velocity curve's square plot in the editor's column: side
// min(height − 34, 0.45 × width) from (left + 10, top + 26).
struct CurvePlot {
    float left = 0.0f;
    float top = 0.0f;
    float side = 0.0f;
    float bottom() const { return top + side; }
    float right() const { return left + side; }
    // A plot of no size takes no handle drag (a velocity from it would be NaN).
    bool takes_input() const { return side > 0.0f; }
    // Where an (input, output) velocity pair is drawn.
    Point2 at(double in, double out) const;
    // The velocity a handle dragged to height y stands for, 1..127.
    std::uint8_t velocity_at(float y) const;
};
CurvePlot curve_plot(const Rect& column);

// What dragging a handle to velocity `a` does to the curve.
void drag_softest(touch::Touch& curve, std::uint8_t a);  // never above loudest
void drag_loudest(touch::Touch& curve, std::uint8_t a);  // never below softest; the last knot goes to the top
// Knot `knot` (0..7) of a Custom curve; any other shape first becomes the
// Custom curve drawn over it.
void drag_knot(touch::Touch& curve, std::size_t knot, std::uint8_t a);
// The default curve, keeping whether it shapes every note.
touch::Touch default_curve(bool all_notes);

// The bottom row in its rectangle (186 high).
void bottom_row(Gui& gui, const LiveView& view, const Rect& rect);

}  // namespace tarnvik::live::gui
