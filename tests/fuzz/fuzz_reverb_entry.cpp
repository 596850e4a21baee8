// Feeds any bytes to the decoder of the reverb's disk-cache entries (a planted
// or damaged entry is outside input). An entry is either refused or holds two
// or four channels of finite samples and encodes back to the very same bytes.
#include "tarnvik_core/reverb/responses.hpp"
#include "require.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto irs = tarnvik_core::reverb::decode(bytes);
    if (!irs) return 0;
    require(irs->channels.size() == 2 || irs->channels.size() == 4, "two or four channels");
    for (const auto& channel : irs->channels)
        for (float s : channel) require(std::isfinite(s), "every sample is finite");
    const auto written = tarnvik_core::reverb::encode(*irs);
    require(written.size() == size && std::equal(written.begin(), written.end(), bytes.begin()),
            "an entry encodes back to its own bytes");
    return 0;
}
