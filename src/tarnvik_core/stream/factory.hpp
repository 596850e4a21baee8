#pragma once
// The engine factory: one parameter set becomes the engine its `engine` row
// chooses (1 the tonewheel organ, 2 the pipe organ, anything else the
// synthesizer), and the test whether an edited sound can be applied live.
#include <cstdint>
#include <memory>

#include "tarnvik_core/params.hpp"
#include "tarnvik_core/render.hpp"
#include "tarnvik_core/stream/engine.hpp"

namespace tarnvik_core::stream {

// Builds the engine the parameters choose, for `rate` Hz. The quality level
// reaches only the synthesizer (for its velocity calibration); the seed makes
// every engine's random choices repeatable. Never fails.
std::unique_ptr<Engine> build(const params::Params& params, double rate, render::QualityLevel quality,
                              std::uint64_t seed);

// Whether the running engine of `current` can take `edited` through `retune`
// instead of a rebuild: the same organ, and every changed row (by 1e-12 or
// more) one that organ changes live. A synthesizer sound always rebuilds.
bool takes_live(const params::Params& current, const params::Params& edited);

// The rounded `engine` row: NaN counts as 0, values beyond the 64-bit range as its ends.
std::int64_t engine_choice(const params::Params& params);

}  // namespace tarnvik_core::stream
