#include "tarnvik_core/pipe/wind.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tarnvik_core/fatal.hpp"

namespace tarnvik_core::pipe {

Wind::Wind(double rate)
    : recover(1.0 - std::exp(-1.0 / (0.12 * rate))), tremulant_step(5.5 / rate) {}

void Wind::run(std::span<double> pitch, std::span<double> level, bool active, std::span<const double> noise) {
    const std::size_t frames = pitch.size();
    if (level.size() < frames || (!noise.empty() && noise.size() < frames)) fatal("wind buffers shorter than the block");

    // The loops work on local copies: the supply's own fields would otherwise be
    // written back on every sample, since the factors' stores might alias them.
    double dropped = give;
    double beat = tremulant_phase;
    const double step = tremulant_step;
    const auto advance_tremulant = [&beat, step] {
        beat += step;
        if (beat >= 1.0) beat -= 1.0;
    };

    if (!active) {
        // A supply at rest without a tremulant keeps every value as it is.
        if (dropped == 0.0 && !tremulant) return;
        for (std::size_t i = 0; i < frames; ++i) {
            dropped -= recover * dropped;
            if (tremulant) advance_tremulant();
        }
        give = dropped;
        tremulant_phase = beat;
        return;
    }
    const bool unrested = !noise.empty() && unrest != 0.0;
    if (dropped == 0.0 && !tremulant && !unrested) {
        std::fill_n(pitch.begin(), frames, 1.0);
        std::fill_n(level.begin(), frames, 1.0);
        return;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        dropped -= recover * dropped;
        double pressure = 1.0 - dropped;
        if (tremulant) {
            pressure += std::sin(2.0 * std::numbers::pi * beat) * tremulant_depth;
            advance_tremulant();
        }
        if (!noise.empty()) pressure += noise[i] * unrest;
        if (pressure == 1.0) {
            pitch[i] = 1.0;
            level[i] = 1.0;
        } else {
            pitch[i] = std::exp2((pressure - 1.0) * 50.0 / 1200.0);
            const double held = std::max(pressure, 0.0);
            level[i] = held * std::sqrt(held);  // the 1.5th power
        }
    }
    give = dropped;
    tremulant_phase = beat;
}

}  // namespace tarnvik_core::pipe
