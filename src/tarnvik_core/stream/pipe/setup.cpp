#include "tarnvik_core/stream/pipe/setup.hpp"

#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/params.hpp"

namespace tarnvik_core::stream::pipe {

namespace {

bool on(const params::Params& params, std::string_view name) { return params.get(name) >= 0.5; }

// Twice the value clamped to 0..1 (values that are not a number give 0).
double doubled(const params::Params& params, std::string_view name) {
    return 2.0 * numbers::clamp_number(params.get(name), 0.0, 1.0, 0.0);
}

// A choice: rounded half away from zero, negative and NaN values 0, at most `top`.
std::uint64_t choice(const params::Params& params, std::string_view name, std::uint64_t top) {
    const std::uint64_t value = numbers::round_saturate<std::uint64_t>(params.get(name));
    return value < top ? value : top;
}

constexpr std::uint8_t SPLIT_KEYS[] = {0, 48, 60, 72};

}  // namespace

Setup Setup::from(const params::Params& params) {
    Setup setup;
    for (std::size_t stop = 0; stop < tarnvik_core::pipe::STOP_COUNT; ++stop) {
        setup.stops[stop] = on(params, tarnvik_core::pipe::STOPS[stop].param);
    }
    setup.swell_to_great = on(params, "pipe_sw_to_gt");
    setup.great_to_pedal = on(params, "pipe_gt_to_pd");
    setup.swell_to_pedal = on(params, "pipe_sw_to_pd");
    setup.tremulant = on(params, "pipe_tremulant");
    setup.manuals = on(params, "pipe_manuals");
    setup.temperament = choice(params, "pipe_temperament", 2);
    setup.chiff = doubled(params, "pipe_chiff");
    setup.breath = doubled(params, "pipe_wind");
    setup.detune = doubled(params, "pipe_detune");
    setup.width = doubled(params, "pipe_width");
    // The same row as `breath`: the supplies take it on every live change, the
    // pipes only when they start.
    setup.unrest = doubled(params, "pipe_wind");
    setup.tremulant_depth = 0.2 * numbers::clamp_number(params.get("pipe_tremulant_depth"), 0.0, 1.0, 0.0);
    setup.auto_pedal = SPLIT_KEYS[choice(params, "pipe_auto_pedal", 3)];
    return setup;
}

}  // namespace tarnvik_core::stream::pipe
