#include "tarnvik_core/organ/scanner.hpp"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "measure.hpp"
#include "tarnvik_core/flush_denormals.hpp"

namespace tarnvik_core::organ {
namespace {

constexpr double scanner_rate = 48000.0;

std::vector<double> noise(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x) v = dist(gen);
    return x;
}

TEST(Scanner, OffLeavesEverySampleAndTheSweepUntouched) {
    Scanner off(0, scanner_rate);
    std::vector<double> block = noise(512, 1);
    const std::vector<double> before = block;
    off.run(block);
    EXPECT_EQ(0, std::memcmp(block.data(), before.data(), block.size() * sizeof(double)));
    EXPECT_EQ(off.phase(), 0.0);

    Scanner on(3, scanner_rate);
    std::vector<double> empty;
    on.run(empty);
    EXPECT_EQ(on.phase(), 0.0);
}

TEST(Scanner, ChorusIsTheVibratoMixedWithTheDrySignal) {
    // V1..V3 and C1..C3 sweep the same delay; only the mix differs.
    for (uint64_t v = 1; v <= 3; ++v) {
        Scanner vibrato(v, scanner_rate);
        Scanner chorus(v + 3, scanner_rate);
        EXPECT_EQ(vibrato.depth(), chorus.depth());
        const std::vector<double> x = noise(2000, 2);
        std::vector<double> swept = x, mixed = x;
        vibrato.run(swept);
        chorus.run(mixed);
        for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(mixed[i], (x[i] + swept[i]) * 0.6) << i;
    }
}

TEST(Scanner, ChoicesAboveSixAreChorusThree) {
    Scanner c3(6, scanner_rate), beyond(9, scanner_rate);
    EXPECT_EQ(c3.depth(), beyond.depth());
    EXPECT_TRUE(beyond.chorus());
    std::vector<double> a = noise(700, 3), b = a;
    c3.run(a);
    beyond.run(b);
    EXPECT_EQ(a, b);
}

TEST(Scanner, FirstOutputOfAVibratoIsSilenceAndAConstantSettles) {
    struct Case { uint64_t choice; double gain; };
    for (const Case c : {Case{1, 1.0}, Case{3, 1.0}, Case{4, 1.2}, Case{6, 1.2}}) {
        Scanner s(c.choice, scanner_rate);
        EXPECT_EQ(s.delay_at(0.0), 2.0);
        std::vector<double> block(4800, 0.5);
        s.run(block);
        if (c.choice <= 3) {
            EXPECT_EQ(block[0], 0.0);  // the line was still empty
        }
        EXPECT_NEAR(block.back(), 0.5 * c.gain, 1e-12) << c.choice;
    }
}

// The vibrato is heard as a pitch that swings 6.87 times a second; its depth
// is how far the pitch swings. A delay sweeping by `depth` samples over half a
// period moves the pitch by 2 x 6.87 x depth / rate either way.
TEST(Scanner, VibratoDepthPerSettingIsHeardAsThePitchSwing) {
    const double depth_ms[] = {0.35, 0.6, 1.0};
    for (uint64_t v = 1; v <= 3; ++v) {
        Scanner s(v, scanner_rate);
        const double tone_hz = 2000.0;
        std::vector<double> x = measure::sine(tone_hz, 0.5, scanner_rate, static_cast<size_t>(scanner_rate));
        s.run(x);
        const std::vector<double> at = measure::rising_crossings(std::span<const double>(x).subspan(480));
        double low = 1e9, high = 0.0;
        for (size_t i = 1; i < at.size(); ++i) {
            const double hz = scanner_rate / (at[i] - at[i - 1]);
            low = std::min(low, hz);
            high = std::max(high, hz);
        }
        const double swing = 2.0 * 6.87 * depth_ms[v - 1] * 0.001;
        EXPECT_NEAR(high / tone_hz - 1.0, swing, 0.1 * swing) << "V" << v;
        EXPECT_NEAR(1.0 - low / tone_hz, swing, 0.1 * swing) << "V" << v;
    }
}

TEST(Scanner, SilenceAfterSoundGivesTheSameSamplesWhateverTheBlocks) {
    // The silent shortcut must give what sample-by-sample work gives, up to
    // leftovers far below anything the 32-bit output can carry.
    Scanner whole(5, scanner_rate), parts(5, scanner_rate);
    std::vector<double> x = noise(3000, 4);
    x.resize(9000, 0.0);
    const std::vector<double> tail = noise(500, 5);
    x.insert(x.end(), tail.begin(), tail.end());
    std::vector<double> a = x, b = x;
    whole.run(a);
    for (size_t i = 0; i < b.size(); i += 128)
        parts.run(std::span<double>(b).subspan(i, std::min<size_t>(128, b.size() - i)));
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-50) << i;
    EXPECT_EQ(whole.phase(), parts.phase());
}

// Rendering flushes denormals; a decaying one-pole then stalls near 1e-307
// instead of reaching zero. The scanner must still fall silent and rest.
TEST(Scanner, FallsToExactSilenceWithDenormalsFlushed) {
    const FlushDenormals flush;
    for (uint64_t choice : {1u, 2u, 4u}) {
        Scanner s(choice, scanner_rate);
        std::vector<double> x = noise(4800, 6);
        s.run(x);
        std::vector<double> quiet(128, 0.0);
        for (int i = 0; i < 100; ++i) {
            std::fill(quiet.begin(), quiet.end(), 0.0);
            s.run(quiet);
        }
        EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](double v) { return v == 0.0; })) << choice;
    }
}

}  // namespace
}  // namespace tarnvik_core::organ
