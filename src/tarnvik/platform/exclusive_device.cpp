/*
 * Chooses how an exclusive stream is opened by asking a caller's predicate in a fixed order,
 * formats finest first and then rates, and stopping at the first one accepted.
 */
#include "tarnvik/platform/exclusive_device.hpp"

#include <algorithm>

namespace tarnvik::exclusive {

std::optional<FormatIndex> finest(std::uint8_t allowed, const std::function<bool(FormatIndex)>& takes) {
    for (std::uint8_t i = 0; i < FORMATS.size(); ++i) {
        const auto format = static_cast<FormatIndex>(i);
        // Bit i of `allowed` gates FORMATS[i]; a clear bit skips that format without asking
        // `takes`.
        if ((allowed >> i & 1u) != 0 && takes(format)) return format;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> first_rate_taken(std::uint32_t mixer_rate, const std::function<bool(std::uint32_t)>& takes) {
    const std::array<std::uint32_t, 4> rates{mixer_rate, 48000, 44100, 96000};
    for (auto at = rates.begin(); at != rates.end(); ++at) {
        // A rate already refused earlier in the list is not asked again.
        if (std::find(rates.begin(), at, *at) != at) continue;
        if (takes(*at)) return *at;
    }
    return std::nullopt;
}

}  // namespace tarnvik::exclusive
