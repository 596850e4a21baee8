/*
 * Turns a parameter set into an engine chosen by its rounded `engine` row, and decides whether an
 * edit can reach a running engine through `retune`. `build` and `takes_live` both call
 * `engine_choice`, so the same rounding picks the engine type and the live check. Only the two
 * organ choices have a live-knob test; every other choice rebuilds.
 */
#include "tarnvik_core/stream/factory.hpp"

#include <cmath>
#include <string_view>

#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/stream/organ.hpp"
#include "tarnvik_core/stream/pipe.hpp"
#include "tarnvik_core/stream/subtractive.hpp"

namespace tarnvik_core::stream {

std::int64_t engine_choice(const params::Params& params) {
    return numbers::round_saturate<std::int64_t>(params.get("engine"));
}

std::unique_ptr<Engine> build(const params::Params& params, double rate, render::QualityLevel quality,
                              std::uint64_t seed) {
    switch (engine_choice(params)) {
        case 1: return std::make_unique<organ::OrganEngine>(params, rate, seed);
        case 2: return std::make_unique<pipe::PipeEngine>(params, rate, seed);
        default: return std::make_unique<subtractive::SubtractiveEngine>(params, rate, quality, seed);
    }
}

bool takes_live(const params::Params& current, const params::Params& edited) {
    const std::int64_t choice = engine_choice(current);
    if (choice != engine_choice(edited)) return false;
    bool (*live_knob)(std::string_view) = nullptr;
    if (choice == 1) live_knob = organ::live_knob;
    if (choice == 2) live_knob = pipe::live_knob;
    // Every choice other than 1 and 2 leaves this null and always rebuilds.
    if (live_knob == nullptr) return false;  // the synthesizer rebuilds on every edit
    for (std::size_t row = 0; row < params::ROW_COUNT; ++row) {
        // Rows that differ by less than 1e-12 count as unchanged. A single changed row that the
        // organ cannot change live forces a rebuild.
        if (std::fabs(current.values[row] - edited.values[row]) < 1e-12) continue;
        if (!live_knob(params::SPECS[row].name)) return false;
    }
    return true;
}

}  // namespace tarnvik_core::stream
