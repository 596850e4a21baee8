#pragma once
// The reverb type a sound's reverb knobs match: the choice the window marks
// in its reverb type list.
#include <optional>
#include <string_view>

#include "tarnvik_core/params.hpp"

namespace tarnvik::knob_display {

// The name of the reverb type that the sound's six reverb knobs match (each
// within 1e-9), "Off" whenever reverb_amount is 0; none when no type matches.
std::optional<std::string_view> reverb_type(const tarnvik_core::params::Params& sound);

}  // namespace tarnvik::knob_display
