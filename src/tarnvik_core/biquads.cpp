#include "tarnvik_core/biquads.hpp"

#include <cmath>
#include <numbers>

namespace tarnvik_core::biquads {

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

Coefficients low_shelf(double w_rad, double gain_db) noexcept {
    const double a = std::pow(10.0, gain_db / 40.0);
    const double c = std::cos(w_rad);
    const double alpha = std::sin(w_rad) * 0.5 * std::numbers::sqrt2;  // shelf slope 1
    const double k = 2.0 * std::sqrt(a) * alpha;
    const double a0 = (a + 1) + (a - 1) * c + k;
    return {a * ((a + 1) - (a - 1) * c + k) / a0, 2 * a * ((a - 1) - (a + 1) * c) / a0,
            a * ((a + 1) - (a - 1) * c - k) / a0, -2 * ((a - 1) + (a + 1) * c) / a0, ((a + 1) + (a - 1) * c - k) / a0};
}

Coefficients high_shelf(double w_rad, double gain_db) noexcept {
    const double a = std::pow(10.0, gain_db / 40.0);
    const double c = std::cos(w_rad);
    const double alpha = std::sin(w_rad) * 0.5 * std::numbers::sqrt2;  // shelf slope 1
    const double k = 2.0 * std::sqrt(a) * alpha;
    const double a0 = (a + 1) - (a - 1) * c + k;
    return {a * ((a + 1) + (a - 1) * c + k) / a0, -2 * a * ((a - 1) + (a + 1) * c) / a0,
            a * ((a + 1) + (a - 1) * c - k) / a0, 2 * ((a - 1) - (a + 1) * c) / a0, ((a + 1) - (a - 1) * c - k) / a0};
}

}  // namespace tarnvik_core::biquads
