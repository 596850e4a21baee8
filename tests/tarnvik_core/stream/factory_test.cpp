/*
 * Tests how the factory picks and updates an instrument from the engine row: build makes the
 * tonewheel organ, the pipe organ or the synthesizer, takes_live says whether a change of settings
 * can reach the running engine, and each organ's wanted agrees with build. kind_of tells the built
 * engine apart by dynamic_cast, failing the test if an engine that is neither organ is not the
 * synthesizer.
 */
#include "tarnvik_core/stream/factory.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "tarnvik_core/stream/organ.hpp"
#include "tarnvik_core/stream/pipe.hpp"
#include "tarnvik_core/stream/subtractive.hpp"

namespace tarnvik_core::stream {
namespace {

constexpr double RATE = 48000.0;

params::Params with_engine(double engine) {
    params::Params p;
    p.values[subtractive::row("engine")] = engine;
    return p;
}

enum class Kind { Organ, Pipe, Synth };

Kind kind_of(Engine& engine) {
    if (dynamic_cast<organ::OrganEngine*>(&engine)) return Kind::Organ;
    if (dynamic_cast<pipe::PipeEngine*>(&engine)) return Kind::Pipe;
    EXPECT_NE(dynamic_cast<subtractive::SubtractiveEngine*>(&engine), nullptr);
    return Kind::Synth;
}

// Rounded to 1 the row gives the tonewheel organ and rounded to 2 the pipe organ; everything else,
// such as 2.5 rounding to 3, -0.6 rounding to -1, NaN and 1e300, gives the synthesizer.
TEST(Factory, TheRoundedEngineRowChoosesTheInstrument) {
    const std::pair<double, Kind> cases[] = {{1.0, Kind::Organ},  {1.4, Kind::Organ},       {1.5, Kind::Pipe},
                                             {2.0, Kind::Pipe},   {2.5, Kind::Synth},       {-0.6, Kind::Synth},
                                             {0.49, Kind::Synth}, {std::nan(""), Kind::Synth}, {1e300, Kind::Synth}};
    for (const auto& [value, kind] : cases) {
        std::unique_ptr<Engine> engine = build(with_engine(value), RATE, render::QualityLevel::Regular, 1);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(kind_of(*engine), kind) << value;
    }
}

// Only an organ left under the same engine row takes changes live: an unchanged synthesizer does
// not, a synthesizer row under an organ is refused, and a moved engine row that rounds to the same
// instrument is refused too.
TEST(Factory, TakesLiveOnlyWhatTheOrgansChangeLive) {
    struct Case {
        const char* what;
        double engine_before, engine_after;
        const char* row;  // the row that changes, or none
        double delta;
        bool live;
    };
    const Case cases[] = {
        {"an unchanged tonewheel organ", 1, 1, nullptr, 0, true},
        {"an unchanged pipe organ", 2, 2, nullptr, 0, true},
        {"an unchanged synthesizer", 0, 0, nullptr, 0, false},
        {"a pipe organ's stop", 2, 2, "pipe_gt_principal8", 1, true},
        {"a pipe organ's stop and a new engine", 2, 1, "pipe_gt_principal8", 1, false},
        {"a synthesizer row under a pipe organ", 2, 2, "osc1_level", 0.1, false},
        {"a change below 1e-12 is none", 2, 2, "osc1_level", 1e-13, true},
        {"a moved engine row that rounds the same", 1.2, 0.9, nullptr, 0, false},
    };
    for (const Case& c : cases) {
        params::Params before = with_engine(c.engine_before), after = with_engine(c.engine_after);
        // A change of 1e-13 counts as no change, so that case stays live.
        if (c.row) after.values[subtractive::row(c.row)] += c.delta;
        EXPECT_EQ(takes_live(before, after), c.live) << c.what;
    }
}

TEST(Factory, WantedNamesTheOrgans) {
    EXPECT_TRUE(organ::wanted(with_engine(1.4)));
    EXPECT_FALSE(organ::wanted(with_engine(1.5)));
    EXPECT_TRUE(pipe::wanted(with_engine(1.5)));
    EXPECT_FALSE(pipe::wanted(with_engine(std::nan(""))));
}

}  // namespace
}  // namespace tarnvik_core::stream
