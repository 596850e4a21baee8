#pragma once
// What the live state keeps for editing knobs, beside the edited sound itself:
// the edited slot's undo list, the knob chosen for the keyboard, the organ
// registrations the organ switch remembers, and the Space choice last found for
// the edited sound. The operations are the live state's (`App::set_knob_to`,
// `App::nudge`, `App::set_organ`, ...); these are their parts that need no
// live state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tarnvik/live/organ_switch.hpp"
#include "tarnvik/live/undo.hpp"
#include "tarnvik_core/params.hpp"

namespace tarnvik::live {

// The name of the Space choice a sound matches, or "custom"; the last answer is
// kept with its sound, because the window asks every frame.
class SpaceName {
public:
    const std::string& of(const tarnvik_core::params::Params& sound);

private:
    std::optional<std::pair<tarnvik_core::params::Params, std::string>> last_;
};

struct KnobEdits {
    UndoList undo;                  // the edited slot's
    std::size_t chosen_slider = 0;  // index into the visible knobs
    OrganSets organ_sets;
    SpaceName space;
};

// The sliders view a request leads to: 0 is the hidden view, above 3 is all.
std::uint8_t sliders_view(std::uint8_t asked);

// The view as the setting "sliders" keeps it: "1", "2" or "3".
std::string sliders_setting(std::uint8_t view);

// The status line after the view was set.
std::string sliders_text(std::uint8_t view);

// The eight equaliser knobs, low to high.
inline constexpr std::string_view EQ_KNOBS[] = {"eq_63", "eq_125", "eq_250", "eq_500",
                                                "eq_1k", "eq_2k",  "eq_4k",  "eq_8k"};

// Whether any knob of the two sounds differs by more than 1e-9, or their curves differ.
bool sounds_differ(const tarnvik_core::params::Params& a, const tarnvik_core::params::Params& b);

}  // namespace tarnvik::live
