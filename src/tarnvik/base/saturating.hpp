#pragma once
// Frame arithmetic that stops at the type's end instead of wrapping round: a
// frame far in the future (a lead added to "never", a very long take) stays the
// last frame there is rather than becoming an early one.
#include <concepts>
#include <limits>

namespace tarnvik::base {

// a + b, or the type's largest value when the sum does not fit.
template <std::unsigned_integral Int>
constexpr Int saturating_add(Int a, Int b) noexcept {
    return a > std::numeric_limits<Int>::max() - b ? std::numeric_limits<Int>::max() : a + b;
}

}  // namespace tarnvik::base
