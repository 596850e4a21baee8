/*
 * Checks what the Engine base answers when an engine overrides only what it must, how Parts adds
 * two tallies, the hook run when a sound thread starts, and the process-wide measuring switch.
 * Bare records its events so the default event_on can be seen to forward them, and the counting
 * hook keeps one count for the process and one per thread.
 */
#include "tarnvik_core/stream/engine.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "sound_thread_hook.hpp"

namespace tarnvik_core::stream {

namespace testing {
namespace {
// Counts hook runs on every thread; runs_here counts them only on the calling thread, so a test
// can compare before and after without runs on other threads getting in.
std::atomic<std::size_t> runs{0};
thread_local std::size_t runs_here = 0;
}  // namespace

void install_counting_hook() {
    on_sound_thread_start([] {
        runs.fetch_add(1, std::memory_order_relaxed);
        ++runs_here;
    });
}
std::size_t hook_runs() { return runs.load(); }
std::size_t hook_runs_here() { return runs_here; }
}  // namespace testing

namespace {

using midi::EventKind;

// An engine that provides only what every engine must, and records its events.
struct Bare final : Engine {
    std::vector<std::pair<std::size_t, EventKind>> got;
    void event(std::size_t offset, EventKind kind) override { got.emplace_back(offset, kind); }
    void process(std::span<float> left, std::span<float> right) override {
        // Writes the first 1024 frames of each side, so both spans must hold at least that many
        // samples.
        std::fill(left.begin(), left.begin() + 1024, 0.0f);
        std::fill(right.begin(), right.begin() + 1024, 0.0f);
    }
    bool idle() const override { return true; }
};

// Each field should end as the sum of both sides, so field 1 gives 2 + 200 = 202 = 101 * 2, while
// BUSIEST takes the larger of the two, 7 rather than 10.
TEST(Parts, AddSumsEveryFieldAndKeepsTheLargerBusiest) {
    Parts a, b;
    for (std::size_t i = 0; i < Parts::COUNT; ++i) {
        a.field[i] = i + 1;
        b.field[i] = 100 * (i + 1);
    }
    a.field[Parts::BUSIEST] = 3;
    b.field[Parts::BUSIEST] = 7;
    a.field[0] = std::numeric_limits<std::uint64_t>::max();  // wraps: max + 100 = 99
    a.add(b);
    EXPECT_EQ(a.field[0], 99u);
    EXPECT_EQ(a.field[Parts::BUSIEST], 7u);
    for (std::size_t i = 1; i < Parts::COUNT; ++i) {
        if (i != Parts::BUSIEST) {
            EXPECT_EQ(a.field[i], 101 * (i + 1)) << "field " << i;
        }
    }
    Parts c;
    c.field[Parts::BUSIEST] = 9;
    c.add(b);  // the larger stays, whichever side holds it
    EXPECT_EQ(c.field[Parts::BUSIEST], 9u);
}

TEST(EngineDefaults, AnswerAsAnEngineWithoutTheOperation) {
    Bare engine;
    EXPECT_FALSE(engine.pieces());
    EXPECT_EQ(engine.active_voices(), 0u);
    EXPECT_EQ(engine.notes_ahead(), 0u);
    EXPECT_EQ(engine.take_parts(), Parts{});
    EXPECT_EQ(engine.last_piece(), Parts{});
    EXPECT_EQ(engine.layers(), nullptr);
    EXPECT_FALSE(engine.take_room().has_value());
    // event_on drops the channel and hands the event on unchanged.
    engine.event_on(17, 9, EventKind::NoteOn{60, 90});
    ASSERT_EQ(engine.got.size(), 1u);
    EXPECT_EQ(engine.got[0].first, 17u);
    EXPECT_EQ(engine.got[0].second, EventKind(EventKind::NoteOn{60, 90}));
}

// An engine that keeps this default must never be asked for pieces; its pieces() answers false, as
// the test above checks.
TEST(EngineDeathTest, DefaultPieceRenderingEndsTheProgram) {
    Bare engine;
    std::vector<float> left(128), right(128);
    EXPECT_DEATH(engine.process_piece(left, right), "not implemented: this engine renders whole blocks");
}

TEST(SoundThreadStart, TheFirstHookStaysAndRunsOncePerCall) {
    testing::install_counting_hook();
    bool later_ran = false;
    on_sound_thread_start([&] { later_ran = true; });
    // Read before running, so earlier runs on this thread do not count; exactly one more is
    // expected.
    const std::size_t before = testing::hook_runs_here();
    run_sound_thread_start();
    EXPECT_EQ(testing::hook_runs_here(), before + 1);
    EXPECT_FALSE(later_ran);
}

// Puts the old value back afterwards so later tests in the process find the switch as it was.
TEST(Measuring, IsARelaxedProcessWideSwitch) {
    const bool was = MEASURING.load();
    set_measuring(true);
    EXPECT_TRUE(MEASURING.load());
    set_measuring(was);
}

}  // namespace
}  // namespace tarnvik_core::stream
