/*
 * Names the Space choice a sound matches, else "custom"; the last sound and its name are cached,
 * so asking again for an unchanged sound skips the lookup.
 */
#include "tarnvik/live/sound/space_name.hpp"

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

}  // namespace tarnvik::live
