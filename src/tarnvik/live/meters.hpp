#pragma once
// The output meters the window draws: two level meters that fall smoothly, a
// limiter meter, and a held peak per side that stays 1.5 s after it was last
// raised and then drops to the current level in one step.
//
// Once per tick the live state takes the player's peaks and limiter depth
// (each an atomic exchange with 0, so a peak between two ticks is counted
// once) and hands them here. At 30 ticks a second a full-scale level falls
// below 0.01 in about a second (0.85^30 ≈ 0.008).
#include <array>
#include <chrono>

namespace tarnvik::live {

// How long a held peak stays after it was last raised.
inline constexpr std::chrono::milliseconds PEAK_HOLD{1500};

struct Meters {
    std::array<float, 2> level{};  // left, right; the peaks' linear scale
    float limiter = 0.0f;          // limiter gain reduction, dB
    std::array<float, 2> hold{};   // held peaks, left and right
    std::chrono::steady_clock::time_point hold_at;  // when the held peaks were last raised or reset

    // Moves the level and limiter meters on with the peaks `peaks` and the
    // deepest limiter reduction `limiting_db` taken since the last tick.
    void fall(std::array<float, 2> peaks, float limiting_db);

    // Raises, keeps or resets the held peaks with `peaks` at `now`.
    void hold_peaks(std::array<float, 2> peaks, std::chrono::steady_clock::time_point now);
};

}  // namespace tarnvik::live
