/*
 * Names the reverb type a sound's reverb knobs match: a zero reverb_amount is Off, otherwise the
 * core reverb types are tried in list order and the first whose values all agree wins.
 */
#include "tarnvik/knob_display/reverb_type.hpp"

#include <array>
#include <cmath>
#include <vector>

#include "tarnvik/knob_display/code_names.hpp"
#include "tarnvik_core/reverb/types.hpp"

namespace tarnvik::knob_display {
namespace {

using tarnvik_core::dsp::REVERB_TYPE_KNOBS;
static_assert(all_rows(REVERB_TYPE_KNOBS), "every reverb knob is a row");

}  // namespace

std::optional<std::string_view> reverb_type(const tarnvik_core::params::Params& sound) {
    if (sound.get("reverb_amount") == 0.0) return "Off";
    static const auto& types = *new std::vector(tarnvik_core::dsp::reverb_types());  // built once, never destroyed
    for (const auto& type : types) {
        bool all = true;
        // k pairs each knob with the type's value at the same place.
        for (std::size_t k = 0; k < REVERB_TYPE_KNOBS.size(); ++k)
            all = all && std::abs(sound.get(REVERB_TYPE_KNOBS[k]) - type.values[k]) <= 1e-9;
        if (all) return type.name;
    }
    return std::nullopt;
}

}  // namespace tarnvik::knob_display
