// The sound slots A to D: switching, copying, turning on and off, solo and
// mute, layer settings, the shared room, filling slots from presets and the
// layered load that one Undo takes back. Every change that reaches the
// sound goes to the render thread as one closure on the layer mixer, in the
// order sent; the live state never reads the mixer back and keeps its own
// record of what it sent.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "tarnvik/live/sound/slot_bank.hpp"

#include "tarnvik/live/channels_label.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/presets.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/fatal.hpp"

namespace tarnvik::live {

using namespace std::chrono_literals;
using tarnvik_core::params::Params;
using tarnvik_core::stream::layers::LayerMix;
using tarnvik_core::stream::layers::LayerSettings;

namespace {

// Ends the program through `fatal` on a slot of `SLOT_COUNT` or more. The per-slot methods call it
// before they index the slot arrays.
void check_slot(std::size_t slot) {
    if (slot >= SLOT_COUNT) tarnvik_core::fatal("index out of bounds: a sound slot is 4 or more");
}

// Joins the letters of the flagged slots in slot order. For example, flags {true, false, true,
// false} joined with " + " give "A + C".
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

// Sets bit s for each slot that is on. With A and C on, the mask is 0b0101, which is 5.
std::uint8_t on_mask(const std::array<bool, SLOT_COUNT>& on) {
    std::uint8_t mask = 0;
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        if (on[s]) mask |= static_cast<std::uint8_t>(1u << s);
    }
    return mask;
}

std::string listens_to(std::uint16_t mask) {
    // 0xFFFF is all sixteen MIDI channel bits. Any other mask is named through `channels_label`,
    // with "channels" used when more than one bit is set.
    if (mask == 0xFFFF) return "all channels";
    return fmt::format("channel{} {}", std::popcount(mask) > 1 ? "s" : "", channels_label(mask));
}

}  // namespace

bool sounds_differ(const Params& a, const Params& b) {
    // Compares only the rows both sets have, each within 1e-9, and then compares the curves
    // exactly.
    for (std::size_t row = 0; row < a.values.size() && row < b.values.size(); ++row)
        if (std::abs(a.values[row] - b.values[row]) > 1e-9) return true;
    return a.curves != b.curves;
}

// Maps slot 0 to "A" and slot 3 to "D", by offset from 'A'.
std::string slot_letter(std::size_t slot) { return std::string(1, static_cast<char>('A' + slot)); }

SlotBank::SlotBank(Context context, EngineBuilds& builds) : ctx_(context), builds_(builds) {}

void SlotBank::start(const EngineSpec& spec, const Params& params, std::string preset_name) {
    sound_.engine_spec = spec;
    sound_.loaded = params;
    sound_.edited = params;
    sound_.preset_name = std::move(preset_name);
    builds_.set_engine(0, params);  // the first engine plays in slot A
    // Every slot record starts with the same sound and name, but an engine is set only for slot A.
    // The edit slot's live fields also carry this sound.
    for (Slot& slot : sound_.slots) slot = Slot{params, params, sound_.preset_name, {}};
}

// Without the saved layout, the next Undo pops the per-sound undo list instead of restoring a
// layered load.
void SlotBank::forget_layout() { sound_.layout_before.reset(); }

// [section] queries

const LayerSettings& SlotBank::mix(std::size_t slot) const {
    check_slot(slot);
    return sound_.mix[slot];
}

const std::string& SlotBank::slot_name(std::size_t slot) const {
    check_slot(slot);
    // The edit slot's record holds copies made when editing moved to it. Its current name is
    // therefore read from the live field, which loads and saves change.
    return slot == sound_.edit_slot ? sound_.preset_name : sound_.slots[slot].name;
}

const Slot& SlotBank::slot(std::size_t slot) const {
    check_slot(slot);
    return sound_.slots[slot];
}

std::uint8_t SlotBank::keyboard_channel() const { return live::keyboard_channel(sound_); }

bool SlotBank::slot_changed(std::size_t slot) const {
    if (slot >= SLOT_COUNT) tarnvik_core::fatal("index out of bounds: a sound slot is 4 or more");
    const bool edited = slot == sound_.edit_slot;
    // For the edit slot the live fields are compared, because its record may be stale.
    const Params& now_sound = edited ? sound_.edited : sound_.slots[slot].edited;
    const Params& loaded = edited ? sound_.loaded : sound_.slots[slot].loaded;
    // Row by row (the window asks every frame: a look-up by name would search the table for each row).
    if (now_sound.values.size() < tarnvik_core::params::ROW_COUNT || loaded.values.size() < tarnvik_core::params::ROW_COUNT)
        tarnvik_core::fatal("a parameter set is shorter than the table");
    // Only the first `ROW_COUNT` values are compared, each within 1e-9.
    for (std::size_t row = 0; row < tarnvik_core::params::ROW_COUNT; ++row) {
        if (std::abs(now_sound.values[row] - loaded.values[row]) > 1e-9) return true;
    }
    return false;
}

// The edit slot counts through `changed`, which also compares curves. Another slot counts only
// while it is on.
bool SlotBank::unsaved() const {
    if (changed()) return true;
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        if (s != sound_.edit_slot && sound_.on[s] && slot_changed(s)) return true;
    }
    return false;
}

// [section] the edited sound

bool SlotBank::edit_sound(const std::function<bool(Params&)>& change) { return change(sound_.edited); }

void SlotBank::push_undo() {
    // A layered preset's load can no longer be undone as a whole from here on.
    sound_.layout_before.reset();
    undo_.push(sound_.edited);
}

void SlotBank::change_sound(const std::function<void(Params&)>& change) {
    // Bundles the usual order of an edit: record for undo, change the sound, then ask for it to be
    // heard at once.
    push_undo();
    change(sound_.edited);
    update_sound(0ms);
}

// Only sets a deadline and sends nothing. Each call replaces the previous one, so slider moves
// within the delay keep pushing the update later, while a whole change brings it forward to now.
void SlotBank::update_sound(std::chrono::milliseconds after) { sound_.apply_at = now() + after; }

void SlotBank::undo_edit() {
    // A layered preset's load is undone first and as a whole.
    if (sound_.layout_before) {
        // The saved layout is moved out and cleared before it is restored, so the next Undo falls
        // through to the per-sound undo list.
        Layout layout = std::move(*sound_.layout_before);
        sound_.layout_before.reset();
        restore_layout(std::move(layout));
        ctx_.report.set("The slots and layers are back as they were before the layered preset.");
        return;
    }
    auto before = undo_.pop();
    if (!before) {
        ctx_.report.set("Nothing to undo.");
        return;
    }
    // The popped sound replaces the edited one. The report gives the number of entries that
    // remain.
    sound_.edited = std::move(*before);
    update_sound(0ms);
    ctx_.report.set(undone_text(undo_.size()));
}

bool SlotBank::changed() const { return sounds_differ(sound_.edited, sound_.loaded); }

// [section] the mixer

void SlotBank::to_mixer(std::move_only_function<void(LayerMix&)> run) {
    // Without a player the closure is dropped, but the live state's own record of what it sent has
    // already changed.
    if (ctx_.output.player) ctx_.output.player->layers(std::move(run));
}

bool SlotBank::heard(std::size_t layer_slot) const {
    // While the compared preset is heard, it alone is.
    const bool other = compared_ && compared_->heard;
    if (layer_slot == COMPARED) return other;
    check_slot(layer_slot);
    if (other) return false;
    bool solo_counts = false;
    // Only a slot that is on and solo makes solo count. For example, with A and B on and B solo,
    // only B is heard. If B is then turned off, solo no longer counts and A is heard again, unless
    // A is muted.
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) solo_counts = solo_counts || (sound_.on[s] && sound_.solo[s]);
    return sound_.on[layer_slot] && !sound_.muted[layer_slot] && (!solo_counts || sound_.solo[layer_slot]);
}

void SlotBank::push_audible() {
    std::array<bool, LAYER_SLOTS> silent{};
    // The flags cover the compared layer as well as the four slots, and are computed here before
    // being copied into the closure for the render thread.
    for (std::size_t s = 0; s < LAYER_SLOTS; ++s) silent[s] = !heard(s);
    // An empty slot's ringing engines take its flag too.
    to_mixer([silent](LayerMix& mix) {
        for (std::size_t s = 0; s < LAYER_SLOTS; ++s) mix.silence(s, silent[s]);
    });
    push_room();
}

void SlotBank::push_room() {
    const std::size_t on = count_on(sound_.on);
    // The room slot is kept only if the previous push already had two or more slots on and that
    // slot is still on. Otherwise it moves to the edit slot if that is on, or else to the first
    // slot that is on.
    if (on >= 2 && !(count_on(sound_.room_on) >= 2 && sound_.on[sound_.room_slot])) {
        if (sound_.on[sound_.edit_slot]) {
            sound_.room_slot = sound_.edit_slot;
        } else {
            sound_.room_slot = static_cast<std::size_t>(std::find(sound_.on.begin(), sound_.on.end(), true) - sound_.on.begin());
        }
    }
    // Recording which slots were on lets the next push tell whether the current room choice was
    // made with layers sounding.
    sound_.room_on = sound_.on;
    // With fewer than two slots on the mask is 0, which tells the mixer to use no shared room. For
    // example, A and C on give the mask 5.
    const std::uint8_t mask = on >= 2 ? on_mask(sound_.on) : 0;
    const std::size_t room_slot = sound_.room_slot;
    to_mixer([mask, room_slot](LayerMix& mix) {
        mix.room_mask = mask;
        mix.room_slot = room_slot;
    });
}

void SlotBank::sync_layers() {
    std::array<bool, LAYER_SLOTS> off{};
    // Every slot that is off, and the compared layer when none is set, is retired. Slots that are
    // on are not started here; callers build them.
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) off[s] = !sound_.on[s];
    off[COMPARED] = !compared_;
    to_mixer([off](LayerMix& mix) {
        for (std::size_t s = 0; s < LAYER_SLOTS; ++s) {
            if (off[s]) mix.retire(s, true);
        }
    });
    push_room();
}

void SlotBank::push_mix(std::size_t slot) {
    check_slot(slot);
    // The settings are copied by value into the closure, so later edits to `sound_.mix` do not
    // reach a closure already sent.
    const LayerSettings settings = sound_.mix[slot];
    to_mixer([slot, settings](LayerMix& mix) { mix.mix(slot, settings); });
}

void SlotBank::edit_other_slot(std::size_t slot) {
    edited_replaced();
    Slot& old = sound_.slots[sound_.edit_slot];
    // The live fields and the undo list go back into the old slot's record. The undo list travels
    // with its slot.
    old.edited = std::move(sound_.edited);
    old.loaded = std::move(sound_.loaded);
    old.name = std::move(sound_.preset_name);
    old.undo = std::exchange(undo_, UndoList{});
    Slot& next = sound_.slots[slot];
    sound_.edited = std::move(next.edited);
    sound_.loaded = std::move(next.loaded);
    sound_.preset_name = std::move(next.name);
    undo_ = std::exchange(next.undo, UndoList{});
    // The record's sound lives in the live fields while it is edited; the
    // record keeps copies so that it never holds a moved-from set.
    next.edited = sound_.edited;
    next.loaded = sound_.loaded;
    next.name = sound_.preset_name;
    sound_.edit_slot = slot;
    // Any update still pending for the previous sound is cancelled.
    sound_.apply_at.reset();
}

bool SlotBank::switch_slot(std::size_t slot) {
    check_slot(slot);
    const std::size_t from = sound_.edit_slot;
    if (slot == from) return false;
    // When the old edit slot was the only one sounding, the sound follows the editing: the new
    // slot turns on and the old one turns off. Otherwise only the editing moves.
    const bool single = sound_.on[from] && count_on(sound_.on) == 1;
    edit_other_slot(slot);
    if (!single) {
        ctx_.report.set(sound_.on[slot]
                                 ? fmt::format("Editing slot {}.", slot_letter(slot))
                                 : fmt::format("Editing slot {}. It is off: On in its box turns it on.", slot_letter(slot)));
        return false;
    }
    sound_.on[from] = false;
    sound_.on[slot] = true;
    const Slot& old = sound_.slots[from];
    // After `edit_other_slot`, `old.edited` holds the previous slot's sound and `sound_.edited`
    // holds the new slot's. A difference in either sound or mix, or a build still running, needs a
    // fresh build.
    const bool differs = builds_.in_flight(from) || old.edited != sound_.edited ||
                         sound_.mix[from] != sound_.mix[slot];
    if (differs) {
        start_build_slot(slot);
    } else {
        const LayerSettings settings = sound_.mix[slot];
        // With the same sound and mix, the running layer and its engine record are moved to the
        // new slot instead of being rebuilt.
        to_mixer([from, slot, settings](LayerMix& mix) { mix.move_layer(from, slot, settings); });
        builds_.set_engine(slot, builds_.engine_params(from));
        builds_.set_engine(from, std::nullopt);
    }
    push_audible();
    ctx_.report.set(fmt::format("Slot {}{}.", slot_letter(slot), heard(slot) ? "" : " (muted)"));
    // True only when the sounding slot moved with the editing.
    return true;
}

void SlotBank::toggle_layer(std::size_t slot) {
    check_slot(slot);
    sound_.layered_untouched = false;
    if (sound_.on[slot]) {
        // Refuses to turn off the last slot that is on, so something always sounds.
        if (count_on(sound_.on) == 1) {
            ctx_.report.set(fmt::format("Slot {} is the only one sounding, so it stays on. Turn another on first.",
                                             slot_letter(slot)));
            return;
        }
        sound_.on[slot] = false;
        sync_layers();
        push_audible();
        ctx_.report.set(fmt::format("Slot {} is off.", slot_letter(slot)));
        // Once a single slot is left and it is not the edited one, editing moves to it, so the
        // edited sound is the one heard.
        if (count_on(sound_.on) == 1) {
            const auto left =
                static_cast<std::size_t>(std::find(sound_.on.begin(), sound_.on.end(), true) - sound_.on.begin());
            if (left != sound_.edit_slot) {
                edit_other_slot(left);
                ctx_.report.set(fmt::format("Slot {} is off. Editing slot {}, the one that sounds.", slot_letter(slot),
                                                 slot_letter(left)));
            }
        }
        return;
    }
    sound_.on[slot] = true;
    // A slot being turned on is built from its current sound, with the mixer told who is audible
    // after that.
    start_build_slot(slot);
    push_audible();
    const std::string& name = slot == sound_.edit_slot ? sound_.preset_name : sound_.slots[slot].name;
    ctx_.report.set(
        fmt::format("Slot {} is on ({}). Sounding now: {}.", slot_letter(slot), name, letters(sound_.on, " + ")));
    sound_.keep_status = true;
}

void SlotBank::solo_or_mute(std::size_t slot, bool solo) {
    check_slot(slot);
    bool now_on = false;
    if (solo) {
        // Solo and mute exclude each other on one slot: toggling one clears the other.
        sound_.solo[slot] = !sound_.solo[slot];
        sound_.muted[slot] = false;
        now_on = sound_.solo[slot];
    } else {
        sound_.muted[slot] = !sound_.muted[slot];
        sound_.solo[slot] = false;
        now_on = sound_.muted[slot];
    }
    push_audible();
    const std::string first = fmt::format("Slot {} is {}{}", slot_letter(slot), now_on ? "" : "no longer ",
                                          solo ? "solo" : "muted");
    std::array<bool, SLOT_COUNT> heard_now{};
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) heard_now[s] = heard(s);
    const std::string who = count_on(heard_now) == 0 ? "nothing" : letters(heard_now, " + ");
    ctx_.report.set(fmt::format("{}{}. Heard now: {}.", first, sound_.on[slot] ? "" : " (it is off)", who));
}

void SlotBank::layer_edit(std::uint8_t field, std::uint8_t value) {
    const auto* box = ctx_.box.open_as<dialog::SlotSettings>();
    if (box == nullptr) return;
    const std::size_t slot = box->slot;
    check_slot(slot);
    const std::string letter = slot_letter(slot);
    // The byte is read as a signed step, so 255 is -1 and 1 is +1.
    const int step = static_cast<std::int8_t>(value);
    LayerSettings& m = sound_.mix[slot];
    switch (static_cast<LayerEdit>(field)) {
        case LayerEdit::On:
            toggle_layer(slot);
            return;
        case LayerEdit::Close:
            ctx_.box.close();
            return;
        case LayerEdit::Level:
            // Level moves by 1 dB a step within -40 to +12 dB.
            m.level_db = std::clamp(m.level_db + static_cast<float>(step), -40.0f, 12.0f);
            ctx_.report.set(fmt::format("Slot {} is at {:+.0f} dB in the mix.", letter, m.level_db));
            break;
        case LayerEdit::Octave: {
            m.octave = static_cast<std::int8_t>(std::clamp(m.octave + step, -3, 3));
            const int n = std::abs(m.octave);
            ctx_.report.set(m.octave == 0 ? fmt::format("Slot {} plays at pitch.", letter)
                                               : fmt::format("Slot {} plays {} octave{} {}.", letter, n, n == 1 ? "" : "s",
                                                             m.octave > 0 ? "up" : "down"));
            break;
        }
        case LayerEdit::Delay:
            // Delay moves by 5 ms a step within 0 to 250 ms. For example, a step of -1 at 5 ms
            // gives no delay.
            m.delay_ms = std::clamp(m.delay_ms + 5.0f * static_cast<float>(step), 0.0f, 250.0f);
            ctx_.report.set(m.delay_ms > 0.0f
                                     ? fmt::format("Slot {} plays everything {:.0f} ms later.", letter, m.delay_ms)
                                     : fmt::format("Slot {} plays without delay.", letter));
            break;
        case LayerEdit::AllChannels:
            m.channels = 0xFFFF;
            ctx_.report.set(fmt::format("Slot {} listens to {}.", letter, listens_to(m.channels)));
            break;
        case LayerEdit::Channel: {
            // The low four bits of `value` pick the channel. From all channels a press keeps only
            // that one. Pressing the sole channel goes back to all, and any other press toggles
            // the bit. For example, channels {0, 2} with channel 2 pressed give {0}.
            const auto bit = static_cast<std::uint16_t>(1u << (value & 15));
            if (m.channels == 0xFFFF) {
                m.channels = bit;
            } else if (m.channels == bit) {
                m.channels = 0xFFFF;  // a slot never listens to no channel
            } else {
                m.channels ^= bit;
            }
            ctx_.report.set(fmt::format("Slot {} listens to {}.", letter, listens_to(m.channels)));
            break;
        }
        default:
            // An unknown field returns before anything is pushed to the mixer or the layered flag
            // is cleared.
            return;
    }
    sound_.layered_untouched = false;
    // Sends the edited settings for this slot to the mixer.
    push_mix(slot);
}

void SlotBank::use_room(std::size_t slot) {
    check_slot(slot);
    // A room is shared only between layers, so the slot must be on alongside at least one other.
    if (!sound_.on[slot] || count_on(sound_.on) < 2) {
        ctx_.report.set(fmt::format("Slot {}'s room is used once it is on with another slot.", slot_letter(slot)));
        return;
    }
    sound_.room_slot = slot;
    push_room();
    ctx_.report.set(fmt::format("The layers play in slot {}'s room.", slot_letter(slot)));
}

void SlotBank::copy_to_slot(std::size_t slot) {
    check_slot(slot);
    if (slot == sound_.edit_slot) return;
    sound_.layered_untouched = false;
    // The copy gets an empty undo list, is built only if the target is on, and keeps the target's
    // own mix settings.
    sound_.slots[slot] = Slot{sound_.edited, sound_.loaded, sound_.preset_name, {}};
    if (sound_.on[slot]) start_build_slot(slot);
    ctx_.report.set(fmt::format("Slot {} copied to {}.", slot_letter(sound_.edit_slot), slot_letter(slot)));
}

Heard SlotBank::heard_layers() const {
    Heard out;
    auto layer_of = [&](std::size_t s) {
        const LayerSettings& m = sound_.mix[s];
        return LayerPreset{s == sound_.edit_slot ? sound_.edited : sound_.slots[s].edited, s, m.level_db, m.delay_ms,
                           m.channels, m.octave, s == sound_.room_slot};
    };
    bool room_there = false;
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        if (!heard(s)) continue;
        out.layers.push_back(layer_of(s));
        room_there = room_there || s == sound_.room_slot;
    }
    out.room_slot = sound_.room_slot;
    // The mask is nonzero only with two or more slots on. The room slot's sound is then appended
    // even when that slot is not heard, marked as `room_added`.
    out.room_mask = count_on(sound_.on) >= 2 ? on_mask(sound_.on) : 0;
    if (out.room_mask != 0 && !room_there) {
        out.layers.push_back(layer_of(sound_.room_slot));
        out.room_added = true;
    }
    return out;
}

void SlotBank::vacate(std::size_t slot) {
    check_slot(slot);
    auto start = program_preset("default");
    // Without a "default" program preset the slot is left as it was.
    if (!start) return;
    sound_.slots[slot] = Slot{*start, *start, std::string(product::get().start_preset_name), {}};
}

// [section] filling slots

void SlotBank::put_sound(std::size_t slot, const Params& params, const std::string& name) {
    check_slot(slot);
    // For the edit slot the live fields are replaced, which ends any comparison. The undo list is
    // kept and no update is scheduled.
    if (slot == sound_.edit_slot) {
        edited_replaced();
        sound_.loaded = params;
        sound_.edited = params;
        sound_.preset_name = name;
    } else {
        sound_.slots[slot] = Slot{params, params, name, {}};
    }
}

void SlotBank::set_sound(std::size_t slot, Params edited) {
    // Replaces only the edited sound, keeping the loaded one, so the slot reads as changed. No
    // update is scheduled here.
    check_slot(slot);
    (slot == sound_.edit_slot ? sound_.edited : sound_.slots[slot].edited) = std::move(edited);
}

void SlotBank::open_sound(Params params, std::string name) {
    edited_replaced();
    // Only straight after an untouched layered load does opening a sound turn the other sounding
    // slots off, reset them to the starting preset and reset all mix, mute and solo settings.
    if (sound_.layered_untouched) {
        // A single sound after an untouched layered preset takes the layers apart.
        sound_.layered_untouched = false;
        for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
            if (s == sound_.edit_slot || !sound_.on[s]) continue;
            vacate(s);
            sound_.on[s] = false;
        }
        sound_.mix.fill(LayerSettings{});
        sound_.muted = {};
        sound_.solo = {};
        sync_layers();
        push_mix(sound_.edit_slot);
        push_audible();
    }
    // The undo list is kept, so Undo can return to the sound before the open.
    sound_.loaded = params;
    sound_.edited = std::move(params);
    sound_.preset_name = std::move(name);
    update_sound(0ms);
}

std::string SlotBank::copy_layer(std::size_t from, std::size_t to) {
    check_slot(from);
    check_slot(to);
    const Slot copy = from == sound_.edit_slot
                          ? Slot{sound_.edited, sound_.loaded, sound_.preset_name, {}}
                          : Slot{sound_.slots[from].edited, sound_.slots[from].loaded, sound_.slots[from].name, {}};
    if (to == sound_.edit_slot) {
        edited_replaced();
        sound_.edited = copy.edited;
        sound_.loaded = copy.loaded;
        sound_.preset_name = copy.name;
        // The edited slot takes the copy with an empty undo list. The mix settings are copied too
        // but not pushed to the mixer here.
        undo_ = {};
    } else {
        sound_.slots[to] = copy;
    }
    sound_.mix[to] = sound_.mix[from];
    return copy.name;
}

void SlotBank::set_channels(std::size_t slot, std::uint16_t mask) {
    check_slot(slot);
    sound_.mix[slot].channels = mask;
    push_mix(slot);
}

void SlotBank::set_mix(std::size_t slot, const LayerSettings& settings) {
    check_slot(slot);
    sound_.mix[slot] = settings;
    push_mix(slot);
}

bool SlotBank::use_space_everywhere(const tarnvik_core::selections::Choice& room) {
    const tarnvik_core::selections::Selector& space = tarnvik_core::selections::SPACE;
    // The edit slot's record copies are in the list as well, so they match the live fields after
    // the change.
    std::vector<Params*> sets{&sound_.edited, &sound_.loaded};
    for (Slot& slot : sound_.slots) {
        sets.push_back(&slot.edited);
        sets.push_back(&slot.loaded);
    }
    // The choices are compared by address, as one of the selector's entries. When every set
    // already uses this room, nothing is rebuilt and false is returned.
    const bool already = std::all_of(sets.begin(), sets.end(), [&](const auto* set) { return space.current(*set) == &room; });
    if (already) return false;
    for (auto* set : sets) space.apply(room, *set);
    // The pending update is dropped, because `rebuild_all` builds every sound anyway.
    sound_.apply_at.reset();
    rebuild_all();
    return true;
}

void SlotBank::saved_as(const std::string& name, const std::vector<std::size_t>& saved) {
    sound_.loaded = sound_.edited;
    sound_.preset_name = name;
    // The other slots are marked saved only when two or more slots went into the preset.
    if (saved.size() < 2) return;
    for (const std::size_t s : saved) {
        if (s == sound_.edit_slot) continue;
        sound_.slots[s].loaded = sound_.slots[s].edited;
        sound_.slots[s].name = name;
    }
}

// [section] layered presets

void SlotBank::load_layers(std::vector<LayerPreset> layers, std::string_view name) {
    if (layers.empty()) tarnvik_core::fatal("a layered preset without layers");
    // Out-of-range slots are clamped to D, so slot 9 becomes 3. Two layers on one slot leave the
    // later layer's sound and settings there.
    for (LayerPreset& layer : layers) layer.slot = std::min(layer.slot, SLOT_COUNT - 1);
    edited_replaced();

    // 1. The layout as it is, for the one Undo.
    Layout before{Slot{sound_.edited, sound_.loaded, sound_.preset_name, undo_}, sound_.slots, sound_.edit_slot,
                  sound_.mix, sound_.room_slot, sound_.on};
    sound_.layout_before = std::move(before);

    // 2. Slots of an untouched layered preset that the new one leaves out get the starting preset.
    std::array<bool, SLOT_COUNT> in_new{};
    for (const LayerPreset& layer : layers) in_new[layer.slot] = true;
    std::array<bool, SLOT_COUNT> to_clear{};
    // Only an untouched previous layered load has its left-out slots cleared. Slots the user set
    // up are kept, though they are turned off below.
    if (sound_.layered_untouched) {
        for (std::size_t s = 0; s < SLOT_COUNT; ++s) to_clear[s] = sound_.on[s] && !in_new[s];
    }

    // 3. Editing moves to the first layer's slot unless the edited slot is among the layers.
    if (!in_new[sound_.edit_slot]) edit_other_slot(layers.front().slot);

    // 4.-6. Exactly the layers' slots on, in the room of the flagged layer (else the first).
    sound_.on = {};
    // Mute and solo are cleared, so the new layers are all heard.
    sound_.muted = {};
    sound_.solo = {};
    const auto room = std::find_if(layers.begin(), layers.end(), [](const LayerPreset& l) { return l.room; });
    // The first layer flagged as the room wins; with none flagged, the first layer's slot holds
    // the room.
    sound_.room_slot = room != layers.end() ? room->slot : layers.front().slot;
    for (const LayerPreset& layer : layers) {
        const std::size_t s = layer.slot;
        sound_.on[s] = true;
        sound_.mix[s] = LayerSettings{layer.level_db, layer.delay_ms, layer.channels, layer.octave};
        if (s == sound_.edit_slot) {
            sound_.loaded = layer.params;
            sound_.edited = layer.params;
            sound_.preset_name = std::string(name);
            undo_ = UndoList{};
        } else {
            sound_.slots[s] = Slot{layer.params, layer.params, std::string(name), {}};
        }
    }

    // 7. The slots cleared stay off.
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        // Runs after the layers are placed. Only slots outside the new preset are in `to_clear`,
        // so no layer is overwritten.
        if (to_clear[s]) vacate(s);
    }

    // 8.-9. The chosen room stays at the next push; every slot that is on is built.
    sound_.room_on = sound_.on;
    // `room_on` was set to the new on set just before, which lets `push_room` inside `sync_layers`
    // keep the room slot chosen above. The pending update is dropped because `rebuild_all` builds
    // every sound.
    sound_.apply_at.reset();
    rebuild_all();
    sync_layers();
    sound_.keep_status = true;

    std::string letters;
    for (const LayerPreset& layer : layers) {
        if (!letters.empty()) letters += ", ";
        letters += slot_letter(layer.slot);
    }
    ctx_.report.set(fmt::format("Loaded {}: {} layers ({}). Undo brings back the slots as they were.", name,
                                     layers.size(), letters));
    // Set last, after every call that clears it, so that a following open or load sees the layers
    // as untouched.
    sound_.layered_untouched = true;
}

void SlotBank::restore_layout(Layout layout) {
    edited_replaced();
    sound_.layered_untouched = false;
    sound_.edit_slot = layout.edit_slot;
    sound_.slots = std::move(layout.slots);
    sound_.mix = layout.mix;
    sound_.room_slot = layout.room_slot;
    sound_.on = layout.on;
    // Mute and solo are cleared, not restored, because the saved layout does not hold them.
    sound_.muted = {};
    sound_.solo = {};
    sound_.room_on = layout.on;
    sound_.edited = std::move(layout.current.edited);
    sound_.loaded = std::move(layout.current.loaded);
    sound_.preset_name = std::move(layout.current.name);
    undo_ = std::move(layout.current.undo);
    sound_.apply_at.reset();
    rebuild_all();
    sync_layers();
    sound_.keep_status = true;
}

// [section] the compared sound

void SlotBank::compare_in(const Params& sound) {
    // Replacing the compared sound keeps whether it was being heard.
    compared_ = Compared{sound, compared_ && compared_->heard};
    start_build_slot(COMPARED);
}

void SlotBank::hear_compared(bool heard) {
    if (!compared_) return;
    compared_->heard = heard;
    push_audible();
}

void SlotBank::end_compared() {
    if (!compared_) return;
    compared_.reset();
    to_mixer([](LayerMix& mix) { mix.retire(COMPARED, true); });
    push_audible();
}

void SlotBank::edited_replaced() {
    // Any replacement of the edited sound ends a comparison and closes the Compare box.
    if (!compared_) return;
    end_compared();
    ctx_.box.close_if<dialog::Compare>();
}

// [section] the view

std::array<SlotView, SLOT_COUNT> SlotBank::slot_views() const {
    // Built from the same queries the window can ask one by one, with the edit slot's name and
    // changed state taken from the live fields.
    std::array<SlotView, SLOT_COUNT> slots;
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        const bool edited = s == edit_slot();
        const auto& layer = mix(s);
        slots[s] = SlotView{
            .name = slot_name(s),
            .on = on()[s],
            .muted = muted()[s],
            .solo = solo()[s],
            .heard = heard(s),
            .edited = edited,
            .changed = slot_changed(s),
            .room = s == room_slot(),
            .level_db = layer.level_db,
            .octave = layer.octave,
            .delay_ms = layer.delay_ms,
            .channels = layer.channels,
        };
    }
    return slots;
}

}  // namespace tarnvik::live
