#pragma once
// What every offline render of the program shares: bringing a rendered part
// to a band level through the live output's limiter.
#include "tarnvik_core/render.hpp"

namespace tarnvik {

// The largest magnitude of both channels, NaN passed over.
float sample_peak(const tarnvik_core::render::Rendered& signal);

// Limits the part as the live player limits it at its band level `level_db`,
// and keeps the level in it. Returns the smallest gain the limiter applied (1 at most).
float band_level(tarnvik_core::render::Rendered& signal, float level_db);

}  // namespace tarnvik
