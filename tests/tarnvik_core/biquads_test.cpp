/*
 * Checks the biquad designs by evaluating each transfer function on the unit circle at DC, at a 1
 * kHz corner and at Nyquist, at 48 kHz. It also checks that zero gain leaves the numerator equal
 * to the denominator.
 */
#include "tarnvik_core/biquads.hpp"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace tarnvik_core::biquads {
namespace {

constexpr double RATE = 48000.0;
constexpr double CORNER_HZ = 1000.0;
// A Q of 1/√2 gives the Butterworth −3.0103 dB at a low- or high-pass corner.
constexpr double BUTTERWORTH_Q = std::numbers::sqrt2 / 2.0;

// Converts Hz to radians per sample; 1000 Hz at 48000 gives about 0.1309.
double w_of(double hz) { return 2.0 * std::numbers::pi * hz / RATE; }

// The magnitude in dB at `hz`, from the transfer function on the unit circle.
double gain_db(const Coefficients& c, double hz) {
    // z⁻¹ = e^(−jω). The denominator's leading 1 means the coefficients are normalised by a0.
    const std::complex<double> z1 = std::polar(1.0, -w_of(hz));
    const std::complex<double> h = (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
    return 20.0 * std::log10(std::abs(h));
}

struct Case {
    const char* what;
    Coefficients c;
    // A zero's gain is minus infinity or very far down, so a value below −200 is tested as a bound
    // rather than with NEAR.
    double at_dc_db, at_corner_db, at_nyquist_db;  // below -200: far down (a zero)
};

TEST(Biquads, DesignsMeetTheirGainsAtDcTheCornerAndNyquist) {
    const double w = w_of(CORNER_HZ);
    const std::vector<Case> cases = {
        {"low pass", low_pass(w, BUTTERWORTH_Q), 0.0, -3.0103, -300.0},
        {"high pass", high_pass(w, BUTTERWORTH_Q), -300.0, -3.0103, 0.0},
        {"peaking", peaking(w, 0.7, 6.0), 0.0, 6.0, 0.0},
        {"peaking, a cut", peaking(w, 2.0, -9.0), 0.0, -9.0, 0.0},
        {"low shelf", low_shelf(w, 6.0), 6.0, 3.0, 0.0},
        {"high shelf", high_shelf(w, -8.0), 0.0, -4.0, -8.0},
    };
    for (const Case& k : cases) {
        const double dc = gain_db(k.c, 0.0), corner = gain_db(k.c, CORNER_HZ), top = gain_db(k.c, RATE / 2.0);
        if (k.at_dc_db < -200.0) {
            EXPECT_LT(dc, -200.0) << k.what;
        } else {
            EXPECT_NEAR(dc, k.at_dc_db, 1e-6) << k.what;
        }
        EXPECT_NEAR(corner, k.at_corner_db, 1e-4) << k.what;
        if (k.at_nyquist_db < -200.0) {
            EXPECT_LT(top, -200.0) << k.what;
        } else {
            EXPECT_NEAR(top, k.at_nyquist_db, 1e-6) << k.what;
        }
    }
}

// With zero gain, b0 is 1 and b1, b2 equal a1, a2, so H(z) is exactly 1 at every frequency.
TEST(Biquads, NoGainIsNoFilter) {
    for (const Coefficients& c : {peaking(w_of(300.0), 0.9, 0.0), low_shelf(w_of(90.0), 0.0),
                                  high_shelf(w_of(5000.0), 0.0)}) {
        EXPECT_DOUBLE_EQ(c.b0, 1.0);
        EXPECT_DOUBLE_EQ(c.b1, c.a1);
        EXPECT_DOUBLE_EQ(c.b2, c.a2);
    }
}

}  // namespace
}  // namespace tarnvik_core::biquads
