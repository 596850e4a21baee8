#pragma once
// Engine builds of the live state: the builds in flight per layer slot, the
// parameters each installed engine was built with, and the measurement of the
// edited sound's own dynamic range. Workers build engines and measure levels;
// the tick collects their answers (`SoundSlots::install_built_engines`,
// `SoundSlots::keep_own_range`) and the window thread never builds or measures.
#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnvik/base/job.hpp"
#include "tarnvik/live/clock.hpp"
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

// The sound's own dynamic range: the dB by which velocity 1 lies below velocity
// 127, measured for `params`.
struct OwnRange {
    tarnvik_core::params::Params params;
    double range_db = 0.0;
};

// Measures a sound's own range (the level-table worker's work): the engine
// library's level tables in the programs, a stand-in in tests.
using RangeMeasure = std::function<double(const tarnvik_core::params::Params& params, double rate_hz,
                                          tarnvik_core::render::QualityLevel quality, std::uint64_t seed)>;
RangeMeasure measure_from_levels();

struct Builds {
    std::vector<Build> running;                                               // at most one per layer slot
    std::vector<Build> abandoned;  // for a player that is gone: answers dropped as they come
    std::array<std::optional<tarnvik_core::params::Params>, LAYER_SLOTS> build_params;   // of the build in flight
    std::array<std::optional<tarnvik_core::params::Params>, LAYER_SLOTS> engine_params;  // of the engine installed
    std::array<bool, LAYER_SLOTS> rebuild_again{};  // asked for again while a build ran
    std::optional<base::Job<OwnRange>> range_job;
    std::optional<OwnRange> own_range;

    bool in_flight(std::size_t slot) const;
};

}  // namespace tarnvik::live
