// The pipe organ on the render thread: playing takes and gives back no memory.
#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/stream/pipe.hpp"
#include "support/realtime_guard.hpp"

namespace tarnvik_core::stream::pipe {
namespace {

using midi::EventKind;

TEST(PipeEngineRealtime, PlayingAllocatesAndFreesNothing) {
    // Every stop, the couplers and the tremulant: chords change, keys repeat
    // while their pipes still ring, the swell moves and everything is let go
    // now and then, in pieces of varying length.
    params::Params params;
    for (const params::ParamSpec& spec : params::SPECS) {
        if (spec.name.starts_with("pipe_gt_") || spec.name.starts_with("pipe_sw_") ||
            spec.name.starts_with("pipe_pd_") || spec.name == "pipe_tremulant") {
            ASSERT_TRUE(params.set(spec.name, 1).has_value()) << spec.name;
        }
    }
    ASSERT_TRUE(params.set("engine", 2).has_value());
    PipeEngine engine(params, 48000.0, 3);
    ASSERT_TRUE(engine.pieces());
    std::vector<float> l(1024), r(1024);
    auto play_a_while = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            const auto key = static_cast<std::uint8_t>(36 + (i * 5) % 48);
            engine.event(static_cast<std::size_t>(i % 100), EventKind::NoteOn{key, 100});
            engine.event(static_cast<std::size_t>(i % 90), EventKind::NoteOn{static_cast<std::uint8_t>(key + 7), 90});
            engine.event(50, EventKind::NoteOff{static_cast<std::uint8_t>(key - 10)});
            engine.event(60, EventKind::NoteOff{static_cast<std::uint8_t>(key + 2)});
            engine.event(70, EventKind::Control{11, static_cast<std::uint8_t>((i * 13) % 128)});
            if (i % 40 == 20) engine.event(80, EventKind::Control{123, 0});
            const std::size_t n = 32 + static_cast<std::size_t>(i * 37) % 200;
            engine.process_piece(std::span(l).first(n), std::span(r).first(n));
        }
    };
    play_a_while(120);
    const tarnvik_core::testing::AllocationCount before = tarnvik_core::testing::allocations_here();
    play_a_while(160);
    const tarnvik_core::testing::AllocationCount after = tarnvik_core::testing::allocations_here();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.frees, before.frees);
    EXPECT_GT(engine.active_voices(), 0u);
}

}  // namespace
}  // namespace tarnvik_core::stream::pipe
