/*
 * Moves the meters on once per tick. Levels and the limiter decay geometrically unless a new
 * reading is higher; held peaks follow PEAK_HOLD timing.
 */
#include "tarnvik/live/meters.hpp"

#include "tarnvik_core/numbers.hpp"

namespace tarnvik::live {

using tarnvik_core::numbers::max_number;

void Meters::fall(std::array<float, 2> peaks, float limiting_db) {
    // max_number passes over a product that is not a number, leaving the new value.
    for (std::size_t side = 0; side < 2; ++side) level[side] = max_number(peaks[side], 0.85f * level[side]);
    limiter = max_number(limiting_db, 0.9f * limiter);
}

void Meters::hold_peaks(std::array<float, 2> peaks, std::chrono::steady_clock::time_point now) {
    // A clock reading at or before hold_at never counts as expired.
    const bool expired = now > hold_at && now - hold_at > PEAK_HOLD;
    if (peaks[0] > hold[0] || peaks[1] > hold[1]) {
        // After expiry, a new peak starts from zero, so the held value can drop to it.
        if (expired) hold = {0.0f, 0.0f};
        for (std::size_t side = 0; side < 2; ++side) hold[side] = max_number(hold[side], peaks[side]);
        hold_at = now;
    } else if (expired) {
        for (std::size_t side = 0; side < 2; ++side) hold[side] = max_number(0.0f, peaks[side]);
        hold_at = now;
    }
}

}  // namespace tarnvik::live
