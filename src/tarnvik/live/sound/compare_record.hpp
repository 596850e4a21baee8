#pragma once
// The record of a running comparison of the edited sound ("yours") with
// another preset: the comparison keeps it (comparison.hpp), and the window's
// view carries a copy of it while it runs (view.hpp); and the rows two sounds
// differ in, which the comparison and the compare box both read.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnvik_core/params.hpp"

namespace tarnvik::live {

// Two knob values differ by more than this.
inline constexpr double COMPARE_EPSILON = 1e-9;

// The rows that differ between two sounds, in panel order, and whether any
// knob that no panel shows differs too.
std::pair<std::vector<std::pair<std::string_view, std::string_view>>, bool> differing_rows(
    const tarnvik_core::params::Params& yours, const tarnvik_core::params::Params& other);

// Whether every knob that no panel shows lies within COMPARE_EPSILON of its value in `side`.
bool off_panels_match(const tarnvik_core::params::Params& sound, const tarnvik_core::params::Params& side);

struct Compare {
    std::string other_name;
    tarnvik_core::params::Params other;  // the other preset's sound (its first layer when it has layers)
    tarnvik_core::params::Params yours;  // the edited sound when the comparison started
    std::string your_name;
    std::vector<std::pair<std::string_view, std::string_view>> rows;  // (panel title, code name), in panel order
    std::vector<std::string_view> locked;  // rows that moving all at once leaves
    double all = 0.0;                      // the all-at-once position: 0 yours, 1 the other's
    bool layered = false;                  // the other preset has layers
    bool hidden = false;                   // knobs on no panel differ too
    bool hearing = false;                  // the other preset is heard
    bool taken = false;                    // the comparison's undo entry is recorded
};

}  // namespace tarnvik::live
