#pragma once
// The knob catalogue: which knobs the window shows for a sound and a sliders
// view, in which order the arrow keys walk them, the text of a knob's value,
// where its slider stands for a value (22 knobs travel logarithmically), how
// a typed or dragged value is rounded onto the knob's steps, the knobs each
// organ keeps as its own, and the reverb type a sound's reverb knobs match.
//
// Everything here is pure: it reads the parameter table, the panel table and
// the reverb type list, and allocates only its results. A code name that is
// not a row of the parameter table is a programming error and ends the program.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnvik_core/params.hpp"

namespace tarnvik::live {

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

// The row of a code name; a name that is not a row ends the program.
const tarnvik_core::params::ParamSpec& known_row(std::string_view name);

// The value as the window shows it beside the knob of `row`: a word for named
// choices and switches, "s" or "ms" for times, "k" for cutoffs from 1 kHz, and
// otherwise as many decimals as the knob's range asks for.
std::string fmt_knob(double value, const tarnvik_core::params::ParamSpec& row);

// The value at slider position 0..1 and the position of a value (limited to
// 0..1); logarithmic for the knobs whose values span decades.
double knob_at(std::string_view name, double position);
double knob_frac(std::string_view name, double value);

// A value typed, dragged or taken over, put onto the knob's steps: limited to
// its range, rounded to a thousandth of it (the equaliser's to 0.5 dB, or 0.1 dB
// when fine), and snapped to the default within half a step.
double quantised(const tarnvik_core::params::ParamSpec& row, double value, bool fine);

// The value `steps` whole fine steps from `current`: a step is the power of ten
// under a hundredth of the range; the result lies on a step and in the range.
double nudged(const tarnvik_core::params::ParamSpec& row, double current, double steps);

// The knobs an organ keeps as its own, in table order: the tonewheel organ's
// (`organ` 1) are those it takes live, the pipe organ's (any other value) every
// "pipe_" knob.
std::span<const std::string_view> organ_knobs(std::uint8_t organ);

// The name of the reverb type that the sound's six reverb knobs match (each
// within 1e-9), "Off" whenever reverb_amount is 0; none when no type matches.
std::optional<std::string_view> reverb_type(const tarnvik_core::params::Params& sound);

// The byte offset where the n-th character (from 0) of a UTF-8 text begins;
// the text's length when it has n characters or fewer.
std::size_t byte_at(std::string_view text, std::size_t n);

}  // namespace tarnvik::live
