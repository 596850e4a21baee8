// Feeds any bytes to the reader of the velocity curves' disk-cache entries (a
// planted or damaged entry is outside input). An entry is either refused or
// holds a curve this system could have measured, and encodes back to its bytes.
#include "tarnvik_core/stream/dynamics.hpp"
#include "require.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto levels = tarnvik_core::stream::dynamics::from_bytes(bytes);
    if (!levels) return 0;
    for (std::size_t v = 0; v < levels->size(); ++v) {
        require(std::isfinite((*levels)[v]), "every level is finite");
        require(v == 0 || (*levels)[v] >= (*levels)[v - 1], "levels never fall");
    }
    require((*levels)[127] == 0.0, "velocity 127 is the reference");
    const auto written = tarnvik_core::stream::dynamics::to_bytes(*levels);
    require(std::ranges::equal(written, bytes), "an entry encodes back to its own bytes");
    return 0;
}
