#pragma once
// A knob's value as the window shows it and moves it: the text beside the
// knob, where its slider stands for a value (22 knobs travel logarithmically),
// and how a typed or dragged value is rounded onto the knob's steps.
//
// Everything here is pure: it reads the parameter table and allocates only its
// results. A code name that is not a row of the parameter table is a
// programming error and ends the program.
#include <string>
#include <string_view>

#include "tarnvik_core/params.hpp"

namespace tarnvik::knob_display {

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

}  // namespace tarnvik::knob_display
