#include "tarnvik/live/sound/knob_edits.hpp"

#include <cmath>

#include "tarnvik_core/selections.hpp"

namespace tarnvik::live {

using tarnvik_core::params::Params;

const std::string& SpaceName::of(const Params& sound) const {
    if (!last_ || last_->first != sound) {
        const auto* choice = tarnvik_core::selections::SPACE.current(sound);
        last_.emplace(sound, choice != nullptr ? std::string(choice->name) : "custom");
    }
    return last_->second;
}

bool sounds_differ(const Params& a, const Params& b) {
    for (std::size_t row = 0; row < a.values.size() && row < b.values.size(); ++row)
        if (std::abs(a.values[row] - b.values[row]) > 1e-9) return true;
    return a.curves != b.curves;
}

}  // namespace tarnvik::live
