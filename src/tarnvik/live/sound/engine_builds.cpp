// Engine builds and live edits: an edit reaches the sound 250 ms after the last
// change, live through the running organ's retune when the change allows it,
// else through a new engine built on a worker and installed by the tick. At
// most one build per layer slot runs; a request made meanwhile waits, and the
// newest parameters win. A second worker measures the edited sound's own
// dynamic range while nothing else is pending.
#include <chrono>

#include <fmt/format.h>

#include "tarnvik/live/sound/sound_slots.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/stream/dynamics.hpp"
#include "tarnvik_core/stream/factory.hpp"
#include "tarnvik_core/stream/pipe.hpp"
#include "tarnvik/sentence.hpp"

namespace tarnvik::live {

using tarnvik_core::params::Params;
using tarnvik_core::stream::layers::LayerMix;
using tarnvik_core::stream::layers::LayerSettings;

RangeMeasure measure_from_levels() {
    return [](const Params& params, double rate_hz, tarnvik_core::render::QualityLevel quality, std::uint64_t seed) {
        // Levels are in dB relative to velocity 127: velocity 1 lies the range below it.
        return -(*tarnvik_core::stream::dynamics::levels(params, rate_hz, quality, seed))[1];
    };
}

bool Builds::in_flight(std::size_t slot) const {
    for (const Build& b : running) {
        if (b.slot == slot) return true;
    }
    return false;
}

const Params& SoundSlots::layer_sound(std::size_t slot) const {
    if (slot >= LAYER_SLOTS) tarnvik_core::fatal("index out of bounds: a layer slot is 5 or more");
    if (slot == COMPARED && compare_) return compare_->other;
    if (slot == COMPARED || slot == sound_.edit_slot) return sound_.edited;
    return sound_.slots[slot].edited;
}

double SoundSlots::build_rate_hz() const { return ctx_.output.player ? ctx_.output.player->clock->rate : ctx_.output.rate_hz; }

void SoundSlots::start_build_slot(std::size_t slot) {
    if (builds_.in_flight(slot)) {
        builds_.rebuild_again[slot] = true;
        return;
    }
    builds_.build_params[slot] = layer_sound(slot);
    auto answer = base::Job<BuildAnswer>::start(
        "a slot build", [params = *builds_.build_params[slot], spec = sound_.engine_spec, rate = build_rate_hz(),
                         build = ctx_.seams.build_engine](base::JobControl&) -> BuildAnswer {
            const auto began = std::chrono::steady_clock::now();
            auto engine = build(spec, params, rate);
            if (!engine) return std::unexpected(std::move(engine.error()));
            auto ready = LayerMix::prepare(std::move(*engine));
            return Built{std::move(ready), std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()};
        });
    builds_.running.push_back(Build{slot, std::move(answer), now()});
}

void SoundSlots::rebuild_all() {
    for (auto& p : builds_.engine_params) p.reset();
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        if (sound_.on[s]) start_build_slot(s);
    }
    // The compared sound plays in its own layer slot: a new rate, dynamic
    // range or state needs its engine made again too, or Tab switches to silence.
    if (compare_) start_build_slot(COMPARED);
}

void SoundSlots::restart_builds() {
    for (Build& build : builds_.running) builds_.abandoned.push_back(std::move(build));
    builds_.running.clear();
    for (auto& params : builds_.build_params) params.reset();
    builds_.rebuild_again.fill(false);
    rebuild_all();
    sound_.keep_status = true;  // the caller's sentence outlives the engines' arrival
}

void SoundSlots::drop_abandoned_builds() {
    std::erase_if(builds_.abandoned, [](Build& build) {
        return build.answer.poll().has_value();
    });
}

// 1. The on-screen keys and the take replay play on the keyboard slot's channel.
void SoundSlots::publish_keyboard_channel() {
    sound_.keyboard_channel->store(keyboard_channel(), std::memory_order_relaxed);
}

// 4. The pending knob edit, 250 ms after the last change: applied live, or by a new build.
void SoundSlots::apply_due_edit() {
    if (!sound_.apply_at || now() < *sound_.apply_at) return;
    sound_.apply_at.reset();
    const std::size_t s = sound_.edit_slot;
    if (builds_.in_flight(s)) {
        start_build_slot(s);  // marks it: the newest sound is built when the running build ends
        return;
    }
    const std::optional<Params>& running = builds_.engine_params[s];
    if (running && tarnvik_core::stream::takes_live(*running, sound_.edited)) {
        builds_.engine_params[s] = sound_.edited;
        // A pipe organ finds the tables of its drawn stops built, and its
        // background builder started, before the change reaches the render thread.
        if (tarnvik_core::stream::pipe::wanted(sound_.edited)) {
            tarnvik_core::stream::pipe::ready_for_retune(sound_.edited, build_rate_hz());
        }
        to_mixer([s, params = sound_.edited](LayerMix& mix) { mix.retune(s, params); });
        return;
    }
    start_build_slot(s);
}

void SoundSlots::install(std::size_t slot, Built built) {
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
void SoundSlots::install_built_engines() {
    drop_abandoned_builds();
    if (builds_.running.empty()) return;
    std::vector<std::pair<std::size_t, BuildAnswer>> finished;
    std::vector<std::size_t> vanished;
    for (auto it = builds_.running.begin(); it != builds_.running.end();) {
        std::optional<base::Job<BuildAnswer>::End> end = it->answer.poll();
        if (!end) {
            ++it;
            continue;
        }
        if (*end) finished.emplace_back(it->slot, std::move(**end));
        else vanished.push_back(it->slot);
        it = builds_.running.erase(it);
    }
    auto wanted = [&](std::size_t slot) { return slot == COMPARED ? compare_.has_value() : sound_.on[slot]; };
    auto start_waiting = [&](std::size_t slot) {
        if (!builds_.rebuild_again[slot]) return;
        builds_.rebuild_again[slot] = false;
        if (wanted(slot)) start_build_slot(slot);
    };
    for (auto& [slot, answer] : finished) {
        if (!answer) {
            ctx_.report.set(fmt::format("The sound could not be updated: {}.", without_full_stops(answer.error())));
            builds_.build_params[slot].reset();
        } else if (!wanted(slot)) {
            builds_.build_params[slot].reset();  // the engine goes here, on the window thread
        } else {
            builds_.engine_params[slot] = std::move(builds_.build_params[slot]);
            builds_.build_params[slot].reset();
            install(slot, std::move(*answer));
        }
        start_waiting(slot);
    }
    // A worker that died without answering leaves no engine; a request that
    // waited on it is not lost.
    for (std::size_t slot : vanished) {
        builds_.build_params[slot].reset();
        start_waiting(slot);
    }
    if (builds_.running.empty()) sound_.keep_status = false;
}

// 9. The sound's own dynamic range, measured by the level-table worker.
void SoundSlots::keep_own_range() {
    if (builds_.range_job) {
        std::optional<base::Job<OwnRange>::End> end = builds_.range_job->poll();
        if (!end) return;
        if (*end) builds_.own_range = std::move(**end);
        builds_.range_job.reset();
    }
    if (!builds_.running.empty() || sound_.apply_at) return;
    // Equality compares every value and curve; a value that is not a number never matches.
    if (builds_.own_range && builds_.own_range->params == sound_.edited) return;
    builds_.range_job = base::Job<OwnRange>::start(
        "the level-table worker",
        [params = sound_.edited, rate = build_rate_hz(), quality = sound_.engine_spec.quality,
         seed = sound_.engine_spec.seed, measure = ctx_.seams.measure_range](base::JobControl&) {
            const double range_db = measure(params, rate, quality, seed);
            return OwnRange{params, range_db};
        });
}

const OwnRange* SoundSlots::own_range_of_edited() const {
    // Equality compares every value and curve.
    return builds_.own_range && builds_.own_range->params == sound_.edited ? &*builds_.own_range : nullptr;
}

const OwnRange& SoundSlots::measure_own_range() {
    if (own_range_of_edited() == nullptr) {
        const double range_db = ctx_.seams.measure_range(sound_.edited, build_rate_hz(), sound_.engine_spec.quality,
                                                         sound_.engine_spec.seed);
        builds_.own_range = OwnRange{sound_.edited, range_db};
    }
    return *builds_.own_range;
}

}  // namespace tarnvik::live
