#pragma once
// What the live state keeps for editing knobs, beside the edited sound itself:
// the edited slot's undo list, the knob chosen for the keyboard, the organ
// registrations the organ switch remembers, and the Space choice last found for
// the edited sound. The operations are the slot bank's (`SlotBank::set_knob_to`,
// `SlotBank::nudge`, `SlotBank::set_organ`, ...); these are their parts
// that need no live state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tarnvik/live/organ_switch.hpp"
#include "tarnvik/live/sound/undo.hpp"
#include "tarnvik_core/params.hpp"

namespace tarnvik::live {

// The name of the Space choice a sound matches, or "custom"; the last answer is
// kept with its sound, because the window asks every frame.
class SpaceName {
public:
    const std::string& of(const tarnvik_core::params::Params& sound) const;

private:
    mutable std::optional<std::pair<tarnvik_core::params::Params, std::string>> last_;
};

struct KnobEdits {
    UndoList undo;                  // the edited slot's
    std::size_t chosen_slider = 0;  // index into the visible knobs
    OrganSets organ_sets;
    SpaceName space;
    bool eq_drag = false;           // an EQ bar drag is under way and its undo entry is pushed
};

// The eight equaliser knobs, low to high.
inline constexpr std::string_view EQ_KNOBS[] = {"eq_63", "eq_125", "eq_250", "eq_500",
                                                "eq_1k", "eq_2k",  "eq_4k",  "eq_8k"};

// Whether any knob of the two sounds differs by more than 1e-9, or their curves differ.
bool sounds_differ(const tarnvik_core::params::Params& a, const tarnvik_core::params::Params& b);

}  // namespace tarnvik::live
