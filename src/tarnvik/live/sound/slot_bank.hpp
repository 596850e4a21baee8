#pragma once
// The slot bank: slots A to D with their sounds and layer settings, solo and
// mute, the shared room, the engines that make them heard (asked of the engine
// builds below it), the edited sound with its undo list (the knob edits above
// it change it) and the compared sound in the mixer's fifth layer slot (put
// there and taken away by the comparison above it, and taken away when the
// edited sound is replaced under it). The other sides read it
// through its queries (what is heard, the keyboard's channel, the edited sound,
// unsaved changes) and change it through its actions; the App's tick runs its
// stages.
//
// Sections: [section] start · [section] queries · [section] the edited sound (slot_bank.cpp)
// · [section] slots and layers (slot_bank.cpp) · [section] builds (slot_engines.cpp)
// · [section] the compared sound (slot_bank.cpp)
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnvik/live/sound/engine_builds.hpp"
#include "tarnvik/live/context.hpp"
#include "tarnvik/live/sound/undo.hpp"
#include "tarnvik/live/preset_ids.hpp"
#include "tarnvik/live/slots.hpp"
#include "tarnvik/live/view.hpp"
#include "tarnvik_core/selections.hpp"

namespace tarnvik::live {

class SlotBank {
public:
    static constexpr std::size_t COMPARED = 4;  // the mixer's layer slot of the compared sound
    // A slider edit reaches the sound this long after the last move.
    static constexpr std::chrono::milliseconds EDIT_DELAY{250};

    SlotBank(Context context, EngineBuilds& builds);

    // [section] start

    // The starting sound in every slot (A sounding), the recipe of every build,
    // the sliders view, and the first engine as already playing in slot A.
    void start(const EngineSpec& spec, const tarnvik_core::params::Params& params, std::string preset_name);
    // Nothing to undo of a layered load (the starting preset's).
    void forget_layout();

    // [section] queries

    const tarnvik_core::params::Params& edited() const { return sound_.edited; }  // with the edits
    const tarnvik_core::params::Params& loaded() const { return sound_.loaded; }  // as its preset was opened
    const std::string& preset_name() const { return sound_.preset_name; }         // the edited slot's
    std::size_t edit_slot() const { return sound_.edit_slot; }
    const std::array<bool, SLOT_COUNT>& on() const { return sound_.on; }
    const std::array<bool, SLOT_COUNT>& muted() const { return sound_.muted; }
    const std::array<bool, SLOT_COUNT>& solo() const { return sound_.solo; }
    const tarnvik_core::stream::layers::LayerSettings& mix(std::size_t slot) const;
    std::size_t room_slot() const { return sound_.room_slot; }
    // A slot's preset name, the edited one's included.
    const std::string& slot_name(std::size_t slot) const;
    // A slot's record as kept while another slot is edited.
    const Slot& slot(std::size_t slot) const;
    const EngineSpec& engine_spec() const { return sound_.engine_spec; }
    // An edit waits for its moment to reach the player.
    bool edit_waiting() const { return sound_.apply_at.has_value(); }
    std::optional<Instant> edit_due() const { return sound_.apply_at; }
    // The MIDI channel the keyboard's slot plays on now (`keyboard_channel`).
    std::uint8_t keyboard_channel() const;
    // The same channel as the tick publishes it for the take replay.
    std::shared_ptr<std::atomic<std::uint8_t>> published_channel() const { return sound_.keyboard_channel; }
    std::size_t undo_size() const { return undo_.size(); }
    // The edited sound's own dynamic range, when measured for it as it is now.
    const OwnRange* own_range_of_edited() const;
    // The slots A to D as the window shows them (the edited sound's knobs as
    // it shows them are the knob edits': `KnobEdits::knob_views`).
    std::array<SlotView, SLOT_COUNT> slot_views() const;
    // Builds run or an edit waits: the sound is not yet what the slots hold.
    bool settling() const { return builds_.building() || edit_waiting(); }
    // The sound differs from its preset: the edited slot, or another slot that is on.
    bool unsaved() const;
    bool slot_changed(std::size_t slot) const;

    // [section] the edited sound (slot_bank.cpp)

    // Changes the edited sound in place, sending nothing (the caller asks for
    // it to be heard, `update_sound`); the answer is the change's.
    bool edit_sound(const std::function<bool(tarnvik_core::params::Params&)>& change);
    // Records the edited sound for Undo.
    void push_undo();
    // A whole change of the edited sound (a reverb type, a Space choice):
    // recorded for Undo and due at the player at once.
    void change_sound(const std::function<void(tarnvik_core::params::Params&)>& change);
    // The one place that asks for the edited sound to reach the player: the
    // tick applies it `after` from now (a later ask moves the moment).
    void update_sound(std::chrono::milliseconds after);
    // Undo: a layered load's layout first, else the edited slot's last edit.
    void undo_edit();
    // The edited sound differs from the loaded one.
    bool changed() const;

    // [section] slots and layers (slot_bank.cpp)

    // Makes another slot the edited one; true when the sound moved with it (one slot on).
    bool switch_slot(std::size_t slot);
    // Copies the edited slot's sound into another slot.
    void copy_to_slot(std::size_t slot);
    // Switches a slot on or off; the last slot sounding stays on.
    void toggle_layer(std::size_t slot);
    // Toggles a slot's solo (`solo`) or its mute.
    void solo_or_mute(std::size_t slot, bool solo);
    // One change in the open slot settings box: `field` is a `LayerEdit`.
    void layer_edit(std::uint8_t field, std::uint8_t value);
    // The layers play in this slot's room.
    void use_room(std::size_t slot);
    // What is heard now, for offline renders, videos and the companion's requests.
    Heard heard_layers() const;
    // Whether a layer slot (0..4) is heard by the heard rule.
    bool heard(std::size_t layer_slot) const;
    // A preset's sound into a slot, as opened: its edits and undo list stay.
    void put_sound(std::size_t slot, const tarnvik_core::params::Params& params, const std::string& name);
    // A slot's edited sound put in place as a whole (a kept state, a fixture),
    // sending nothing: its preset and undo list stay, and the caller asks for it
    // to be heard (`update_sound`, `start_build_slot`).
    void set_sound(std::size_t slot, tarnvik_core::params::Params edited);
    // Opens a single sound into the edited slot; after an untouched layered
    // preset the other layers go first. Due at the player at once.
    void open_sound(tarnvik_core::params::Params params, std::string name);
    // Copies a slot's sound and layer settings into another slot (its undo
    // list starts empty); the answer is the sound's name.
    std::string copy_layer(std::size_t from, std::size_t to);
    // The MIDI channels a slot listens to, sent to the mixer.
    void set_channels(std::size_t slot, std::uint16_t mask);
    // Sets a slot's layer settings and sends them to the mixer.
    void set_mix(std::size_t slot, const tarnvik_core::stream::layers::LayerSettings& settings);
    // Applies a Space choice to every sound the slots hold, edited and loaded,
    // and builds them all; false (nothing done) when every one has it already.
    bool use_space_everywhere(const tarnvik_core::selections::Choice& room);
    // The slots saved as the preset `name` (`saved`: the slots it holds) count as unchanged.
    void saved_as(const std::string& name, const std::vector<std::size_t>& saved);
    // The slots no longer hold a layered preset just as it was loaded.
    void layers_touched() { sound_.layered_untouched = false; }
    // An engine install leaves the status line alone until the builds end.
    void keep_status() { sound_.keep_status = true; }
    // Fills the slots with a layered preset; one Undo puts the layout back.
    void load_layers(std::vector<LayerPreset> layers, std::string_view name);

    // [section] builds (slot_engines.cpp)

    // Asks for a new engine for a layer slot (0..4): built on a worker, or once
    // the build in flight ends.
    void start_build_slot(std::size_t slot);
    // Forgets what the installed engines were built with and builds every slot
    // that is on, and the compared sound while a comparison runs.
    void rebuild_all();
    // A new player runs: builds in flight were made for the old rate and their
    // answers are dropped as they come; every slot that is on builds again.
    void restart_builds();
    // The sound of a layer slot: the edited one's, another slot's, or (4) the compared sound.
    const tarnvik_core::params::Params& layer_sound(std::size_t slot) const;
    // The edited sound's own range, measured here and now unless known.
    const OwnRange& measure_own_range();
    // The dynamic range every build is made with (0: the sound's own); builds nothing.
    void set_dynamics(double dynamics_db) { sound_.engine_spec.dynamics = dynamics_db; }

    // The tick's stages, in the order they run.
    void publish_keyboard_channel();
    void apply_due_edit();
    void install_built_engines();
    void keep_own_range();

    // [section] the compared sound (slot_bank.cpp)

    // Puts `sound` into layer slot 4 and builds it; heard as before (not at first).
    void compare_in(const tarnvik_core::params::Params& sound);
    // Hears the compared sound (true) alone, or the slots.
    void hear_compared(bool heard);
    // Takes the compared sound out of the mixer.
    void end_compared();
    // A compared sound is in layer slot 4. Replacing the edited sound as a
    // whole takes it away: the comparison above reads here that it ended.
    bool compared() const { return compared_.has_value(); }

private:
    Instant now() const { return ctx_.now(); }
    // Sends one closure to the render thread's layer mixer (dropped when the player has ended).
    void to_mixer(std::move_only_function<void(tarnvik_core::stream::layers::LayerMix&)> run);
    // Moves the edited slot's live sound into its slot record and takes `slot`'s out.
    void edit_other_slot(std::size_t slot);
    void install(std::size_t slot, Built built);
    // Send the mixer a slot's settings, the silence flags, the shared room, or
    // the release of slots that are off.
    void push_mix(std::size_t slot);
    void push_audible();
    void push_room();
    void sync_layers();
    // Puts the starting preset into a slot.
    void vacate(std::size_t slot);
    // Puts back the layout a layered load replaced (Undo).
    void restore_layout(Layout layout);
    // The edited sound is replaced as a whole (another preset or slot, a
    // state): a comparison with it ends, its box closing, without a word, so
    // that what replaced the sound speaks.
    void edited_replaced();

    Context ctx_;
    Slots sound_;
    EngineBuilds& builds_;
    UndoList undo_;  // the edited slot's
    // The sound in layer slot 4 while a comparison runs, and whether it alone is heard.
    struct Compared {
        tarnvik_core::params::Params sound;
        bool heard = false;
    };
    std::optional<Compared> compared_;
};

}  // namespace tarnvik::live
