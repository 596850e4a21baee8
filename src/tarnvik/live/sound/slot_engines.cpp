// The slots' engines and live edits: an edit reaches the sound 250 ms after
// the last change, live through the running organ's retune when the change
// allows it, else through a new engine the engine builds make on a worker; the
// tick installs what they answer into the layer mixer.
#include <utility>

#include <fmt/format.h>

#include "tarnvik/live/sound/slot_bank.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/sentence.hpp"
#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/stream/factory.hpp"
#include "tarnvik_core/stream/pipe.hpp"

namespace tarnvik::live {

using tarnvik_core::params::Params;
using tarnvik_core::stream::layers::LayerMix;
using tarnvik_core::stream::layers::LayerSettings;

const Params& SlotBank::layer_sound(std::size_t slot) const {
    if (slot >= LAYER_SLOTS) tarnvik_core::fatal("index out of bounds: a layer slot is 5 or more");
    if (slot == COMPARED && compared_) return compared_->sound;
    if (slot == COMPARED || slot == sound_.edit_slot) return sound_.edited;
    return sound_.slots[slot].edited;
}

void SlotBank::start_build_slot(std::size_t slot) { builds_.start(slot, layer_sound(slot), sound_.engine_spec); }

void SlotBank::rebuild_all() {
    builds_.forget_engines();
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        if (sound_.on[s]) start_build_slot(s);
    }
    // The compared sound plays in its own layer slot: a new rate, dynamic
    // range or state needs its engine made again too, or Tab switches to silence.
    if (compared_) start_build_slot(COMPARED);
}

void SlotBank::restart_builds() {
    builds_.abandon();
    rebuild_all();
    sound_.keep_status = true;  // the caller's sentence outlives the engines' arrival
}

// 1. The on-screen keys and the take replay play on the keyboard slot's channel.
void SlotBank::publish_keyboard_channel() {
    sound_.keyboard_channel->store(keyboard_channel(), std::memory_order_relaxed);
}

// 4. The pending knob edit, 250 ms after the last change: applied live, or by a new build.
void SlotBank::apply_due_edit() {
    if (!sound_.apply_at || now() < *sound_.apply_at) return;
    sound_.apply_at.reset();
    const std::size_t s = sound_.edit_slot;
    if (builds_.in_flight(s)) {
        start_build_slot(s);  // marks it: the newest sound is built when the running build ends
        return;
    }
    const std::optional<Params>& running = builds_.engine_params(s);
    if (running && tarnvik_core::stream::takes_live(*running, sound_.edited)) {
        builds_.set_engine(s, sound_.edited);
        // A pipe organ finds the tables of its drawn stops built, and its
        // background builder started, before the change reaches the render thread.
        if (tarnvik_core::stream::pipe::wanted(sound_.edited)) {
            tarnvik_core::stream::pipe::ready_for_retune(sound_.edited, builds_.build_rate_hz());
        }
        to_mixer([s, params = sound_.edited](LayerMix& mix) { mix.retune(s, params); });
        return;
    }
    start_build_slot(s);
}

void SlotBank::install(std::size_t slot, Built built) {
    const LayerSettings settings = sound_.mix[slot == COMPARED ? sound_.edit_slot : slot];
    const bool silent = !heard(slot);
    to_mixer([slot, ready = std::move(built.ready), settings, silent](LayerMix& mix) mutable {
        mix.set(slot, std::move(ready), settings);
        mix.silence(slot, silent);
    });
    sync_layers();
    if (!sound_.keep_status) ctx_.report.clear();
}

// 8. Finished engine builds installed into the layer mixer.
void SlotBank::install_built_engines() {
    const bool any = builds_.building();
    EngineBuilds::Ended ended = builds_.collect();  // drops the abandoned builds' answers too
    if (!any) return;
    auto wanted = [&](std::size_t slot) { return slot == COMPARED ? compared_.has_value() : sound_.on[slot]; };
    auto start_waiting = [&](std::size_t slot) {
        if (builds_.wants_again(slot) && wanted(slot)) start_build_slot(slot);
    };
    for (auto& [slot, answer] : ended.finished) {
        if (!answer) {
            ctx_.report.set(fmt::format("The sound could not be updated: {}.", without_full_stops(answer.error())));
            builds_.ended(slot, false);
        } else if (!wanted(slot)) {
            builds_.ended(slot, false);  // the engine goes here, on the window thread
        } else {
            builds_.ended(slot, true);
            install(slot, std::move(*answer));
        }
        start_waiting(slot);
    }
    // A worker that died without answering leaves no engine; a request that
    // waited on it is not lost.
    for (std::size_t slot : ended.vanished) {
        builds_.ended(slot, false);
        start_waiting(slot);
    }
    if (!builds_.building()) sound_.keep_status = false;
}

// 9. The sound's own dynamic range, measured by the level-table worker.
void SlotBank::keep_own_range() { builds_.keep_own_range(sound_.edited, sound_.engine_spec, sound_.apply_at.has_value()); }

const OwnRange* SlotBank::own_range_of_edited() const { return builds_.own_range_of(sound_.edited); }

const OwnRange& SlotBank::measure_own_range() { return builds_.measure_own_range(sound_.edited, sound_.engine_spec); }

}  // namespace tarnvik::live
