#include "tarnvik_core/organ/drive.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "measure.hpp"

namespace tarnvik_core::organ {
namespace {

constexpr double rate = 48000.0;

// Sound, a silent stretch long enough for the shortcut, then sound again.
std::vector<double> passage(unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-0.8, 0.8);
    std::vector<double> x(6000);
    for (double& v : x) v = dist(gen);
    x.resize(9000, 0.0);
    for (size_t i = 0; i < 2500; ++i) x.push_back(dist(gen));
    x.resize(x.size() + 3000, 0.0);
    return x;
}

TEST(Drive, SilenceInGivesExactSilenceOut) {
    Drive d(0.7, rate);
    std::vector<double> x(5000, 0.0);
    d.run(x);
    EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](double v) { return v == 0.0; }));
}

TEST(Drive, CurveIsBoundedOddAndSmooth) {
    EXPECT_EQ(Drive::curve(0.0), 0.0);
    EXPECT_EQ(Drive::curve(3.0), 1.0);
    EXPECT_EQ(Drive::curve(-50.0), -1.0);
    EXPECT_EQ(Drive::curve(0.4), -Drive::curve(-0.4));
    EXPECT_TRUE(std::isnan(Drive::curve(NAN)));
    EXPECT_NEAR((Drive::curve(1e-6) - Drive::curve(-1e-6)) / 2e-6, 1.0, 1e-9);  // slope 1 at 0
    double sum = 0.0;
    for (double h : Drive::filter()) sum += h;
    EXPECT_NEAR(sum, 1.0, 1e-12);
}

// A quiet signal through a light drive comes out as itself, 31 samples later.
TEST(Drive, TheFiltersDelayBy31Samples) {
    Drive d(1e-4, rate);
    const std::vector<double> x = measure::sine(1000.0, 1e-3, rate, 9600);
    std::vector<double> y = x;
    d.run(y);
    double worst = 0.0;
    for (size_t i = 4800; i < y.size(); ++i) worst = std::max(worst, std::abs(y[i] - x[i - 31]));
    EXPECT_LT(worst, 0.02 * 1e-3);  // the 10 Hz high-pass turns a 1 kHz tone by about 0.01 rad
}

TEST(Drive, SmallSignalGainIsTenDecibelsAtFullDrive) {
    for (double amount : {0.25, 1.0}) {
        Drive d(amount, rate);
        std::vector<double> y = measure::sine(500.0, 1e-5, rate, 9600);
        d.run(y);
        const double gain = measure::amplitude_at(std::span<const double>(y).subspan(4800), 500.0, rate) / 1e-5;
        // The curve's slope at the bias is a little under 1.
        EXPECT_NEAR(gain, std::pow(10.0, 0.5 * amount), 0.03 * std::pow(10.0, 0.5 * amount)) << amount;
    }
}

TEST(Drive, DrivingHarderAddsEvenAndOddHarmonics) {
    auto harmonics = [](double amount) {
        Drive d(amount, rate);
        std::vector<double> y = measure::sine(220.0, 0.005, rate, 19200);
        d.run(y);
        const std::span<const double> tail = std::span<const double>(y).subspan(9600);
        const double f1 = measure::amplitude_at(tail, 220.0, rate);
        return std::pair{measure::amplitude_at(tail, 440.0, rate) / f1, measure::amplitude_at(tail, 660.0, rate) / f1};
    };
    const auto [light2, light3] = harmonics(0.01);
    const auto [heavy2, heavy3] = harmonics(1.0);
    EXPECT_LT(light2, 0.001);  // a light drive stays clean
    EXPECT_LT(light3, 0.001);
    EXPECT_GT(heavy2, 0.02);   // the bias makes the curve lopsided: even harmonics
    EXPECT_GT(heavy3, 0.02);
}

TEST(Drive, ConstantInputSettlesToZeroAndHugeInputStaysBounded) {
    Drive d(1.0, rate);
    std::vector<double> x(48000, 0.5);
    d.run(x);
    EXPECT_LT(std::abs(x.back()), 1e-6);

    Drive loud(1.0, rate);
    std::vector<double> y = measure::sine(100.0, 1e9, rate, 4800);
    loud.run(y);
    const double bound = loud.post() * 2.0 * 1.5;  // shaped samples lie in [-1 - offset, 1 - offset]
    for (double v : y) ASSERT_LT(std::abs(v), bound * 4.0);
}

TEST(Drive, SplittingTheInputChangesNothing) {
    const std::vector<double> x = passage(7);
    Drive whole(0.6, rate);
    std::vector<double> a = x;
    whole.run(a);
    for (size_t piece : {size_t{1}, size_t{31}, size_t{128}, size_t{1000}}) {
        Drive split(0.6, rate);
        std::vector<double> b = x;
        for (size_t i = 0; i < b.size(); i += piece)
            split.run(std::span<double>(b).subspan(i, std::min(piece, b.size() - i)));
        ASSERT_EQ(a, b) << piece;
    }
}

TEST(Drive, Avx2TwinGivesThePlainBits) {
    if (best_kernel() != Kernel::avx2) GTEST_SKIP() << "no AVX2 on this processor";
    for (double amount : {0.05, 0.5, 1.0}) {
        const std::vector<double> x = passage(11);
        Drive plain(amount, rate), wide(amount, rate);
        std::vector<double> a = x, b = x;
        for (size_t i = 0; i < x.size(); i += 700) {
            const size_t n = std::min<size_t>(700, x.size() - i);
            plain.run(std::span<double>(a).subspan(i, n), Kernel::plain);
            wide.run(std::span<double>(b).subspan(i, n), Kernel::avx2);
        }
        ASSERT_EQ(a, b) << amount;
        // A live change of amount keeps the filters; both forms follow it.
        plain.set_amount(0.2);
        wide.set_amount(0.2);
        std::vector<double> c = x, e = x;
        plain.run(c, Kernel::plain);
        wide.run(e, Kernel::avx2);
        ASSERT_EQ(c, e);
    }
}

// The vector forms (AVX2, or its 512-bit form where the processor has it)
// cut a piece into groups of eight and take the groups two, four or eight at
// a time, with the rest alone: pieces of every kind of remainder give the
// plain bits.
TEST(Drive, VectorFormsGiveThePlainBitsForEveryPieceLength) {
    if (best_kernel() != Kernel::avx2) GTEST_SKIP() << "no AVX2 on this processor";
    const std::vector<double> x = passage(12);
    for (const size_t piece : {1u, 9u, 67u, 130u, 1000u, 1024u}) {
        Drive plain(0.7, rate), wide(0.7, rate);
        std::vector<double> a = x, b = x;
        for (size_t i = 0; i < x.size(); i += piece) {
            const size_t n = std::min<size_t>(piece, x.size() - i);
            plain.run(std::span<double>(a).subspan(i, n), Kernel::plain);
            wide.run(std::span<double>(b).subspan(i, n), Kernel::avx2);
        }
        ASSERT_EQ(a, b) << piece;
    }
}

}  // namespace
}  // namespace tarnvik_core::organ
