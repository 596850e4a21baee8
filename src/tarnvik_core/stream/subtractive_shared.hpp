#pragma once
// Small pieces shared by the synthesizer's note handling, control and rendering.
#include <cmath>
#include <cstdint>

namespace tarnvik_core::stream::subtractive {

// The voices' random numbers: a xorshift state (never 0) and a 24-bit output.
inline std::uint32_t draw(std::uint64_t& x) noexcept {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return static_cast<std::uint32_t>((x * 0x2545f4914f6cdd1dULL) >> 40);
}
// [0, 1) and [-1, 1) from one draw.
inline float unit(std::uint32_t r) noexcept { return static_cast<float>(r) * (1.0f / 16777216.0f); }
inline float signed_unit(std::uint32_t r) noexcept { return 2.0f * unit(r) - 1.0f; }

// std::trunc and std::floor without a library call (the build targets the
// base instruction set, which has no rounding instruction); the same values.
inline float trunc_of(float x) noexcept {
    if (!(x > -8388608.0f && x < 8388608.0f)) return std::trunc(x);  // already whole, or not a number
    return static_cast<float>(static_cast<int>(x));
}
inline float floor_of(float x) noexcept {
    const float t = trunc_of(x);
    return t > x ? t - 1.0f : t;
}

// The fractional part, in [0, 1) also for negative values.
inline float frac(float x) noexcept {
    float f = x - trunc_of(x);
    return f < 0.0f ? f + 1.0f : f;
}

inline constexpr int CONTROL_EVERY = 16;  // samples between control steps

}  // namespace tarnvik_core::stream::subtractive
