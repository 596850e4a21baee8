#pragma once
// The sound side of the live state: slots A to D with their sounds and layer
// settings, the recipe every engine of theirs is built with, and the one seam
// through which the live state builds engines.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tarnvik/live/clock.hpp"
#include "tarnvik/recipe.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/stream/layers.hpp"

namespace tarnvik::live {

inline constexpr std::size_t SLOT_COUNT = 4;  // A to D; the mixer's fifth slot is the compared sound

// Every engine the live state makes comes from here: the engine recipe's own
// build in the programs, fake engines in tests that follow exact events.
using EngineBuilder = std::function<std::expected<std::unique_ptr<tarnvik_core::stream::Engine>, std::string>(
    const EngineSpec& spec, const tarnvik_core::params::Params& params, double rate_hz)>;

// EngineSpec::build, which hands the parameters to the engine factory.
EngineBuilder build_from_spec();

struct Slot {
    tarnvik_core::params::Params params;
    std::string name;  // the preset the sound came from
};

struct Slots {
    EngineSpec engine_spec;                      // seed, quality and forced dynamics of every build
    tarnvik_core::params::Params loaded;         // the sound as opened, before edits
    tarnvik_core::params::Params edited;         // the edited slot's sound with the edits
    std::array<Slot, SLOT_COUNT> slots;
    std::array<bool, SLOT_COUNT> on{true, false, false, false};
    std::size_t edit_slot = 0;                   // the slot the knobs edit
    std::array<tarnvik_core::stream::layers::LayerSettings, SLOT_COUNT> mix{};
    std::string preset_name;
    std::uint8_t sliders = 2;                    // the sliders view, 1..3
    std::optional<Instant> apply_at;             // when the edited sound is due at the player
    // The MIDI channel the on-screen keys play on, 0..15; the window thread
    // writes it every tick, the take replay reads it for every note it sends.
    std::shared_ptr<std::atomic<std::uint8_t>> keyboard_channel = std::make_shared<std::atomic<std::uint8_t>>(0);
};

// The channel of the keyboard's slot (the edited slot when on, else the first
// slot on, else the edited slot): the lowest channel of its mask, or 0 when it
// listens on none or on all sixteen.
std::uint8_t keyboard_channel(const Slots& sound);

}  // namespace tarnvik::live
