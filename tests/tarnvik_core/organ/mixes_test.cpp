/*
 * Tests Mixes, which turns key contacts into per-wheel amounts on the dry, vibrato and percussion
 * buses. contact_wheel maps a manual, key and drawbar slot to a wheel; contribute adds the
 * contact's amount to the target arrays, adding drawbar, taper and leakage factors as the cases
 * set them. smooth and settle then carry current toward target, and add rejects indexes outside
 * the generator.
 */
#include "tarnvik_core/organ/mixes.hpp"

#include <cmath>
#include <map>

#include <gtest/gtest.h>

namespace tarnvik_core::organ {
namespace {

// On the upper 8' slot the wheel is the key minus 23 (60 gives 37, 69 gives 46, 108 gives 85);
// higher slots past the top wheel fold back by octaves.
TEST(Mixes, ContactsLandOnFoldedWheels) {
    struct Case { Manual manual; uint8_t key; size_t slot; int wheel; };
    const Case cases[] = {
        {upper, 24, 0, 1},    // the 16' of the lowest key repeats the 8' octave
        {upper, 24, 2, 1},
        {upper, 60, 2, 37},
        {upper, 69, 2, 46},   // A4 on the 8' is the 440 Hz wheel
        {upper, 108, 2, 85},
        {upper, 108, 8, 85},  // 1' of the top key: wheel 121 folds down three octaves
        {upper, 108, 4, 80},  // 2 2/3': wheel 104 folds down twice
        {lower, 60, 3, 49},
        {pedal, 24, 0, 1},
        {pedal, 48, 0, 25},
        {pedal, 48, 1, 37},
        {pedal, 36, 1, 25},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Mixes::contact_wheel(c.manual, c.key, c.slot), c.wheel) << int(c.key) << " slot " << c.slot;
}

// Slot s holds wheel s + 1, so the map is keyed by wheel number and drops zeros; an empty map
// means a silent bus.
std::map<int, double> nonzero(const Mixes::Mix& mix) {
    std::map<int, double> out;
    for (size_t s = 0; s < mix.size(); ++s)
        if (mix[s] != 0.0) out[static_cast<int>(s) + 1] = mix[s];
    return out;
}

// With no leakage set, one contact on upper key 60's 8' slot lands only on wheel 37 of the dry
// bus: 0.016 x 0.5 x 0.8 = 0.0064.
TEST(Mixes, WithoutLeakageAContactTouchesOneWheel) {
    Mixes m;
    m.drawbars[upper][2] = 0.5;
    m.contribute(upper, 60, 2, 0.8);
    EXPECT_EQ(nonzero(m.target[dry_bus]), (std::map<int, double>{{37, 0.016 * 0.5 * 0.8}}));
    EXPECT_TRUE(nonzero(m.target[vibrato_bus]).empty());
}

TEST(Mixes, LeakageReachesNeighbourDrawbarsAndOctaveWheels) {
    Mixes m;
    m.drawbars[upper].fill(1.0);
    m.contact_leak = 0.02;
    m.wheel_leak = 0.006;
    const double g = 1.0, v = 0.5, a = g * v;
    m.contribute(upper, 60, 2, v);
    const auto got = nonzero(m.target[dry_bus]);
    // The contact's own wheel and its neighbours' (5 1/3' and 4').
    std::map<int, double> expected;
    // Mirrors the expected leakage: the wheel's own share, plus 0.006 of it on the wheels two and
    // four octaves away (24 and 48 wheels), with the bounds keeping targets inside wheels 1..91
    // (49 - 48 = 1, 67 + 24 = 91, 43 + 48 = 91).
    auto share = [&](int wheel, double amount) {
        expected[wheel] += 0.016 * amount * Mixes::taper(wheel);
        const double l = 0.016 * 0.006 * amount;
        if (wheel >= 49) expected[wheel - 48] += l / 2.0;
        if (wheel >= 25) expected[wheel - 24] += l * Mixes::taper(wheel - 24);
        if (wheel <= 67) expected[wheel + 24] += l * Mixes::taper(wheel + 24);
        if (wheel <= 43) expected[wheel + 48] += l / 2.0 * Mixes::taper(wheel + 48);
    };
    // The contact's own wheel takes the full amount; its neighbouring slots, the 5 1/3' on wheel
    // 44 and the 4' on wheel 49, take 0.02 of it.
    share(37, a);
    share(44, 0.02 * a);
    share(49, 0.02 * a);
    ASSERT_EQ(got.size(), expected.size());
    std::vector<int> wheels;
    for (const auto& [wheel, amount] : got) {
        wheels.push_back(wheel);
        EXPECT_DOUBLE_EQ(amount, expected[wheel]) << wheel;
    }
    // Wheel 37 reaches 13, 61 and 85; wheel 44 reaches 20 and 68; wheel 49 reaches 1, 25 and 73,
    // which gives these eleven wheels.
    EXPECT_EQ(wheels, (std::vector<int>{1, 13, 20, 25, 37, 44, 49, 61, 68, 73, 85}));
    EXPECT_DOUBLE_EQ(Mixes::taper(91), std::pow(10.0, -0.25));
}

// The upper 1' contact feeds the percussion bus even with its drawbar at 0: the third harmonic
// lands on wheel 49 and the fourth on wheel 56, at 0.016 x velocity x level x taper.
TEST(Mixes, PercussionTakesItsHarmonicFromTheUpperOnePrimeContact) {
    for (uint8_t harmonic : {3, 4}) {
        Mixes m;
        m.perc = true;
        m.perc_harmonic = harmonic;
        m.perc_level = 0.5;
        m.contribute(upper, 60, 8, 0.9);  // the 1' drawbar itself is 0
        const int wheel = harmonic == 3 ? 49 : 56;
        EXPECT_EQ(nonzero(m.target[percussion_bus]), (std::map<int, double>{{wheel, 0.016 * 0.9 * 0.5 * Mixes::taper(wheel)}}));
        EXPECT_TRUE(nonzero(m.target[dry_bus]).empty());
        m.contribute(lower, 60, 8, 0.9);  // only the upper manual strikes it
        EXPECT_EQ(nonzero(m.target[percussion_bus]).size(), 1u);
    }
}

// Contributing each slot with -0.37 must undo +0.37, leakage and click included, up to rounding
// dust of 1e-17; after smoothing, settle must leave current exactly zero and clear moving.
TEST(Mixes, OpeningRemovesWhatClosingAddedAndSettlingClearsTheDust) {
    Mixes m;
    m.drawbars[upper] = {1.0, 0.7, 1.0, 0.3, 0.2, 0.5, 0.1, 0.9, 0.4};
    m.contact_leak = 0.02;
    m.wheel_leak = 0.006;
    m.click = 0.3;
    for (size_t slot = 0; slot < 9; ++slot) m.contribute(upper, 61, slot, 0.37);
    for (size_t slot = 0; slot < 9; ++slot) m.contribute(upper, 61, slot, -0.37);
    for (double x : m.target[dry_bus]) EXPECT_NEAR(x, 0.0, 1e-17);
    m.moving = true;
    for (int i = 0; i < 200; ++i) m.smooth();
    m.settle(true);
    EXPECT_FALSE(m.moving);
    EXPECT_TRUE(m.all_targets_zero());
    for (double x : m.current[dry_bus]) EXPECT_EQ(x, 0.0);
}

// Percussion's current stays nonzero after the bus is switched off; settle must still end the
// movement rather than wait on a bus that is no longer smoothed.
TEST(Mixes, ABusThatStopsSoundingStillLetsTheMixSettle) {
    Mixes m;
    m.perc = true;
    m.contribute(upper, 60, 8, 1.0);
    m.current = m.target;
    // Percussion switched off: its bus is no longer smoothed or heard.
    m.perc = false;
    m.target[percussion_bus].fill(0.0);
    m.moving = true;
    m.settle(true);
    EXPECT_FALSE(m.moving);
    EXPECT_TRUE(m.all_targets_zero());
}

// A wheel of 97, or a first argument of 3, must abort with a message containing "out of range".
TEST(MixesDeath, AWheelOutsideTheGeneratorStopsTheProgram) {
    Mixes m;
    EXPECT_DEATH(m.add(1, 97, 1.0), "out of range");
    EXPECT_DEATH(m.add(3, 10, 1.0), "out of range");
}

}  // namespace
}  // namespace tarnvik_core::organ
