// The live state's slots A to D: switching, copying, turning on and off, solo
// and mute, layer settings and the shared room. Every change that reaches the
// sound goes to the render thread as one closure on the layer mixer, in the
// order sent; the live state never reads the mixer back and keeps its own
// record of what it sent.
#include <algorithm>
#include <bit>
#include <cstdlib>

#include <fmt/format.h>

#include "tarnvik/live/app.hpp"

#include "tarnvik/live/channels_label.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/presets.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/fatal.hpp"

namespace tarnvik::live {

using tarnvik_core::stream::layers::LayerMix;
using tarnvik_core::stream::layers::LayerSettings;

namespace {

constexpr std::size_t COMPARED = 4;  // the mixer's layer slot of the compared sound

// The slot methods below call this before they index the per-slot arrays. It stops the program on
// any index from SLOT_COUNT up.
void check_slot(std::size_t slot) {
    if (slot >= SLOT_COUNT) tarnvik_core::fatal("index out of bounds: a sound slot is 4 or more");
}

// Joins the letters of the marked slots in order. For example, {true, false, true, false} with " +
// " gives "A + C", and no marked slot gives "".
std::string letters(const std::array<bool, SLOT_COUNT>& which, std::string_view joiner) {
    std::string out;
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        if (!which[s]) continue;
        if (!out.empty()) out += joiner;
        out += slot_letter(s);
    }
    return out;
}

std::size_t count_on(const std::array<bool, SLOT_COUNT>& on) {
    return static_cast<std::size_t>(std::count(on.begin(), on.end(), true));
}

// Sets bit s for each slot s that is on. For example, A and C on gives 0b0101, which is 5.
std::uint8_t on_mask(const std::array<bool, SLOT_COUNT>& on) {
    std::uint8_t mask = 0;
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        if (on[s]) mask |= static_cast<std::uint8_t>(1u << s);
    }
    return mask;
}

// 0xFFFF stands for all sixteen channels. Any other mask gets "channels" when more than one bit is
// set, and "channel" when exactly one is.
std::string listens_to(std::uint16_t mask) {
    if (mask == 0xFFFF) return "all channels";
    return fmt::format("channel{} {}", std::popcount(mask) > 1 ? "s" : "", channels_label(mask));
}

}  // namespace

// Slot 0 gives "A", and slot 3 gives "D".
std::string slot_letter(std::size_t slot) { return std::string(1, static_cast<char>('A' + slot)); }

// With no player the closure is dropped. The live state's own record still holds the change.
void App::to_mixer(std::move_only_function<void(LayerMix&)> run) {
    if (output_record_.player) output_record_.player->layers(std::move(run));
}

// Without a compare being heard, a slot is heard when it is on, not muted, and either no slot that
// is on is soloed or this one is. For example, with A and B on and B soloed, A is silent and B is
// heard. A solo on a slot that is off does not count.
bool App::heard(std::size_t layer_slot) const {
    // While the compared preset is heard, it alone is.
    const bool other = compare && compare->hearing;
    if (layer_slot == COMPARED) return other;
    check_slot(layer_slot);
    if (other) return false;
    bool solo_counts = false;
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) solo_counts = solo_counts || (sound.on[s] && sound.solo[s]);
    return sound.on[layer_slot] && !sound.muted[layer_slot] && (!solo_counts || sound.solo[layer_slot]);
}

// Flags cover every mixer slot, the compared one included. push_room then follows, so the room
// mask tracks the same change.
void App::push_audible() {
    std::array<bool, LAYER_SLOTS> silent{};
    for (std::size_t s = 0; s < LAYER_SLOTS; ++s) silent[s] = !heard(s);
    // An empty slot's ringing engines take its flag too.
    to_mixer([silent](LayerMix& mix) {
        for (std::size_t s = 0; s < LAYER_SLOTS; ++s) mix.silence(s, silent[s]);
    });
    push_room();
}

// The room is chosen again only when two or more slots are on and either the last push had fewer
// than two on or the room slot is now off. The edited slot is taken if it is on, otherwise the
// lowest slot that is on. For example, with only A on, turning C on while editing C makes C the
// room. A mask of 0 means there is no shared room.
void App::push_room() {
    const std::size_t on = count_on(sound.on);
    if (on >= 2 && !(count_on(sound.room_on) >= 2 && sound.on[sound.room_slot])) {
        if (sound.on[sound.edit_slot]) {
            sound.room_slot = sound.edit_slot;
        } else {
            sound.room_slot = static_cast<std::size_t>(std::find(sound.on.begin(), sound.on.end(), true) - sound.on.begin());
        }
    }
    sound.room_on = sound.on;
    const std::uint8_t mask = on >= 2 ? on_mask(sound.on) : 0;
    const std::size_t room_slot = sound.room_slot;
    to_mixer([mask, room_slot](LayerMix& mix) {
        mix.room_mask = mask;
        mix.room_slot = room_slot;
    });
}

// Retires each sound slot that is off, and the compared slot when there is no compare. Slots that
// are on are left as they are.
void App::sync_layers() {
    std::array<bool, LAYER_SLOTS> off{};
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) off[s] = !sound.on[s];
    off[COMPARED] = !compare;
    to_mixer([off](LayerMix& mix) {
        for (std::size_t s = 0; s < LAYER_SLOTS; ++s) {
            if (off[s]) mix.retire(s, true);
        }
    });
    push_room();
}

// The settings are copied into the closure, so later edits to `sound.mix` reach the mixer only
// through another push.
void App::push_mix(std::size_t slot) {
    check_slot(slot);
    const LayerSettings settings = sound.mix[slot];
    to_mixer([slot, settings](LayerMix& mix) { mix.mix(slot, settings); });
}

// Swaps the live edit fields with the slot records: the outgoing slot's sound, name and undo list
// go into its record, and the incoming slot's come out. The undo list moves with its slot. This
// does not check the index, and it touches neither the on flags nor the mixer.
void App::edit_other_slot(std::size_t slot) {
    Slot& old = sound.slots[sound.edit_slot];
    old.edited = std::move(sound.edited);
    old.loaded = std::move(sound.loaded);
    old.name = std::move(sound.preset_name);
    old.undo = std::exchange(knobs.undo, UndoList{});
    Slot& next = sound.slots[slot];
    sound.edited = std::move(next.edited);
    sound.loaded = std::move(next.loaded);
    sound.preset_name = std::move(next.name);
    knobs.undo = std::exchange(next.undo, UndoList{});
    // The record's sound lives in the live fields while it is edited; the
    // record keeps copies so that it never holds a moved-from set.
    next.edited = sound.edited;
    next.loaded = sound.loaded;
    next.name = sound.preset_name;
    sound.edit_slot = slot;
    sound.apply_at.reset();
}

// Returns true only when the sounding slot moved. That happens when the slot being left was the
// only one on: the sound then follows the edit, turning `from` off and `slot` on. Otherwise only
// the edited slot changes.
bool App::switch_slot(std::size_t slot) {
    check_slot(slot);
    const std::size_t from = sound.edit_slot;
    if (slot == from) return false;
    const bool single = sound.on[from] && count_on(sound.on) == 1;
    edit_other_slot(slot);
    if (!single) {
        core.status.set(sound.on[slot]
                            ? fmt::format("Editing slot {}.", slot_letter(slot))
                            : fmt::format("Editing slot {}. It is off: On in its box turns it on.", slot_letter(slot)));
        return false;
    }
    sound.on[from] = false;
    sound.on[slot] = true;
    const Slot& old = sound.slots[from];
    // After the swap, `old` holds the sound that was sounding. A new build is needed if a build
    // for it is still running, or if its sound or mix differs from the new slot's. Otherwise the
    // built layer is moved in the mixer along with its engine parameters, and nothing is rebuilt.
    const bool differs = builds.in_flight(from) || old.edited != sound.edited ||
                         sound.mix[from] != sound.mix[slot];
    if (differs) {
        start_build_slot(slot);
    } else {
        const LayerSettings settings = sound.mix[slot];
        to_mixer([from, slot, settings](LayerMix& mix) { mix.move_layer(from, slot, settings); });
        builds.engine_params[slot] = std::move(builds.engine_params[from]);
        builds.engine_params[from].reset();
    }
    push_audible();
    core.status.set(fmt::format("Slot {}{}.", slot_letter(slot), heard(slot) ? "" : " (muted)"));
    return true;
}

// The last slot that is on cannot be turned off. Turning a slot off retires it, and if one slot is
// then left and it isn't the edited one, editing moves to it. Turning a slot on starts its build.
void App::toggle_layer(std::size_t slot) {
    check_slot(slot);
    sound.layered_untouched = false;
    if (sound.on[slot]) {
        if (count_on(sound.on) == 1) {
            core.status.set(fmt::format("Slot {} is the only one sounding, so it stays on. Turn another on first.",
                                        slot_letter(slot)));
            return;
        }
        sound.on[slot] = false;
        sync_layers();
        push_audible();
        core.status.set(fmt::format("Slot {} is off.", slot_letter(slot)));
        if (count_on(sound.on) == 1) {
            const auto left =
                static_cast<std::size_t>(std::find(sound.on.begin(), sound.on.end(), true) - sound.on.begin());
            if (left != sound.edit_slot) {
                edit_other_slot(left);
                core.status.set(fmt::format("Slot {} is off. Editing slot {}, the one that sounds.", slot_letter(slot),
                                            slot_letter(left)));
            }
        }
        return;
    }
    sound.on[slot] = true;
    start_build_slot(slot);
    push_audible();
    const std::string& name = slot == sound.edit_slot ? sound.preset_name : sound.slots[slot].name;
    core.status.set(
        fmt::format("Slot {} is on ({}). Sounding now: {}.", slot_letter(slot), name, letters(sound.on, " + ")));
    sound.keep_status = true;
}

// Solo and mute are exclusive on a slot: setting one clears the other. `now_on` is the new state
// of the flag that was toggled. For example, muting a soloed slot clears its solo.
void App::solo_or_mute(std::size_t slot, bool solo) {
    check_slot(slot);
    bool now_on = false;
    if (solo) {
        sound.solo[slot] = !sound.solo[slot];
        sound.muted[slot] = false;
        now_on = sound.solo[slot];
    } else {
        sound.muted[slot] = !sound.muted[slot];
        sound.solo[slot] = false;
        now_on = sound.muted[slot];
    }
    push_audible();
    const std::string first = fmt::format("Slot {} is {}{}", slot_letter(slot), now_on ? "" : "no longer ",
                                          solo ? "solo" : "muted");
    std::array<bool, SLOT_COUNT> heard_now{};
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) heard_now[s] = heard(s);
    const std::string who = count_on(heard_now) == 0 ? "nothing" : letters(heard_now, " + ");
    core.status.set(fmt::format("{}{}. Heard now: {}.", first, sound.on[slot] ? "" : " (it is off)", who));
}

// Works only while a slot settings box is open, and on that box's slot. On and Close return before
// the mix is pushed, and an unknown field does nothing. Level is clamped to -40..12 dB, octave to
// -3..3, and delay to 0..250 ms in 5 ms steps.
void App::layer_edit(std::uint8_t field, std::uint8_t value) {
    const auto* box = core.dialog ? std::get_if<dialog::SlotSettings>(&*core.dialog) : nullptr;
    if (box == nullptr) return;
    const std::size_t slot = box->slot;
    check_slot(slot);
    const std::string letter = slot_letter(slot);
    // The byte is read as signed: 0xFF is -1, and 0x01 is +1.
    const int step = static_cast<std::int8_t>(value);
    LayerSettings& m = sound.mix[slot];
    switch (static_cast<LayerEdit>(field)) {
        case LayerEdit::On:
            toggle_layer(slot);
            return;
        case LayerEdit::Close:
            core.dialog.reset();
            return;
        case LayerEdit::Level:
            m.level_db = std::clamp(m.level_db + static_cast<float>(step), -40.0f, 12.0f);
            core.status.set(fmt::format("Slot {} is at {:+.0f} dB in the mix.", letter, m.level_db));
            break;
        case LayerEdit::Octave: {
            m.octave = static_cast<std::int8_t>(std::clamp(m.octave + step, -3, 3));
            const int n = std::abs(m.octave);
            core.status.set(m.octave == 0 ? fmt::format("Slot {} plays at pitch.", letter)
                                          : fmt::format("Slot {} plays {} octave{} {}.", letter, n, n == 1 ? "" : "s",
                                                        m.octave > 0 ? "up" : "down"));
            break;
        }
        case LayerEdit::Delay:
            m.delay_ms = std::clamp(m.delay_ms + 5.0f * static_cast<float>(step), 0.0f, 250.0f);
            core.status.set(m.delay_ms > 0.0f
                                ? fmt::format("Slot {} plays everything {:.0f} ms later.", letter, m.delay_ms)
                                : fmt::format("Slot {} plays without delay.", letter));
            break;
        case LayerEdit::AllChannels:
            m.channels = 0xFFFF;
            core.status.set(fmt::format("Slot {} listens to {}.", letter, listens_to(m.channels)));
            break;
        case LayerEdit::Channel: {
            // The low four bits pick channel 0 to 15. From all channels, the result is that
            // channel alone. Toggling off the only channel left goes back to all. Otherwise the
            // bit is flipped: for example, 0x0003 with value 1 becomes 0x0001.
            const auto bit = static_cast<std::uint16_t>(1u << (value & 15));
            if (m.channels == 0xFFFF) {
                m.channels = bit;
            } else if (m.channels == bit) {
                m.channels = 0xFFFF;  // a slot never listens to no channel
            } else {
                m.channels ^= bit;
            }
            core.status.set(fmt::format("Slot {} listens to {}.", letter, listens_to(m.channels)));
            break;
        }
        default:
            return;
    }
    // Reached only by the cases that changed a value.
    sound.layered_untouched = false;
    push_mix(slot);
}

// The slot must be on, with at least one other slot on. push_room keeps this choice because the
// room is chosen again only when the room slot turns off or fewer than two slots were on at the
// last push.
void App::use_room(std::size_t slot) {
    check_slot(slot);
    if (!sound.on[slot] || count_on(sound.on) < 2) {
        core.status.set(fmt::format("Slot {}'s room is used once it is on with another slot.", slot_letter(slot)));
        return;
    }
    sound.room_slot = slot;
    push_room();
    core.status.set(fmt::format("The layers play in slot {}'s room.", slot_letter(slot)));
}

// Replaces the target record with the edited sound, its loaded set and its name, with an empty
// undo list. Mix settings stay as they were. A target that is on is rebuilt, and copying onto the
// edited slot does nothing.
void App::copy_to_slot(std::size_t slot) {
    check_slot(slot);
    if (slot == sound.edit_slot) return;
    sound.layered_untouched = false;
    sound.slots[slot] = Slot{sound.edited, sound.loaded, sound.preset_name, {}};
    if (sound.on[slot]) start_build_slot(slot);
    core.status.set(fmt::format("Slot {} copied to {}.", slot_letter(sound.edit_slot), slot_letter(slot)));
}

// The edited slot's sound comes from the live fields, where its edits land. When a room is shared
// but its slot isn't heard, that slot is added last with `room_added`. For example, with A and B
// on, the room in A and A muted, the layers are B and then A.
Heard App::heard_layers() const {
    Heard out;
    auto layer_of = [&](std::size_t s) {
        const LayerSettings& m = sound.mix[s];
        return LayerPreset{s == sound.edit_slot ? sound.edited : sound.slots[s].edited, s, m.level_db, m.delay_ms,
                           m.channels, m.octave, s == sound.room_slot};
    };
    bool room_there = false;
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        if (!heard(s)) continue;
        out.layers.push_back(layer_of(s));
        room_there = room_there || s == sound.room_slot;
    }
    out.room_slot = sound.room_slot;
    out.room_mask = count_on(sound.on) >= 2 ? on_mask(sound.on) : 0;
    if (out.room_mask != 0 && !room_there) {
        out.layers.push_back(layer_of(sound.room_slot));
        out.room_added = true;
    }
    return out;
}

// Resets the record to the start preset. If that preset can't be read, the slot is left as it was.
// The on flags and the mixer are not touched.
void App::vacate(std::size_t slot) {
    check_slot(slot);
    auto start = program_preset("default");
    if (!start) return;
    sound.slots[slot] = Slot{*start, *start, std::string(product::get().start_preset_name), {}};
}

}  // namespace tarnvik::live
