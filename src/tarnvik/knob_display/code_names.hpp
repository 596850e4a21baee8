#pragma once
// The compile-time checks of the knob display's tables. Each table's source
// static_asserts its own lists with these, as the parameter table checks the
// tonewheel organ's live rows, so that a misspelt code name fails the build
// instead of quietly showing a linear slider, a number for a word or a knob in
// no panel. They read the rows as a constant expression (params_rows.hpp):
// include this only in the sources that check.
#include <algorithm>
#include <span>
#include <string_view>

#include "tarnvik_core/params_rows.hpp"

namespace tarnvik::knob_display {

// Whether every name is a row's code name (compared exactly).
constexpr bool all_rows(std::span<const std::string_view> names) {
    return std::ranges::all_of(names, tarnvik_core::params::is_row);
}

// Whether no name stands in the list twice: where a list is searched for the
// first match, a second entry would never be read.
constexpr bool each_once(std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (std::ranges::find(names.subspan(i + 1), names[i]) != names.end()) return false;
    return true;
}

}  // namespace tarnvik::knob_display
