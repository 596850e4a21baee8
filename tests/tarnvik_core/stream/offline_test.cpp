/*
 * Checks the collected offline render, using a fake engine, and the package step that follows it.
 * render_offline_timed must set its length from the last event, the tail and the engine's
 * idleness. It must also hand each event to the engine in the block where it falls, with its frame
 * offset and channel, widen the float output to doubles, and log one cost row per block.
 * render_offline_watched reports progress once per block and stops when its callback returns
 * false. package trims the silent end, never below a minimum, reports seconds and peak, and ends
 * the program on channels of unequal length.
 */
#include "tarnvik_core/stream/offline.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "fake_engine.hpp"

namespace tarnvik_core::stream {
namespace {

using midi::Event;
using midi::EventKind;
using testing::fake;

constexpr double OFFLINE_RATE = 48000.0;

Event at(double seconds, EventKind kind, std::uint8_t channel = 0) { return Event{kind, seconds, channel}; }

struct LengthCase {
    const char* name;
    std::vector<Event> events;
    double tail_s;
    bool idle;
    // Expected frame count in each channel.
    std::size_t samples;
};

// Worked values: 0.1 s is 4800 frames, so a never-idle render stops at T + 1 = 4801, and 8.5 s
// gives 408001. With idleness, the 0.5 s event at frame 24000 ends the render at the next
// boundary, 24 × 1024 = 24576. A negative time is taken as 0, which gives the same result as
// having no events.
TEST(RenderOffline, LengthFollowsTheLastEventTheTailAndIdleness) {
    const std::vector<LengthCase> cases = {
        {"no events, tail 0, idle: one block cut to one sample", {}, 0.0, true, 1},
        {"no events, never idle: T + 1", {}, 0.1, false, 4801},
        {"0.5 s + 8 s tail, never idle: T + 1", {at(0.5, EventKind::NoteOn{60, 100})}, 8.0, false, 408001},
        {"0.5 s, idle: the first block boundary past the last event", {at(0.5, EventKind::NoteOn{60, 100})},
         8.0, true, 24576},
        {"negative times count as 0", {at(-3.0, EventKind::NoteOff{60})}, 0.0, true, 1},
    };
    for (const LengthCase& c : cases) {
        auto [engine, state] = fake();
        state->idle = c.idle;
        const Stereo out = render_offline_timed(*engine, c.events, OFFLINE_RATE, c.tail_s, nullptr);
        EXPECT_EQ(out.left.size(), c.samples) << c.name;
        EXPECT_EQ(out.right.size(), c.samples) << c.name;
    }
}

// Frames 100, 1500, 1000 and 1920 fall in blocks 0, 1, 1 and 1. The sustain at 1000 stands after
// the note-off at 1500, which waits for block 1, so it is delivered then at offset 0. The events
// at 1500 and 1920 land at 476 and 896, each frame minus 1024.
TEST(RenderOffline, HandsEventsOverAtTheirOffsetsWithTheirChannels) {
    auto [engine, state] = fake();
    const std::vector<Event> events = {
        at(100.0 / OFFLINE_RATE, EventKind::NoteOn{60, 100}, 3),
        at(1500.0 / OFFLINE_RATE, EventKind::NoteOff{60}, 15),
        at(1000.0 / OFFLINE_RATE, EventKind::Sustain{127}, 1),  // out of order: due before the block it lands in
        at(0.04, EventKind::NoteOn{61, 1}, 0),          // frame 1920
    };
    // Idle, so the render stops at 2048, the first boundary past frame 1920.
    state->idle = true;
    render_offline_timed(*engine, events, OFFLINE_RATE, 0.0, nullptr);
    using testing::Received;
    const std::vector<Received> want = {
        {100, 3, EventKind::NoteOn{60, 100}, 0},
        {476, 15, EventKind::NoteOff{60}, 1},
        {0, 1, EventKind::Sustain{127}, 1},
        {896, 0, EventKind::NoteOn{61, 1}, 1},
    };
    EXPECT_EQ(state->events, want);
}

TEST(RenderOffline, WidensTheEngineOutput) {
    auto [engine, state] = fake(0.75f);
    state->idle = true;
    // Idle from the start, so the render ends after one block of 1024 despite the 1 s tail.
    const Stereo out = render_offline_timed(*engine, {}, OFFLINE_RATE, 1.0, nullptr);
    ASSERT_EQ(out.left.size(), 1024u);
    for (std::size_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(out.left[i], static_cast<double>(testing::FakeEngine::signal(0.75f, i)));
        // The right channel is -0.5 times the fake's signal, and each float must widen to exactly
        // the same double.
        ASSERT_EQ(out.right[i], static_cast<double>(-0.5f * testing::FakeEngine::signal(0.75f, i)));
    }
}

TEST(RenderOffline, ProgressReachesOneAtTheLastEventAndCanStop) {
    {
        auto [engine, state] = fake();
        int calls = 0;
        // Returning false at the first call stops the render after one block.
        const Stereo out = render_offline_watched(*engine, {}, OFFLINE_RATE, 8.0, nullptr, [&](double) {
            ++calls;
            return false;
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(out.left.size(), 1024u);
    }
    {
        auto [engine, state] = fake();
        std::vector<double> seen;
        const std::vector<Event> events = {at(4096.0 / OFFLINE_RATE, EventKind::NoteOn{60, 100})};
        // T = 8192: nine blocks until the block start reaches T + 1.
        render_offline_watched(*engine, events, OFFLINE_RATE, 4096.0 / OFFLINE_RATE, nullptr, [&](double f) {
            seen.push_back(f);
            return true;
        });
        // Progress is frames done over the last event's frame, capped at 1: 1024/4096 = 0.25 after
        // the first block, 1.0 after the fourth, and it stays there for the five tail blocks.
        EXPECT_EQ(seen, (std::vector<double>{0.25, 0.5, 0.75, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0}));
    }
}

TEST(RenderOffline, TimingLogHasOneRowPerBlock) {
    auto [engine, state] = fake();
    // 70000 does not fit the logged field and comes out as 65535.
    state->voices = 70000;
    std::vector<Event> events;
    // Note-ons with velocity 0 still count as note-ons, and the note-off does not, which gives 3
    // in the first block.
    for (int i = 0; i < 3; ++i) events.push_back(at(0.0, EventKind::NoteOn{60, 0}));  // any velocity counts
    events.push_back(at(0.0, EventKind::NoteOff{60}));
    events.push_back(at(2000.0 / OFFLINE_RATE, EventKind::NoteOn{62, 9}));
    std::vector<BlockCost> log;
    // The last event is at frame 2000, so the render spans two blocks of 1024 and the log has two
    // rows.
    render_offline_timed(*engine, events, OFFLINE_RATE, 0.0, &log);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].note_ons, 3);
    EXPECT_EQ(log[1].note_ons, 1);
    EXPECT_EQ(log[0].voices, 65535);
    EXPECT_GE(log[0].load, 0.0f);
}

Stereo silent_after(double seconds_long, double sound_until_s) {
    Stereo s;
    // 5 s gives 240000 frames of zeros, with the left channel at 0.5 for the first 48000 frames
    // when sound_until_s is 1.
    const auto n = static_cast<std::size_t>(seconds_long * OFFLINE_RATE);
    s.left.assign(n, 0.0);
    s.right.assign(n, 0.0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(sound_until_s * OFFLINE_RATE); ++i) s.left[i] = 0.5;
    return s;
}

TEST(Package, TrimsTheSilentEndButNeverBeforeTheMinimum) {
    struct Case {
        const char* name;
        double min_s;
        std::size_t quiet_index;  // where one sample stands after the sound (0: none)
        double quiet_value;
        std::size_t kept;
    };
    // Sound ends at frame 48000, so a 2 s minimum keeps 96000; a sample above -90 dB at 192000
    // extends the kept length to 192001; -90 dB exactly counts as silence; a minimum past the
    // 240000-frame length keeps everything.
    const std::vector<Case> cases = {
        {"silent after 1 s, minimum 2 s", 2.0, 0, 0.0, 96000},
        {"1e-4 at 4 s survives", 2.0, 192000, 1e-4, 192001},
        {"-90 dB exactly is silence", 2.0, 192000, 3.1622776601683775e-05, 96000},
        {"minimum 0 trims to the sound", 0.0, 0, 0.0, 48000},
        {"minimum beyond the length keeps all", 9.0, 0, 0.0, 240000},
        {"NaN is sound", 0.0, 200000, std::numeric_limits<double>::quiet_NaN(), 200001},
    };
    for (const Case& c : cases) {
        Stereo s = silent_after(5.0, 1.0);
        // Only the right channel is touched, so the trim must look at both channels.
        if (c.quiet_index != 0) s.right[c.quiet_index] = c.quiet_value;
        const render::Rendered r = package(std::move(s), c.min_s, 7, 48000);
        EXPECT_EQ(r.left.size(), c.kept) << c.name;
        EXPECT_EQ(r.right.size(), c.kept) << c.name;
        EXPECT_EQ(r.seconds, static_cast<double>(c.kept) / 48000.0) << c.name;
        EXPECT_EQ(r.notes, 7u);
        EXPECT_EQ(r.oscillators, 0u);
        EXPECT_EQ(r.rate, 48000u);
        EXPECT_NEAR(r.peak_db, 20.0 * std::log10(0.5), 1e-12) << c.name;  // NaN is passed over
    }
}

TEST(Package, SilenceAndNothingHaveNoPeak) {
    // All-zero output has a peak of minus infinity even when a 0.5 s minimum keeps frames.
    EXPECT_EQ(package(silent_after(1.0, 0.0), 0.5, 0, 48000).peak_db, -std::numeric_limits<double>::infinity());
    const render::Rendered empty = package(Stereo{}, 0.0, 0, 44100);
    EXPECT_TRUE(empty.left.empty());
    EXPECT_EQ(empty.peak_db, -std::numeric_limits<double>::infinity());
}

TEST(PackageDeathTest, AShortRightChannelEndsTheProgram) {
    Stereo s = silent_after(1.0, 1.0);
    s.right.resize(10);
    // A right channel of 10 frames against a left of 48000 must stop the program with an
    // out-of-bounds message rather than return.
    EXPECT_DEATH(package(std::move(s), 0.0, 0, 48000), "index out of bounds");
}

TEST(QualityLevel, NamesAreTheVariantNames) {
    EXPECT_EQ(render::name(render::QualityLevel::Draft), "Draft");
    EXPECT_EQ(render::name(render::QualityLevel::Regular), "Regular");
    EXPECT_EQ(render::name(render::QualityLevel::Final), "Final");
}

}  // namespace
}  // namespace tarnvik_core::stream
