#pragma once
// The engine recipe: how every program turns a parameter set into a running
// engine. Besides the sound it carries the random seed, an optional forced
// dynamic range and the rendering quality, and hands them all to the engine
// factory, so the window, the tool and every background builder make the same
// engine from the same sound.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "tarnvik_core/render.hpp"

namespace tarnvik_core::params {
struct Params;
}
namespace tarnvik_core::stream {
class Engine;
}

namespace tarnvik {

struct EngineSpec {
    std::uint64_t seed = 1;  // the engine's randomised variation (tuning scatter, body modes)
    double dynamics = 0.0;   // dB forced into the parameter `dynamics`; 0 or less (or NaN): none
    tarnvik_core::render::QualityLevel quality = tarnvik_core::render::QualityLevel::Final;

    // The parameters the factory is given: `params` itself, or with an override a
    // copy carrying it. Fails when the override is out of the parameter's range,
    // with the parameter set's own sentence.
    std::expected<tarnvik_core::params::Params, std::string> prepared(
        const tarnvik_core::params::Params& params) const;

    // The engine for `params` at `rate` Hz. With an override, the copy that the
    // engine is built from carries it; the caller's set is never changed. Fails
    // only when the override is out of the parameter's range, with the
    // parameter set's own sentence, and then builds nothing.
    std::expected<std::unique_ptr<tarnvik_core::stream::Engine>, std::string> build(
        const tarnvik_core::params::Params& params, double rate) const;
};

}  // namespace tarnvik
