#pragma once
// The organ switch: a sound changes between the tonewheel and the pipe organ,
// and each organ keeps its own registration (the tonewheel organ's drawbars and
// the rest it takes live, the pipe organ's stops and voicing). The last
// ORGAN_SETS_KEPT registrations that were switched away from are remembered
// with the level they were played at, so that switching back brings the level
// back; an organ whose knobs are all at their defaults starts from a built-in
// preset's registration instead.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnvik/product.hpp"
#include "tarnvik_core/params.hpp"

namespace tarnvik::live {

inline constexpr std::size_t ORGAN_SETS_KEPT = 16;

// The knobs an organ keeps as its own, in table order: the tonewheel organ's
// (`organ` 1) are those it takes live, the pipe organ's (any other value) every
// "pipe_" knob.
std::span<const std::string_view> organ_knobs(std::uint8_t organ);

// One remembered registration.
struct OrganSet {
    std::vector<double> values;  // the organ's own knobs (`organ_knobs`), in table order
    std::uint8_t organ = 0;      // 1 the tonewheel organ, 2 the pipe organ
    double gain = 0.0;           // the `gain` played with them
};

class OrganSets {
public:
    // Appends the set after removing its equals (same organ and values); the
    // oldest goes when more than ORGAN_SETS_KEPT remain.
    void remember(OrganSet set);

    // The newest set of that organ with exactly these values, or nullptr.
    const OrganSet* newest(std::uint8_t organ, const std::vector<double>& values) const;

    std::size_t size() const { return sets_.size(); }

private:
    std::deque<OrganSet> sets_;
};

// The organ a switch asked for `asked` leads to: the pipe organ for 2 and above,
// else the tonewheel organ.
std::uint8_t organ_target(std::uint8_t asked);

// The values of the organ's own knobs in the sound, in table order.
std::vector<double> own_values(const tarnvik_core::params::Params& sound, std::uint8_t organ);

// Switches the sound's engine from whatever it is to the organ `to` and gives
// that organ its registration; the answer is the status line. The organ left
// behind (when it is one) is remembered in `sets`. The starting registrations
// come from the organ edition's starting preset (the tonewheel organ) and from
// `edition`'s first built-in named "Hymn" (the pipe organ).
std::string change_organ(tarnvik_core::params::Params& sound, OrganSets& sets, std::uint8_t to,
                         const product::Product& edition);

}  // namespace tarnvik::live
