#include "tarnvik_core/organ/wheels.hpp"

#include <cmath>
#include <numbers>

#include "tarnvik_core/random.hpp"

namespace tarnvik_core::organ {
namespace {

struct Gear {
    int numerator;
    int denominator;
};
// One gear pair per pitch class, C to B.
constexpr Gear gears[12] = {{85, 104}, {71, 82}, {67, 73}, {105, 108}, {103, 100}, {84, 77},
                            {74, 64},  {98, 80}, {96, 74}, {88, 64},   {67, 46},   {108, 70}};
constexpr double shaft_hz = 20.0;

}  // namespace

double Wheels::frequency(int wheel) noexcept {
    const int j = wheel - 1;
    const int k = j % 12;
    const bool top = j >= 84;
    const double teeth = top ? 192.0 : std::ldexp(1.0, j / 12 + 1);
    const Gear& gear = gears[top ? k + 5 : k];
    return shaft_hz * gear.numerator / gear.denominator * teeth;
}

Wheels::Wheels(double rate, uint64_t seed) {
    random::SplitMix64 rng{seed ^ 0xea06e7922a9a6092ull};
    for (size_t s = 0; s < slots; ++s) {
        cos_step[s] = 1.0;
        cos_now[s] = 1.0;
    }
    for (size_t s = 0; s < count; ++s) {
        const double f = frequency(static_cast<int>(s) + 1);
        // Every wheel takes its draw, so the others keep their angles at any rate.
        const double angle = rng.uniform();
        // A wheel near the Nyquist frequency would alias or, standing still,
        // add a constant: it is silent instead.
        if (f < 0.45 * rate) {
            step[s] = f / rate;
            phase[s] = angle;
        }
        cos_step[s] = std::cos(2.0 * std::numbers::pi * step[s]);
        sin_step[s] = std::sin(2.0 * std::numbers::pi * step[s]);
    }
    for (size_t s = 0; s < impure; ++s) {
        third[s] = s < 12 ? 0.22 : 0.04;
        fifth[s] = s < 12 ? 0.08 : 0.0;
    }
}

void Wheels::begin_block() noexcept {
    for (size_t s = 0; s < count; ++s) {
        cos_now[s] = std::cos(2.0 * std::numbers::pi * phase[s]);
        sin_now[s] = std::sin(2.0 * std::numbers::pi * phase[s]);
    }
}

void Wheels::end_block(size_t frames, Kernel kernel) noexcept {
    if (kernel == Kernel::avx2) {
        detail::wheels_turn_avx2(phase.data(), step.data(), count, static_cast<double>(frames));
        return;
    }
    end_block(frames);
}

void Wheels::end_block(size_t frames) noexcept {
    const double m = static_cast<double>(frames);
    for (size_t s = 0; s < count; ++s) {
        const double angle = phase[s] + m * step[s];
        phase[s] = angle - std::floor(angle);
    }
}

}  // namespace tarnvik_core::organ
