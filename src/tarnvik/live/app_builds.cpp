// Engine builds and live edits: an edit reaches the sound 250 ms after the last
// change, live through the running organ's retune when the change allows it,
// else through a new engine built on a worker and installed by the tick. At
// most one build per layer slot runs; a request made meanwhile waits, and the
// newest parameters win. A second worker measures the edited sound's own
// dynamic range while nothing else is pending.
#include <chrono>

#include <fmt/format.h>

#include "tarnvik/live/app.hpp"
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

namespace {

constexpr std::size_t COMPARED = 4;

}  // namespace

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

const Params& App::layer_sound(std::size_t slot) const {
    if (slot >= LAYER_SLOTS) tarnvik_core::fatal("index out of bounds: a layer slot is 5 or more");
    if (slot == COMPARED && compare) return compare->other;
    if (slot == COMPARED || slot == sound.edit_slot) return sound.edited;
    return sound.slots[slot].edited;
}

double App::build_rate_hz() const { return output_record_.player ? output_record_.player->clock->rate : output_record_.rate_hz; }

void App::start_build_slot(std::size_t slot) {
    if (builds.in_flight(slot)) {
        builds.rebuild_again[slot] = true;
        return;
    }
    builds.build_params[slot] = layer_sound(slot);
    auto answer = base::Job<BuildAnswer>::start(
        "a slot build", [params = *builds.build_params[slot], spec = sound.engine_spec, rate = build_rate_hz(),
                         build = seams_.build_engine](base::JobControl&) -> BuildAnswer {
            const auto began = std::chrono::steady_clock::now();
            auto engine = build(spec, params, rate);
            if (!engine) return std::unexpected(std::move(engine.error()));
            auto ready = LayerMix::prepare(std::move(*engine));
            return Built{std::move(ready), std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()};
        });
    builds.running.push_back(Build{slot, std::move(answer), now()});
}

void App::rebuild_all() {
    for (auto& p : builds.engine_params) p.reset();
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        if (sound.on[s]) start_build_slot(s);
    }
}

// 4. The pending knob edit, 250 ms after the last change: applied live, or by a new build.
void App::apply_due_edit() {
    if (!sound.apply_at || now() < *sound.apply_at) return;
    sound.apply_at.reset();
    const std::size_t s = sound.edit_slot;
    if (builds.in_flight(s)) {
        start_build_slot(s);  // marks it: the newest sound is built when the running build ends
        return;
    }
    const std::optional<Params>& running = builds.engine_params[s];
    if (running && tarnvik_core::stream::takes_live(*running, sound.edited)) {
        builds.engine_params[s] = sound.edited;
        // A pipe organ finds the tables of its drawn stops built, and its
        // background builder started, before the change reaches the render thread.
        if (tarnvik_core::stream::pipe::wanted(sound.edited)) {
            tarnvik_core::stream::pipe::ready_for_retune(sound.edited, build_rate_hz());
        }
        to_mixer([s, params = sound.edited](LayerMix& mix) { mix.retune(s, params); });
        return;
    }
    start_build_slot(s);
}

void App::install(std::size_t slot, Built built) {
    const LayerSettings settings = sound.mix[slot == COMPARED ? sound.edit_slot : slot];
    const bool silent = !heard(slot);
    to_mixer([slot, ready = std::move(built.ready), settings, silent](LayerMix& mix) mutable {
        mix.set(slot, std::move(ready), settings);
        mix.silence(slot, silent);
    });
    sync_layers();
    if (!sound.keep_status) core.status.clear();
}

// 8. Finished engine builds installed into the layer mixer.
void App::install_built_engines() {
    drop_abandoned_builds();
    if (builds.running.empty()) return;
    std::vector<std::pair<std::size_t, BuildAnswer>> finished;
    std::vector<std::size_t> vanished;
    for (auto it = builds.running.begin(); it != builds.running.end();) {
        std::optional<base::Job<BuildAnswer>::End> end = it->answer.poll();
        if (!end) {
            ++it;
            continue;
        }
        if (*end) finished.emplace_back(it->slot, std::move(**end));
        else vanished.push_back(it->slot);
        it = builds.running.erase(it);
    }
    auto wanted = [&](std::size_t slot) { return slot == COMPARED ? compare.has_value() : sound.on[slot]; };
    auto start_waiting = [&](std::size_t slot) {
        if (!builds.rebuild_again[slot]) return;
        builds.rebuild_again[slot] = false;
        if (wanted(slot)) start_build_slot(slot);
    };
    for (auto& [slot, answer] : finished) {
        if (!answer) {
            core.status.set(fmt::format("The sound could not be updated: {}.", without_full_stops(answer.error())));
            builds.build_params[slot].reset();
        } else if (!wanted(slot)) {
            builds.build_params[slot].reset();  // the engine goes here, on the window thread
        } else {
            builds.engine_params[slot] = std::move(builds.build_params[slot]);
            builds.build_params[slot].reset();
            install(slot, std::move(*answer));
        }
        start_waiting(slot);
    }
    // A worker that died without answering leaves no engine; a request that
    // waited on it is not lost.
    for (std::size_t slot : vanished) {
        builds.build_params[slot].reset();
        start_waiting(slot);
    }
    if (builds.running.empty()) sound.keep_status = false;
}

// 9. The sound's own dynamic range, measured by the level-table worker.
void App::keep_own_range() {
    if (builds.range_job) {
        std::optional<base::Job<OwnRange>::End> end = builds.range_job->poll();
        if (!end) return;
        if (*end) builds.own_range = std::move(**end);
        builds.range_job.reset();
    }
    if (!builds.running.empty() || sound.apply_at) return;
    // Equality compares every value and curve; a value that is not a number never matches.
    if (builds.own_range && builds.own_range->params == sound.edited) return;
    builds.range_job = base::Job<OwnRange>::start(
        "the level-table worker",
        [params = sound.edited, rate = build_rate_hz(), quality = sound.engine_spec.quality,
         seed = sound.engine_spec.seed, measure = seams_.measure_range](base::JobControl&) {
            const double range_db = measure(params, rate, quality, seed);
            return OwnRange{params, range_db};
        });
}

void App::drop_abandoned_builds() {
    std::erase_if(builds.abandoned, [](Build& build) {
        return build.answer.poll().has_value();
    });
}

}  // namespace tarnvik::live
