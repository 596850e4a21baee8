#pragma once
// The label the instrument window shows beside each knob, also printed by the
// tool's parameter listing.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnvik::knob_display {

// The knob's label: a fixed label for the names that have one ("eq_1k" is
// "EQ 1 kHz", "upper_223" is "Upper 2 2/3'"); for every other text the
// underscores become blanks and the first character is upper-cased.
std::string label(std::string_view name);

}  // namespace tarnvik::knob_display
