#include "tarnvik/knob_display/reverb_type.hpp"

#include <array>
#include <cmath>
#include <vector>

#include "tarnvik/knob_display/code_names.hpp"
#include "tarnvik_core/reverb/types.hpp"

namespace tarnvik::knob_display {
namespace {

// The knobs a reverb type sets, in the order of its values.
constexpr std::array<std::string_view, 6> KNOBS = {
    "reverb_amount", "reverb_decay", "reverb_size", "reverb_predelay", "reverb_brightness", "reverb_character"};
static_assert(all_rows(KNOBS), "every reverb knob is a row");

}  // namespace

std::optional<std::string_view> reverb_type(const tarnvik_core::params::Params& sound) {
    if (sound.get("reverb_amount") == 0.0) return "Off";
    static const auto& types = *new std::vector(tarnvik_core::dsp::reverb_types());  // built once, never destroyed
    for (const auto& type : types) {
        bool all = true;
        for (std::size_t k = 0; k < KNOBS.size(); ++k) all = all && std::abs(sound.get(KNOBS[k]) - type.values[k]) <= 1e-9;
        if (all) return type.name;
    }
    return std::nullopt;
}

}  // namespace tarnvik::knob_display
