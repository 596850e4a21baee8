#pragma once
// The keyboard strip along the screen's bottom edge B: the hint line
// (B−136..B−106), the status line with the key-take buttons and the band-level
// notice (B−106..B−88), and the on-screen keyboard with the sustain pedal bar
// right of it (B−88..B−4). Drawn by `Gui::keyboard_strip` (keyboard_strip.cpp);
// the pure parts are here so that they can be checked without a window.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tarnvik/live/gui/gui.hpp"
#include "tarnvik/live/view.hpp"

namespace tarnvik::live::gui {

inline constexpr float PEDAL_WIDTH = 112.0f;

// Where the keys and the pedal bar go in a screen rectangle: the block of 52
// white keys (at most 28 wide), a gap of 14 and the pedal bar, centred
// between L+8 and R−8. None when the keys would not be wider than 0.
struct StripPlaces {
    Rect keys;   // B−88..B−4
    Rect pedal;  // the pedal's area: right of the keys, B−60..B−32
};
std::optional<StripPlaces> strip_places(const Rect& screen);

// The sustain depth for a pointer at `x` on a pedal bar starting at `left`:
// 0 in its first twentieth, else the fraction × 127 rounded.
std::uint8_t pedal_depth(float x, float left);

// A limit or value on the hint line: "{:.0}" from 100 (or a whole number from
// 10), "{:.1}" from 10, else "{:.2}".
std::string hint_number(double value);
// The hint line for the chosen slider: "{label}: {hint}  [{min} .. {max}], in
// the preset {loaded}", then ", now {value}" when the value is cut short beside
// its slider, then "  ·  * = changed, not saved" after an edit.
// Empty when no slider is shown. The hint is the window's own for the
// slider (`hint_of`), else the parameter table's.
std::string hint_line_text(const LiveView& view);

// "Band level from Scribbane: channel {n} {dB:+.1} dB, ..." for each channel
// with a band level; empty when none has one.
std::string band_level_notice(const std::array<float, 16>& levels);

}  // namespace tarnvik::live::gui
