// The disk entry of a velocity curve: written by `levels` after a
// measurement, read back by the next run, so its reader takes outside bytes.
#include <bit>
#include <cmath>
#include <cstddef>

#include "tarnvik_core/stream/dynamics.hpp"

namespace tarnvik_core::stream::dynamics {
namespace {

constexpr std::size_t ENTRY_BYTES = 128 * 8;

}  // namespace

std::vector<std::uint8_t> to_bytes(const Levels& levels) {
    std::vector<std::uint8_t> bytes(ENTRY_BYTES);
    for (std::size_t v = 0; v < 128; ++v) {
        std::uint64_t bits = std::bit_cast<std::uint64_t>(levels[v]);
        for (int b = 0; b < 8; ++b) bytes[v * 8 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    return bytes;
}

std::optional<Levels> from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != ENTRY_BYTES) return std::nullopt;
    Levels levels{};
    for (std::size_t v = 0; v < 128; ++v) {
        std::uint64_t bits = 0;
        for (int b = 0; b < 8; ++b) bits |= static_cast<std::uint64_t>(bytes[v * 8 + b]) << (8 * b);
        levels[v] = std::bit_cast<double>(bits);
        if (!std::isfinite(levels[v])) return std::nullopt;
        if (v > 0 && levels[v] < levels[v - 1]) return std::nullopt;
    }
    if (levels[127] != 0.0) return std::nullopt;
    return levels;
}

}  // namespace tarnvik_core::stream::dynamics
