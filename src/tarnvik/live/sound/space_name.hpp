#pragma once
// The name of the Space choice a sound matches, or "custom"; the last answer is
// kept with its sound, because the window asks every frame.
#include <optional>
#include <string>
#include <utility>

#include "tarnvik_core/params.hpp"

namespace tarnvik::live {

class SpaceName {
public:
    const std::string& of(const tarnvik_core::params::Params& sound) const;

private:
    mutable std::optional<std::pair<tarnvik_core::params::Params, std::string>> last_;
};

}  // namespace tarnvik::live
