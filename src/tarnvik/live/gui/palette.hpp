#pragma once
// The window's named colours, shared by the screen, the widgets and the boxes.
// Packed as the toolkit packs them: red in the low byte, alpha in the high one.
#include <algorithm>
#include <cstdint>

namespace tarnvik::live::gui {

using Colour = std::uint32_t;

constexpr Colour rgba(unsigned r, unsigned g, unsigned b, unsigned a = 255) {
    return static_cast<Colour>(r | (g << 8) | (b << 16) | (a << 24));
}
constexpr unsigned red_of(Colour c) { return c & 0xFF; }
constexpr unsigned green_of(Colour c) { return (c >> 8) & 0xFF; }
constexpr unsigned blue_of(Colour c) { return (c >> 16) & 0xFF; }
constexpr unsigned alpha_of(Colour c) { return c >> 24; }

// Each of red, green and blue `by` higher, capped at 255; opaque.
constexpr Colour brighter(Colour c, unsigned by) {
    return rgba(std::min(red_of(c) + by, 255u), std::min(green_of(c) + by, 255u), std::min(blue_of(c) + by, 255u));
}

namespace palette {
inline constexpr Colour PANEL = rgba(16, 18, 22);          // the window behind everything
inline constexpr Colour BAR_FILL = rgba(30, 34, 44);       // top bar, meter and position bar backgrounds
inline constexpr Colour TEXT = rgba(214, 218, 226);        // ordinary text and values
inline constexpr Colour DIM_TEXT = rgba(126, 134, 148);    // labels, hints, inactive items
inline constexpr Colour BUTTON_FILL = rgba(50, 60, 80);    // ordinary buttons
inline constexpr Colour BOX_FILL = rgba(23, 26, 32);       // slot boxes, panels, the pedal bar
inline constexpr Colour BOX_HOVER_FILL = rgba(31, 34, 40);
inline constexpr Colour EDGE = rgba(52, 58, 70);           // outlines of inactive boxes, slider tracks
inline constexpr Colour YELLOW = rgba(235, 200, 50);       // the edited slot, warnings, status line
inline constexpr Colour RED = rgba(255, 70, 50);
inline constexpr Colour DEEP_RED = rgba(220, 40, 30);
inline constexpr Colour STOP_RED = rgba(120, 30, 20);
inline constexpr Colour PLAY_GREEN = rgba(30, 92, 50);     // Play and On buttons, a ticked box
inline constexpr Colour GREEN = rgba(60, 210, 90);         // meters, slot lights, the tick mark
inline constexpr Colour BLUE = rgba(58, 150, 221);         // Fine on, Loop on, a slider's fill
inline constexpr Colour LIGHT_BLUE = rgba(98, 190, 255);   // a slider's knob
inline constexpr Colour SKY_BLUE = rgba(70, 150, 255);     // the room slot, indexed choosers' text
inline constexpr Colour ORANGE = rgba(255, 150, 20);
inline constexpr Colour HOVER_FIELD = rgba(72, 82, 102);   // a chooser or arrow hovered
inline constexpr Colour PRESSED_FIELD = rgba(94, 104, 124);
inline constexpr Colour UNAVAILABLE = rgba(80, 80, 80);    // an arrow that leads nowhere
inline constexpr Colour BLACK = rgba(0, 0, 0);
inline constexpr Colour WHITE = rgba(255, 255, 255);
// The modal boxes.
inline constexpr Colour BACKDROP = rgba(0, 0, 0, 150);        // over the window behind a box
inline constexpr Colour BOX_OUTLINE = rgba(60, 140, 240);     // a box's outline, the name field's
inline constexpr Colour SELECTED_ROW = rgba(70, 84, 112);     // a list's selected row, the name field
inline constexpr Colour HOVERED_ROW = rgba(37, 40, 46);
inline constexpr Colour HEADING_TEXT = rgba(143, 166, 200);   // a list's section headings
inline constexpr Colour CLEAR = rgba(0, 0, 0, 0);             // no fill: a scroll area over its box
// The playing surface: the keyboard, the pedal, the status rows, the slots.
inline constexpr Colour KEY_WHITE = rgba(232, 232, 232);   // the on-screen keyboard's keys
inline constexpr Colour KEY_BLACK = rgba(20, 20, 20);
inline constexpr Colour KEY_LIT = rgba(195, 50, 0);        // a key that sounds, the sustain pedal's depth
inline constexpr Colour OCTAVE_LABEL = rgba(110, 110, 110);
inline constexpr Colour NO_FILE_FILL = rgba(34, 38, 48);   // Play with no file loaded
inline constexpr Colour REC_TEXT = rgba(255, 90, 70);      // the key take's Rec, "recording keys"
inline constexpr Colour MUTED_SLOT = rgba(230, 70, 50);    // a slot's M while muted
inline constexpr Colour METER_TICK = rgba(16, 18, 22);     // the meters' dB marks
inline constexpr Colour LIGHT_DARK = rgba(22, 52, 32);     // a slot light off
inline constexpr Colour LIGHT_SHINE = rgba(235, 255, 235); // a slot light's highlight
// The panels of sliders, the bottom row and the level pictures.
inline constexpr Colour CHANGED = rgba(200, 90, 210);        // a slider or bar moved from the preset
inline constexpr Colour CHOSEN_ROW = rgba(52, 56, 66);       // the chosen slider's row
inline constexpr Colour FAINT_LINE = rgba(30, 34, 44);       // the EQ's ±6 dB lines
inline constexpr Colour EQ_BAR = rgba(90, 170, 230);
inline constexpr Colour SELECTED_SEGMENT = rgba(70, 84, 112);  // a switch's current segment
inline constexpr Colour KNOT = rgba(255, 220, 70);           // the velocity curve's knot handles
inline constexpr Colour PLOT_FILL = rgba(24, 27, 34);        // the velocity curve's plot
inline constexpr Colour PICTURE_EDGE = rgba(92, 98, 110);    // the level picture's outline
}  // namespace palette

}  // namespace tarnvik::live::gui
