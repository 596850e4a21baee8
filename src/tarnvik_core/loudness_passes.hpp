#pragma once
// The limiter passes that bring a file to a loudness, shared by the levelling
// of a sound held in memory (loudness_file.cpp) and of a spilled one
// (loudness_spill.cpp): the constants, one pass's figures and the steering of
// the gain from pass to pass, so that both give the same passes.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

#include "tarnvik_core/loudness_file.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik_core::loudness::passes {

constexpr std::size_t CHUNK_FRAMES = 256;
constexpr float WORKING_BELOW = 0.99f;  // a chunk whose smallest gain is under this counts as limited
constexpr int MOST_PASSES = 8;
constexpr double CLOSE_ENOUGH_LU = 0.05;
constexpr double CEILING_MARGIN_DB = 0.02;  // extra lowering of the limiter's ceiling after an overshoot
constexpr double DEFAULT_MOST_LIMITING_DB = 12.0;
constexpr double FILE_CEILING_DB = -1.0;

inline float linear(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

// One pass's figures.
struct Pass {
    double gain_db = 0.0;
    double lufs = 0.0;
    double true_peak = 0.0;
    float smallest_gain = 1.0f;
    std::size_t limited_chunks = 0;
    std::size_t chunks = 0;
};

// The last pass run and whether the gain stopped short of the target.
struct Steered {
    Pass pass;
    bool capped = false;
};

// Runs passes (`run(gain_db, limiter_ceiling_db)` gives a pass's figures, or
// none when the sound could not be read) until the loudness is close enough
// with the true peak under the ceiling, or no more is allowed. The sound
// measured `from_lufs` (finite) and `peak_db` before.
template <class RunPass>
std::optional<Steered> steer(double from_lufs, double peak_db, double target_lufs, double ceiling_db,
                             double most_limiting_db, RunPass run) {
    // The gain that would put the highest true peak at the ceiling, plus the
    // limiting allowed, is as far as the gain may go.
    const double cap = most_limiting_db + (ceiling_db - peak_db);
    const bool capless = std::isnan(cap);
    double gain_db = capless ? target_lufs - from_lufs : std::min(target_lufs - from_lufs, cap);
    double limiter_ceiling_db = ceiling_db;
    Steered out;
    double previous_lufs = 0.0, previous_gain_db = 0.0;
    for (int n = 0; n < MOST_PASSES; ++n) {
        const std::optional<Pass> ran = run(gain_db, limiter_ceiling_db);
        if (!ran) return std::nullopt;
        const Pass& pass = out.pass = *ran;

        // How much loudness one dB of gain buys: less than 1 where the limiter
        // takes part of it back.
        double slope = 1.0;
        if (n > 0 && std::fabs(gain_db - previous_gain_db) > 0.001) {
            slope = numbers::clamp_number((pass.lufs - previous_lufs) / (gain_db - previous_gain_db), 0.25, 1.0, 1.0);
        }
        const double error = target_lufs - pass.lufs;
        const double over = pass.true_peak - ceiling_db;
        if (std::fabs(error) < CLOSE_ENOUGH_LU && over <= 0.0) break;

        previous_lufs = pass.lufs;
        previous_gain_db = gain_db;
        if (error > 0.0 && gain_db + error > cap) {
            // Out of reach within the limiting allowed.
            out.capped = true;
            if (over <= 0.0) break;
        } else {
            gain_db += error / slope;
            if (!capless) gain_db = std::min(gain_db, cap);
        }
        // Each overshoot lowers the limiter's ceiling further for the next pass.
        if (over > 0.0) limiter_ceiling_db -= over + CEILING_MARGIN_DB;
    }
    return out;
}

// What the passes did, from the loudness before and the last pass. A last
// overshoot (the limiter holds samples, not the peaks between them) is to be
// trimmed by a plain scale: `trim` is then set to it.
inline Levelled outcome(double from_lufs, const Steered& steered, double ceiling_db, std::optional<float>& trim) {
    const Pass& pass = steered.pass;
    Levelled result{from_lufs, pass.lufs, pass.true_peak, pass.gain_db, 0.0, 0.0, steered.capped};
    trim.reset();
    if (pass.true_peak > ceiling_db) {
        trim = linear(ceiling_db - pass.true_peak);
        result.lufs = pass.lufs - (pass.true_peak - ceiling_db);
        result.true_peak = ceiling_db;
    }
    result.limiter_db = -20.0 * std::log10(std::max(static_cast<double>(pass.smallest_gain), 1e-6));
    result.limiter_share = static_cast<double>(pass.limited_chunks) / static_cast<double>(pass.chunks);
    return result;
}

// The report lines of the peak and engine levels (`FileLevel::apply`).
std::string peak_line(double lufs_after, double gain_db);
std::string engine_line(double lufs, double true_peak);

}  // namespace tarnvik_core::loudness::passes
