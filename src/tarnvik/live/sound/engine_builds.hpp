#pragma once
// Engine builds of the live state: the builds in flight per layer slot, the
// parameters each installed engine was built with, and the measurement of the
// edited sound's own dynamic range. Workers build engines and measure levels;
// the tick collects their answers and the window thread never builds or
// measures. The builds know nothing of slots: each is given the sound it
// builds, and the slot bank installs what comes back (slot_engines.cpp).
#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnvik/base/job.hpp"
#include "tarnvik/live/clock.hpp"
#include "tarnvik/live/context.hpp"
#include "tarnvik/live/sound/own_range.hpp"
#include "tarnvik/recipe.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/stream/layers.hpp"

namespace tarnvik::live {

inline constexpr std::size_t LAYER_SLOTS = tarnvik_core::stream::layers::SLOTS;  // A to D, then the compared sound

// A finished build: the engine made ready for the mixer on the worker, and how
// long the build took; or the factory's sentence.
struct Built {
    std::unique_ptr<tarnvik_core::stream::layers::Prepared> ready;
    double seconds = 0.0;
};
using BuildAnswer = std::expected<Built, std::string>;

// One build in flight.
struct Build {
    std::size_t slot = 0;  // layer slot 0..4
    base::Job<BuildAnswer> answer;
    Instant started{};
};

class EngineBuilds {
public:
    explicit EngineBuilds(Context context);

    // An engine build is running.
    bool building() const { return !running_.empty(); }
    bool in_flight(std::size_t layer_slot) const;
    // The level-table worker is measuring.
    bool measuring() const { return range_job_.has_value(); }
    // The parameters of the engine installed in a layer slot (0..4), if any.
    const std::optional<tarnvik_core::params::Params>& engine_params(std::size_t layer_slot) const;
    // The rate engines are built at: the player clock's.
    double build_rate_hz() const;

    // Builds `sound` for a layer slot on a worker; while the slot's build runs,
    // marks the slot to build again once it ends (`wants_again`).
    void start(std::size_t layer_slot, const tarnvik_core::params::Params& sound, const EngineSpec& spec);
    // The engine of a layer slot now plays `params` (none: no engine there).
    void set_engine(std::size_t layer_slot, std::optional<tarnvik_core::params::Params> params);
    // Forgets what every installed engine was built with.
    void forget_engines();
    // A new player runs: builds in flight were made for the old rate and their
    // answers are dropped as they come.
    void abandon();

    // The answers of the builds that ended since the last call: the finished
    // ones, and the slots whose worker died without answering.
    struct Ended {
        std::vector<std::pair<std::size_t, BuildAnswer>> finished;
        std::vector<std::size_t> vanished;
    };
    Ended collect();
    // A slot's build ended: its engine, if `installed`, now plays what it was built with.
    void ended(std::size_t layer_slot, bool installed);
    // The slot was asked for again while its build ran; the ask is taken.
    bool wants_again(std::size_t layer_slot);

    // The own range measured for `sound` as it is now, if known.
    const OwnRange* own_range_of(const tarnvik_core::params::Params& sound) const;
    // The own range of `sound`, measured here and now unless known.
    const OwnRange& measure_own_range(const tarnvik_core::params::Params& sound, const EngineSpec& spec);
    // Takes the level-table worker's answer and, while nothing is pending,
    // starts it for `sound` unless its range is known.
    void keep_own_range(const tarnvik_core::params::Params& sound, const EngineSpec& spec, bool pending);

private:
    Context ctx_;
    std::vector<Build> running_;    // at most one per layer slot
    std::vector<Build> abandoned_;  // for a player that is gone: answers dropped as they come
    std::array<std::optional<tarnvik_core::params::Params>, LAYER_SLOTS> build_params_;   // of the build in flight
    std::array<std::optional<tarnvik_core::params::Params>, LAYER_SLOTS> engine_params_;  // of the engine installed
    std::array<bool, LAYER_SLOTS> rebuild_again_{};  // asked for again while a build ran
    std::optional<base::Job<OwnRange>> range_job_;
    std::optional<OwnRange> own_range_;
};

}  // namespace tarnvik::live
