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

    auto advance_tremulant = [this] {
        tremulant_phase += tremulant_step;
        if (tremulant_phase >= 1.0) tremulant_phase -= 1.0;
    };

    if (!active) {
        for (std::size_t i = 0; i < frames; ++i) {
            give -= recover * give;
            if (tremulant) advance_tremulant();
        }
        return;
    }
    const bool unrested = !noise.empty() && unrest != 0.0;
    if (give == 0.0 && !tremulant && !unrested) {
        std::fill_n(pitch.begin(), frames, 1.0);
        std::fill_n(level.begin(), frames, 1.0);
        return;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        give -= recover * give;
        double pressure = 1.0 - give;
        if (tremulant) {
            pressure += std::sin(2.0 * std::numbers::pi * tremulant_phase) * tremulant_depth;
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
}

}  // namespace tarnvik_core::pipe
