/*
 * Checks how pipe::Setup::from turns a parameter set into the organ's settings: stop and coupler
 * switches, rounded choices, doubled amounts and temperament offsets. Most tests build their set
 * through with(), which skips the range check, so out-of-range, negative and NaN values all reach
 * from(). The expected values pin the rules: a switch is on at 0.5 and above, a choice rounds half
 * away from zero and is held to its last index, and an amount knob is clamped to 0..1 and then
 * doubled.
 */
#include "tarnvik_core/stream/pipe/setup.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tarnvik_core/params.hpp"

namespace tarnvik_core::stream::pipe {
namespace {

using params::Params;

// Writes a value straight into the set, past the range check, as stored presets
// from older versions or hand-made sets may hold.
Params with(std::initializer_list<std::pair<std::string_view, double>> values) {
    Params params;
    // index() is dereferenced without a check, so every name passed in must be a known row.
    for (const auto& [name, value] : values) params.values[*Params::index(name)] = value;
    return params;
}

TEST(PipeSetup, TheDefaultSet) {
    const pipe::Setup setup = pipe::Setup::from(Params{});
    for (bool drawn : setup.stops) EXPECT_FALSE(drawn);
    EXPECT_FALSE(setup.swell_to_great || setup.great_to_pedal || setup.swell_to_pedal);
    EXPECT_FALSE(setup.tremulant);
    EXPECT_FALSE(setup.manuals);
    EXPECT_EQ(setup.temperament, 0u);
    EXPECT_EQ(setup.chiff, 1.0);
    EXPECT_EQ(setup.breath, 1.0);
    EXPECT_EQ(setup.unrest, 1.0);
    EXPECT_EQ(setup.detune, 1.0);
    EXPECT_EQ(setup.width, 1.0);
    EXPECT_EQ(setup.tremulant_depth, 0.1);
    EXPECT_EQ(setup.auto_pedal, 60);
}

TEST(PipeSetup, SwitchesAreOnFromHalf) {
    for (std::size_t stop = 0; stop < tarnvik_core::pipe::STOP_COUNT; ++stop) {
        const std::string_view row = tarnvik_core::pipe::STOPS[stop].param;
        EXPECT_TRUE(pipe::Setup::from(with({{row, 0.5}})).stops[stop]) << row;
        // 0.4999 sits just below the threshold, showing that exactly 0.5 already counts as on.
        EXPECT_FALSE(pipe::Setup::from(with({{row, 0.4999}})).stops[stop]) << row;
    }
    const pipe::Setup setup = pipe::Setup::from(
        with({{"pipe_sw_to_gt", 1}, {"pipe_gt_to_pd", 0.5}, {"pipe_sw_to_pd", 0.7}, {"pipe_tremulant", 1}, {"pipe_manuals", 1}}));
    EXPECT_TRUE(setup.swell_to_great && setup.great_to_pedal && setup.swell_to_pedal);
    EXPECT_TRUE(setup.tremulant && setup.manuals);
}

TEST(PipeSetup, ChoicesRoundHalfAwayAndStayInRange) {
    struct Case {
        double value;
        std::uint64_t temperament;
        std::uint8_t split_key;
    };
    // Both rows get the same value, so each case pairs a temperament index with its split key:
    // index 0, 1 and 2 give keys 0, 48 and 72. NaN and negatives fall to the first choice, and
    // 1e30 falls to the last.
    const Case cases[] = {
        {0.49, 0, 0}, {0.5, 1, 48}, {1.49, 1, 48}, {2.5, 2, 72}, {2.6, 2, 72},
        {3.0, 2, 72}, {-1.0, 0, 0}, {std::nan(""), 0, 0}, {1e30, 2, 72},
    };
    for (const Case& c : cases) {
        const pipe::Setup setup = pipe::Setup::from(with({{"pipe_temperament", c.value}, {"pipe_auto_pedal", c.value}}));
        EXPECT_EQ(setup.temperament, c.temperament) << c.value;
        EXPECT_EQ(setup.auto_pedal, c.split_key) << c.value;
    }
}

TEST(PipeSetup, AmountsAreTwiceTheClampedKnob) {
    EXPECT_EQ(pipe::Setup::from(with({{"pipe_chiff", 1.5}})).chiff, 2.0);
    EXPECT_EQ(pipe::Setup::from(with({{"pipe_chiff", -0.2}})).chiff, 0.0);
    EXPECT_EQ(pipe::Setup::from(with({{"pipe_width", 0.25}})).width, 0.5);
    // Tremulant depth tops out at 0.2, so the default knob of 0.5 yields the default 0.1.
    EXPECT_EQ(pipe::Setup::from(with({{"pipe_tremulant_depth", 1.0}})).tremulant_depth, 0.2);
    EXPECT_EQ(pipe::Setup::from(with({{"pipe_tremulant_depth", 0.5}})).tremulant_depth, 0.1);
    // One row moves the wind as the pipes and as the supplies feel it.
    const pipe::Setup wind = pipe::Setup::from(with({{"pipe_wind", 0.3}}));
    EXPECT_EQ(wind.breath, 0.6);
    EXPECT_EQ(wind.unrest, 0.6);
    // Detune is not tied to the wind row, so it keeps its default of 1.0.
    EXPECT_EQ(wind.detune, 1.0);
}

TEST(PipeSetup, TuningsKeepAAndMoveTheOtherKeys) {
    using tarnvik_core::pipe::temperament_cents;
    // Key 9 is A, and every temperament leaves it at zero cents.
    for (unsigned t = 0; t < 3; ++t) EXPECT_EQ(temperament_cents(t, 9), 0.0);
    EXPECT_NEAR(temperament_cents(1, 0), 11.73, 1e-9);   // C under Werckmeister III
    EXPECT_NEAR(temperament_cents(2, 3), 20.52, 1e-9);   // E flat under meantone
    EXPECT_NEAR(temperament_cents(2, 4), -3.43, 1e-9);   // the meantone's pure third C-E
    EXPECT_NEAR(temperament_cents(2, 4) - temperament_cents(2, 0), 386.31 - 400.0, 0.01);
    EXPECT_EQ(temperament_cents(0, 6), 0.0);
}

}  // namespace
}  // namespace tarnvik_core::stream::pipe
