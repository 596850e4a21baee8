/*
 * Implements the lock-free peak and the snapshot hand-off: PeakF32 keeps its maximum as raw bits
 * so raise can use an integer compare-exchange, and take resets it to 0.
 */
#include "tarnvik/player/stats.hpp"

#include <bit>
#include <mutex>
#include <utility>

namespace tarnvik::player {

void PeakF32::raise(float v) noexcept {
    // Drops NaN, zero and negatives; a negative's set sign bit would otherwise make its pattern
    // compare above every positive.
    if (!(v > 0.0f)) return;
    const std::uint32_t want = std::bit_cast<std::uint32_t>(v);
    std::uint32_t have = bits_.load(std::memory_order_relaxed);
    while (have < want && !bits_.compare_exchange_weak(have, want, std::memory_order_relaxed)) {
    }
}

float PeakF32::load() const noexcept { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }

float PeakF32::take() noexcept { return std::bit_cast<float>(bits_.exchange(0, std::memory_order_relaxed)); }

std::optional<Snapshot> Stats::take_snapshot() {
    std::lock_guard hold(snapshot_lock);
    return std::exchange(snapshot, std::nullopt);
}

}  // namespace tarnvik::player
