#pragma once
// Measuring a steady periodic tone's fundamental from its samples: the phase of the
// fundamental, taken in two Hann-windowed stretches, advances by 2 pi f per second.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>

namespace tarnvik_core::pipe::testing {

// The complex amplitude at `hz` of `length` samples starting at `start`.
inline std::complex<double> tone_at(std::span<const double> x, double rate, double hz, std::size_t start,
                                    std::size_t length) {
    std::complex<double> sum;
    for (std::size_t i = 0; i < length; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / length);
        const double t = static_cast<double>(start + i) / rate;
        sum += x[start + i] * window * std::polar(1.0, -2.0 * std::numbers::pi * hz * t);
    }
    return sum;
}

namespace detail {
// Stretches of at least 0.1 s and 12 cycles keep the other partials out.
inline std::size_t stretch(double rate, double hz) {
    return static_cast<std::size_t>(std::max(0.1 * rate, 12.0 * rate / hz));
}

inline double refine_hz(std::span<const double> x, double rate, double guess_hz, std::size_t start,
                        std::size_t gap) {
    const std::size_t length = stretch(rate, guess_hz);
    const std::complex<double> first = tone_at(x, rate, guess_hz, start, length);
    const std::complex<double> second = tone_at(x, rate, guess_hz, start + gap, length);
    // Both are referred to the guess's own phase, so what is left is the error.
    const double turn = std::arg(second / first);
    return guess_hz + turn / (2.0 * std::numbers::pi * (static_cast<double>(gap) / rate));
}
}  // namespace detail

// The fundamental near `guess_hz` (within 5 %) of a steady tone that starts at
// `start`; the samples after `start` should span at least 0.3 s (and 40 cycles). A short gap
// between the stretches first finds the pitch without ambiguity, a long one then
// makes it exact.
inline double measure_hz(std::span<const double> x, double rate, double guess_hz, std::size_t start) {
    const std::size_t length = detail::stretch(rate, guess_hz);
    const double rough = detail::refine_hz(x, rate, guess_hz, start, static_cast<std::size_t>(0.004 * rate));
    return detail::refine_hz(x, rate, rough, start, x.size() - start - length);
}

inline double cents(double hz, double reference_hz) { return 1200.0 * std::log2(hz / reference_hz); }

}  // namespace tarnvik_core::pipe::testing
