#pragma once
// The designs of second-order filter sections after the audio EQ cookbook:
// low and high pass, peaking, and the shelves of slope 1. Every filter of the
// engine library that is one of these takes its coefficients here: the
// rotating speaker's crossover and voicing, the room responses' high pass and
// the equaliser's bands.
//
// A design takes its frequency as an angle per sample, w_rad = 2 pi f / rate,
// which the caller works out in its own order of operations (and clamps below
// the Nyquist frequency as it must), so that its coefficients keep their bits.
// `Section` runs one in direct form I; an owner whose state update must keep
// another order of arithmetic runs the coefficients itself.
namespace tarnvik_core::biquads {

// One section's coefficients, divided by a0:
// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2].
struct Coefficients {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// One section in direct form I, silent until it runs.
struct Section {
    Coefficients c;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double run(double x) noexcept {
        const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    // Back to silence; the coefficients stay.
    void rest() noexcept { x1 = x2 = y1 = y2 = 0.0; }
};

Coefficients low_pass(double w_rad, double q) noexcept;
Coefficients high_pass(double w_rad, double q) noexcept;
// A bell of `gain_db` at w_rad.
Coefficients peaking(double w_rad, double q, double gain_db) noexcept;
// Shelves of slope 1 reaching `gain_db` below (low) or above (high) w_rad.
Coefficients low_shelf(double w_rad, double gain_db) noexcept;
Coefficients high_shelf(double w_rad, double gain_db) noexcept;

}  // namespace tarnvik_core::biquads
