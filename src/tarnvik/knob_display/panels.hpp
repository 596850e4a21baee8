#pragma once
// knob_display/: the knobs as the window shows them (panels, labels, value texts, slider travel, steps); no live state.
//
// The panel table of the instrument window: every panel's title and the code
// names of the sliders it shows, top to bottom. The window draws from it, the
// arrow keys walk it, and the tool's parameter listing names each parameter's
// panel from it. Which of its panels a sound shows depends on the sound's
// engine and the sliders view.
//
// Everything here is pure: it reads the parameter set it is given and
// allocates only its results.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tarnvik_core/params.hpp"

namespace tarnvik::knob_display {

// [section] the panel table

struct Panel {
    std::string_view title;                  // unique; the key a panel is found by
    std::span<const std::string_view> names; // parameter code names, in slider order
};

// 24 panels in screen order; 177 of the 181 parameters stand in it (not
// reverb_character, space_level, dynamics and engine, which other controls set).
extern const std::array<Panel, 24> PANELS;

// The title of the first panel that lists `name` (compared exactly), or none.
std::optional<std::string_view> panel_of(std::string_view name);

// The top row of the all-settings view: each engine's five panels, left to
// right. The synthesizer shows "FM" in place of its fifth, "Organ", while its
// first oscillator plays FM (osc1_wave rounds to 5).
struct TopPanels {
    std::array<std::string_view, 5> synthesizer;
    std::array<std::string_view, 5> pipe;
    std::array<std::string_view, 5> tonewheel;
};
extern const TopPanels TOP_PANELS;

// [section] the panels a sound shows

// The sliders view: what the window shows of a sound's knobs.
inline constexpr std::uint8_t SLIDERS_HIDDEN = 1;  // no panels
inline constexpr std::uint8_t SLIDERS_MIX = 2;     // the bottom row: mix & touch
inline constexpr std::uint8_t SLIDERS_ALL = 3;     // every panel

// The engine a set plays: `engine` rounded half away from zero; 1 the tonewheel
// organ, 2 the pipe organ, anything else the synthesizer.
inline constexpr std::uint8_t TONEWHEEL = 1;
inline constexpr std::uint8_t PIPE = 2;
std::uint8_t engine_of(const tarnvik_core::params::Params& sound);

// The panel titles the view shows for the sound, in no particular order: the
// engine's four base panels from view 2 on, its five top-row panels in view 3
// and above; none in views 0 and 1.
std::vector<std::string_view> shown_panels(const tarnvik_core::params::Params& sound, std::uint8_t sliders);

// The code names of the shown panels' knobs, in panel-table order: the knobs
// the window shows and the arrow keys walk.
std::vector<std::string_view> visible_knobs(const tarnvik_core::params::Params& sound, std::uint8_t sliders);

}  // namespace tarnvik::knob_display
