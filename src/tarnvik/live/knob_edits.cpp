/*
 * Small pure helpers for knob editing: a cache of the Space choice name for the last sound asked
 * about, the clamping and wording of the sliders view, and a comparison of two sounds.
 */
#include "tarnvik/live/knob_edits.hpp"

#include <cmath>

#include <fmt/format.h>

#include "tarnvik/live/knobs.hpp"
#include "tarnvik_core/selections.hpp"

namespace tarnvik::live {

using tarnvik_core::params::Params;

const std::string& SpaceName::of(const Params& sound) {
    // The Space choice is looked up again only when the sound differs from the cached one;
    // otherwise the stored name is returned.
    if (!last_ || last_->first != sound) {
        const auto* choice = tarnvik_core::selections::SPACE.current(sound);
        last_.emplace(sound, choice != nullptr ? std::string(choice->name) : "custom");
    }
    return last_->second;
}

std::uint8_t sliders_view(std::uint8_t asked) {
    return asked < SLIDERS_HIDDEN ? SLIDERS_HIDDEN : asked > SLIDERS_ALL ? SLIDERS_ALL : asked;
}

std::string sliders_setting(std::uint8_t view) { return std::to_string(sliders_view(view)); }

std::string sliders_text(std::uint8_t view) {
    const std::uint8_t shown = sliders_view(view);
    return fmt::format("Synth settings: {}.", shown == SLIDERS_HIDDEN ? "hidden"
                                              : shown == SLIDERS_MIX  ? "mix & touch (the bottom row)"
                                                                      : "all");
}

bool sounds_differ(const Params& a, const Params& b) {
    // Rows beyond the shorter list are not compared.
    for (std::size_t row = 0; row < a.values.size() && row < b.values.size(); ++row)
        if (std::abs(a.values[row] - b.values[row]) > 1e-9) return true;
    return a.curves != b.curves;
}

}  // namespace tarnvik::live
