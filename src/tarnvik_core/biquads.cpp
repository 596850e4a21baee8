#include "tarnvik_core/biquads.hpp"

#include <cmath>
#include <numbers>

namespace tarnvik_core::biquads {
namespace {

// The shelves of slope 1: `side` is 1 for the low shelf, -1 for the high one,
// whose terms in cos w change sign. Multiplying by 1 or -1 and adding a negated
// term are exact, so both give the bits of the cookbook's own formulas.
Coefficients shelf(double w_rad, double gain_db, double side) noexcept {
    const double a = std::pow(10.0, gain_db / 40.0);
    const double c = std::cos(w_rad);
    const double alpha = std::sin(w_rad) * 0.5 * std::numbers::sqrt2;  // shelf slope 1
    const double k = 2.0 * std::sqrt(a) * alpha;
    const double t = side * ((a - 1) * c);
    const double u = side * ((a + 1) * c);
    const double a0 = (a + 1) + t + k;
    return {a * ((a + 1) - t + k) / a0, side * 2 * a * ((a - 1) - u) / a0, a * ((a + 1) - t - k) / a0,
            -side * 2 * ((a - 1) + u) / a0, ((a + 1) + t - k) / a0};
}

}  // namespace

Coefficients low_pass(double w_rad, double q) noexcept {
    const double cw = std::cos(w_rad);
    const double alpha = std::sin(w_rad) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    return {(1.0 - cw) / 2.0 / a0, (1.0 - cw) / a0, (1.0 - cw) / 2.0 / a0, -2.0 * cw / a0, (1.0 - alpha) / a0};
}

Coefficients high_pass(double w_rad, double q) noexcept {
    const double cw = std::cos(w_rad);
    const double alpha = std::sin(w_rad) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    return {(1.0 + cw) / 2.0 / a0, -(1.0 + cw) / a0, (1.0 + cw) / 2.0 / a0, -2.0 * cw / a0, (1.0 - alpha) / a0};
}

Coefficients peaking(double w_rad, double q, double gain_db) noexcept {
    const double cw = std::cos(w_rad);
    const double alpha = std::sin(w_rad) / (2.0 * q);
    const double a = std::pow(10.0, gain_db / 40.0);
    const double a0 = 1.0 + alpha / a;
    return {(1.0 + alpha * a) / a0, -2.0 * cw / a0, (1.0 - alpha * a) / a0, -2.0 * cw / a0, (1.0 - alpha / a) / a0};
}

Coefficients low_shelf(double w_rad, double gain_db) noexcept { return shelf(w_rad, gain_db, 1.0); }

Coefficients high_shelf(double w_rad, double gain_db) noexcept { return shelf(w_rad, gain_db, -1.0); }

}  // namespace tarnvik_core::biquads
