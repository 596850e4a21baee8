/*
 * Finds the curve knobs by trying an empty curve on a default `Params` for each table row. It then
 * builds the curve key's status text from those knobs' display labels.
 */
#include "tarnvik/live/curves.hpp"

#include <fmt/format.h>

#include "tarnvik/knob_display/label.hpp"
#include "tarnvik_core/params.hpp"

namespace tarnvik::live {

std::vector<std::string_view> curve_knobs() {
    std::vector<std::string_view> names;
    tarnvik_core::params::Params probe;
    for (const auto& row : tarnvik_core::params::SPECS)
        if (probe.set_curve(row.name, {}).has_value()) names.push_back(row.name);
    return names;
}

std::string no_curve_text() {
    std::string labels;
    // The first label gets no leading comma.
    for (std::string_view name : curve_knobs()) labels += (labels.empty() ? "" : ", ") + knob_display::label(name);
    return fmt::format("This slider takes no curve along the keyboard. Those that do: {}.", labels);
}

}  // namespace tarnvik::live
