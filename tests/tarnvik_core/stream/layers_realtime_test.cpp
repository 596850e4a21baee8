// The layer mixer's piece rendering takes and gives back no memory from its
// first piece on: the pool and every list it uses were made with the mixer and
// its layers.
#include <vector>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"
#include "fake_engine.hpp"
#include "tarnvik_core/stream/layers.hpp"

namespace tarnvik_core::stream::layers {
namespace {

using midi::EventKind;

TEST(LayerMixRealTime, PiecesAllocateAndFreeNothingFromTheFirstOn) {
    LayerMix mix(48000.0);
    mix.pieces();
    const char* rooms[] = {"shared", "shared", "own", nullptr};
    std::vector<std::shared_ptr<testing::FakeState>> states;
    for (std::size_t s = 0; s < 4; ++s) {
        auto [engine, state] = testing::fake(0.2f + 0.1f * static_cast<float>(s));
        state->record = false;
        state->voices = 3;
        if (rooms[s]) state->room = TakenRoom{rooms[s], nullptr, 0.7f};
        mix.set(s, std::move(engine), LayerSettings{.level_db = -3.0f, .delay_ms = s == 1 ? 12.0f : 0.0f, .channels = 0xFFFF});
        states.push_back(state);
    }
    // One engine rings with a held key, so the ringing path runs too.
    mix.event(0, EventKind::NoteOn{40, 90});
    {
        auto [engine, state] = testing::fake(0.3f);
        state->record = false;
        mix.set(0, std::move(engine), LayerSettings{.channels = 0xFFFF});
    }
    mix.room_mask = 0b011;

    std::vector<float> left(128), right(128);
    auto play = [&](int pieces) {
        for (int p = 0; p < pieces; ++p) {
            if (p % 8 == 0) mix.event_on(p % 128, 1, EventKind::NoteOn{static_cast<std::uint8_t>(50 + p % 20), 80});
            if (p % 8 == 4) mix.event_on(p % 128, 1, EventKind::NoteOff{static_cast<std::uint8_t>(50 + (p - 4) % 20)});
            if (p == 100) mix.room_slot = 1;  // a hall change runs mid-way
            if (p == 150) mix.mix(2, LayerSettings{.level_db = -9.0f, .channels = 0xFFFF});
            mix.process_piece(left, right);
        }
    };
    {
        // The counter sees this thread's memory calls.
        const auto was = tarnvik_core::testing::allocations_here();
        ::operator delete(::operator new(16));
        const auto now = tarnvik_core::testing::allocations_here();
        ASSERT_EQ(now.allocations, was.allocations + 1);
        ASSERT_EQ(now.frees, was.frees + 1);
    }
    const auto before = tarnvik_core::testing::allocations_here();
    play(350);
    const auto after = tarnvik_core::testing::allocations_here();
    EXPECT_EQ(after.allocations - before.allocations, 0u);
    EXPECT_EQ(after.frees - before.frees, 0u);
    EXPECT_EQ(mix.ringing().size(), 1u);
}

}  // namespace
}  // namespace tarnvik_core::stream::layers
