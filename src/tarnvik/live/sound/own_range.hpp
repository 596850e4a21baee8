#pragma once
// The sound's own dynamic range and the measure that finds it: the live state
// is built with the measure (`Seams::measure_range`), the engine builds keep
// the last answer.
#include <cstdint>
#include <functional>

#include "tarnvik_core/params.hpp"
#include "tarnvik_core/render.hpp"

namespace tarnvik::live {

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

}  // namespace tarnvik::live
