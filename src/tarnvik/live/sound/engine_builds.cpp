// Engine builds: at most one build per layer slot runs on a worker; a request
// made meanwhile waits, and the newest parameters win. A second worker
// measures the edited sound's own dynamic range while nothing else is pending.
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "tarnvik/live/sound/engine_builds.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/stream/dynamics.hpp"

namespace tarnvik::live {

using tarnvik_core::params::Params;
using tarnvik_core::stream::layers::LayerMix;

// The default range measure: the level table holds dB below velocity 127, so negating entry 1
// turns a level of -30 dB into a range of 30 dB.
RangeMeasure measure_from_levels() {
    return [](const Params& params, double rate_hz, tarnvik_core::render::QualityLevel quality, std::uint64_t seed) {
        // Levels are in dB relative to velocity 127: velocity 1 lies the range below it.
        return -(*tarnvik_core::stream::dynamics::levels(params, rate_hz, quality, seed))[1];
    };
}

EngineBuilds::EngineBuilds(Context context) : ctx_(context) {}

// A linear scan of running_, which holds at most one build per layer slot.
bool EngineBuilds::in_flight(std::size_t slot) const {
    for (const Build& b : running_) {
        if (b.slot == slot) return true;
    }
    return false;
}

const std::optional<Params>& EngineBuilds::engine_params(std::size_t layer_slot) const {
    if (layer_slot >= LAYER_SLOTS) tarnvik_core::fatal("index out of bounds: a layer slot is 5 or more");
    return engine_params_[layer_slot];
}

// Without a player, engines are built at the output's configured rate.
double EngineBuilds::build_rate_hz() const {
    return ctx_.output.player ? ctx_.output.player->clock->rate : ctx_.output.rate_hz;
}

// While the slot's build runs, the sound given here is dropped and the slot is only marked. The
// next start, made after wants_again reports the mark, takes whatever sound it is given then, so
// the newest parameters win.
void EngineBuilds::start(std::size_t slot, const Params& sound, const EngineSpec& spec) {
    if (in_flight(slot)) {
        rebuild_again_[slot] = true;
        return;
    }
    // Kept so that ended() can record what the installed engine was built with.
    build_params_[slot] = sound;
    // The worker gets its own copies of the parameters, spec, rate and builder, so it reads no
    // live state; the rate is read here on the calling thread.
    auto answer = base::Job<BuildAnswer>::start(
        "a slot build", [params = *build_params_[slot], spec, rate = build_rate_hz(),
                         build = ctx_.seams.build_engine](base::JobControl&) -> BuildAnswer {
            // The time covers both the build and LayerMix::prepare.
            const auto began = std::chrono::steady_clock::now();
            auto engine = build(spec, params, rate);
            if (!engine) return std::unexpected(std::move(engine.error()));
            auto ready = LayerMix::prepare(std::move(*engine));
            return Built{std::move(ready), std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()};
        });
    running_.push_back(Build{slot, std::move(answer), ctx_.now()});
}

void EngineBuilds::set_engine(std::size_t slot, std::optional<Params> params) {
    if (slot >= LAYER_SLOTS) tarnvik_core::fatal("index out of bounds: a layer slot is 5 or more");
    engine_params_[slot] = std::move(params);
}

void EngineBuilds::forget_engines() {
    for (auto& p : engine_params_) p.reset();
}

// The jobs move to abandoned_ rather than being dropped here, and collect() never reports them.
// Clearing build_params_ and the rebuild marks stops old builds from being recorded as installed
// or from starting again.
void EngineBuilds::abandon() {
    for (Build& build : running_) abandoned_.push_back(std::move(build));
    running_.clear();
    for (auto& params : build_params_) params.reset();
    rebuild_again_.fill(false);
}

// Abandoned builds are discarded as soon as their job ends, along with any answer. A running build
// that has not ended stays. One with an answer goes to finished, and one whose worker ended
// without an answer goes to vanished. Each ended build is erased in place, so it is reported once.
EngineBuilds::Ended EngineBuilds::collect() {
    std::erase_if(abandoned_, [](Build& build) { return build.answer.poll().has_value(); });
    Ended out;
    for (auto it = running_.begin(); it != running_.end();) {
        std::optional<base::Job<BuildAnswer>::End> end = it->answer.poll();
        if (!end) {
            ++it;
            continue;
        }
        if (*end) out.finished.emplace_back(it->slot, std::move(**end));
        else out.vanished.push_back(it->slot);
        it = running_.erase(it);
    }
    return out;
}

// A moved-from optional still holds a value, so the reset is what empties build_params_ in both
// cases.
void EngineBuilds::ended(std::size_t slot, bool installed) {
    if (installed) engine_params_[slot] = std::move(build_params_[slot]);
    build_params_[slot].reset();  // an engine not installed goes with its answer, on the window thread
}

// Reading and clearing in one exchange reports each ask only once.
bool EngineBuilds::wants_again(std::size_t slot) { return std::exchange(rebuild_again_[slot], false); }

// The pointer stays valid until own_range_ is replaced by a measure or by the worker's answer.
const OwnRange* EngineBuilds::own_range_of(const Params& sound) const {
    // Equality compares every value and curve.
    return own_range_ && own_range_->params == sound ? &*own_range_ : nullptr;
}

// Measures synchronously on the calling thread and caches the result, replacing any range cached
// for another sound.
const OwnRange& EngineBuilds::measure_own_range(const Params& sound, const EngineSpec& spec) {
    if (own_range_of(sound) == nullptr) {
        const double range_db = ctx_.seams.measure_range(sound, build_rate_hz(), spec.quality, spec.seed);
        own_range_ = OwnRange{sound, range_db};
    }
    return *own_range_;
}

// At most one measuring job runs. A job still running returns at once. A job that ended without an
// answer leaves own_range_ as it was, so a later call starts a new one.
void EngineBuilds::keep_own_range(const Params& sound, const EngineSpec& spec, bool pending) {
    if (range_job_) {
        std::optional<base::Job<OwnRange>::End> end = range_job_->poll();
        if (!end) return;
        if (*end) own_range_ = std::move(**end);
        range_job_.reset();
    }
    // No measurement starts while any build runs or the caller has something pending, so the two
    // workers do not compete.
    if (!running_.empty() || pending) return;
    // Equality compares every value and curve; a value that is not a number never matches.
    if (own_range_ && own_range_->params == sound) return;
    range_job_ = base::Job<OwnRange>::start(
        "the level-table worker",
        [params = sound, rate = build_rate_hz(), quality = spec.quality, seed = spec.seed,
         measure = ctx_.seams.measure_range](base::JobControl&) {
            const double range_db = measure(params, rate, quality, seed);
            return OwnRange{params, range_db};
        });
}

}  // namespace tarnvik::live
