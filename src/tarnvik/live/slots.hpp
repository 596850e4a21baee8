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
#include <vector>

#include "tarnvik/live/clock.hpp"
#include "tarnvik/live/sound/undo.hpp"
#include "tarnvik/presets.hpp"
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

// A slot's sound while another slot is edited (the edited slot's lives in
// `Slots::edited`, `Slots::loaded`, `Slots::preset_name` and the knobs' undo list).
struct Slot {
    tarnvik_core::params::Params edited;
    tarnvik_core::params::Params loaded;  // as its preset was opened
    std::string name;                     // the preset the sound came from
    UndoList undo;
};

// The whole slot layout as it was before a layered preset was loaded, for the
// one Undo that puts it back. Mute and solo are not kept.
struct Layout {
    Slot current;  // the edited slot's sound, edits and undo list
    std::array<Slot, SLOT_COUNT> slots;
    std::size_t edit_slot = 0;
    std::array<tarnvik_core::stream::layers::LayerSettings, SLOT_COUNT> mix{};
    std::size_t room_slot = 0;
    std::array<bool, SLOT_COUNT> on{};
};

struct Slots {
    EngineSpec engine_spec;                      // seed, quality and forced dynamics of every build
    tarnvik_core::params::Params loaded;         // the sound as opened, before edits
    tarnvik_core::params::Params edited;         // the edited slot's sound with the edits
    std::array<Slot, SLOT_COUNT> slots;
    std::array<bool, SLOT_COUNT> on{true, false, false, false};
    std::size_t edit_slot = 0;                   // the slot the knobs edit
    std::array<tarnvik_core::stream::layers::LayerSettings, SLOT_COUNT> mix{};
    std::array<bool, SLOT_COUNT> muted{};
    std::array<bool, SLOT_COUNT> solo{};
    std::size_t room_slot = 0;                   // the slot whose room the layers share
    std::array<bool, SLOT_COUNT> room_on{true, false, false, false};  // `on` at the last room push
    bool keep_status = false;                    // an engine install leaves the status line alone
    bool layered_untouched = false;              // the slots hold a layered preset just as it was loaded
    std::optional<Layout> layout_before;         // the layout before the last layered load
    std::string preset_name;
    std::optional<Instant> apply_at;             // when the edited sound is due at the player
    // The MIDI channel the on-screen keys play on, 0..15; the window thread
    // writes it every tick, the take replay reads it for every note it sends.
    std::shared_ptr<std::atomic<std::uint8_t>> keyboard_channel = std::make_shared<std::atomic<std::uint8_t>>(0);
};

// The layers heard now: each heard slot's sound and settings in slot order, and
// possibly the room slot's sound, not heard, only lending its room.
struct Heard {
    std::vector<LayerPreset> layers;
    std::size_t room_slot = 0;
    std::uint8_t room_mask = 0;  // bit n: slot n is on, when two or more are
    bool room_added = false;     // the last layer is the room slot's, to be installed silent
};

// The fields of a slot settings box edit (`SlotBank::layer_edit`).
enum class LayerEdit : std::uint8_t { On, Level, Octave, Delay, AllChannels, Channel, Close };
// A slot's channel mask when it plays every channel.
inline constexpr std::uint16_t ALL_CHANNELS = 0xFFFF;
// The value of a stepped edit (level, octave, delay): one step down or one up.
inline constexpr std::uint8_t LAYER_STEP_DOWN = 255;
inline constexpr std::uint8_t LAYER_STEP_UP = 1;

// Whether any knob of the two sounds differs by more than 1e-9, or their curves differ.
bool sounds_differ(const tarnvik_core::params::Params& a, const tarnvik_core::params::Params& b);

// The slot letter, "A" to "D".
std::string slot_letter(std::size_t slot);

// The channel of the keyboard's slot (the edited slot when on, else the first
// slot on, else the edited slot): the lowest channel of its mask, or 0 when it
// listens on none or on all sixteen.
std::uint8_t keyboard_channel(const Slots& sound);

}  // namespace tarnvik::live
