/*
 * Turns an EngineSpec into an engine: `prepared` copies the parameters and sets a positive
 * `dynamics` on the copy, and `build` runs `prepared`, stops on its error, and otherwise hands the
 * copy, rate, quality and seed to the stream factory.
 */
#include "tarnvik/recipe.hpp"

#include "tarnvik_core/params.hpp"
#include "tarnvik_core/stream/engine.hpp"
#include "tarnvik_core/stream/factory.hpp"

namespace tarnvik {

std::expected<tarnvik_core::params::Params, std::string> EngineSpec::prepared(
    const tarnvik_core::params::Params& params) const {
    tarnvik_core::params::Params sound = params;
    if (dynamics > 0.0) {  // false for NaN too
        if (auto set = sound.set("dynamics", dynamics); !set) return std::unexpected(std::move(set.error()));
    }
    return sound;
}

std::expected<std::unique_ptr<tarnvik_core::stream::Engine>, std::string> EngineSpec::build(
    const tarnvik_core::params::Params& params, double rate) const {
    auto sound = prepared(params);
    if (!sound) return std::unexpected(std::move(sound.error()));
    // Reached only when the override was accepted, so a range error never builds an engine.
    return tarnvik_core::stream::build(*sound, rate, quality, seed);
}

}  // namespace tarnvik
