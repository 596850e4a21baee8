#pragma once
// Reading a delay line between samples, shared by the scanner and the rotating
// speaker: four taps around the fractional delay and a Catmull-Rom cubic.
// The vector twins spell out the same operations in the same order, so every
// form gives the same bits.
#include <cmath>
#include <cstddef>
#include <span>

#include "tarnvik_core/numbers.hpp"

namespace tarnvik_core::organ {

// The 4-point Catmull-Rom cubic through y_m1 (newest), y0, y1, y2 (oldest),
// at t in [0, 1) between y0 and y1.
inline double catmull_rom(double y_m1, double y0, double y1, double y2, double t) noexcept {
    const double c0 = y0;
    const double c1 = 0.5 * (y1 - y_m1);
    const double c2 = y_m1 - 2.5 * y0 + 2.0 * y1 - 0.5 * y2;
    const double c3 = 1.5 * (y0 - y1) + 0.5 * (y2 - y_m1);
    return ((c3 * t + c2) * t + c1) * t + c0;
}

// The line's value `delay` samples before index `pos` (the newest sample).
// `mask` is the line's length minus one; the length is a power of two.
inline double read_delayed(std::span<const double> line, size_t mask, size_t pos, double delay) noexcept {
    const size_t r = numbers::saturate<size_t>(std::floor(delay));  // a negative delay reads at 0
    const double t = delay - static_cast<double>(r);
    return catmull_rom(line[(pos - r + 1) & mask], line[(pos - r) & mask], line[(pos - r - 1) & mask],
                       line[(pos - r - 2) & mask], t);
}

}  // namespace tarnvik_core::organ
