#pragma once
// Per-key curves in the live state. A sound can carry a curve per knob (eight
// bars that shift its value along the keyboard), but no knob of the parameter
// table takes one, so the live state never holds a curve and offers no curve
// editing; the curve key only says so.
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::live {

// The code names of the knobs that take a curve, in table order.
std::vector<std::string_view> curve_knobs();

// The status line of the curve key ("~"): this slider takes no curve, and the
// labels of those that do.
std::string no_curve_text();

}  // namespace tarnvik::live
