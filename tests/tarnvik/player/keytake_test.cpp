/*
 * Checks that a KeyTake keeps played events only between arm() and take_out(), skips Level events,
 * and hands the take over once.
 */
#include "tarnvik/player/keytake.hpp"

#include <gtest/gtest.h>

namespace tarnvik::keytake {
namespace {

using tarnvik_core::midi::EventKind;

TEST(KeyTake, RecordsOnlyWhileArmedAndNeverALevel) {
    KeyTake take;
    take.played(10, EventKind::NoteOn{60, 90});  // idle: dropped
    EXPECT_FALSE(take.recording());
    EXPECT_FALSE(take.take_out());

    take.arm();
    EXPECT_TRUE(take.recording());
    take.played(100, EventKind::NoteOn{60, 90});
    take.played(150, EventKind::Level{50.0f});
    take.played(200, EventKind::Sustain{127});
    take.played(300, EventKind::NoteOff{60});

    // The events come in the order played, without the Level at 150, and taking them out ends the
    // recording.
    const auto events = take.take_out();
    ASSERT_TRUE(events);
    const std::vector<Played> want{{100, EventKind::NoteOn{60, 90}}, {200, EventKind::Sustain{127}},
                                   {300, EventKind::NoteOff{60}}};
    EXPECT_EQ(*events, want);
    EXPECT_FALSE(take.recording());
    // Without a new arm() this event is dropped, so there is nothing to take out.
    take.played(400, EventKind::NoteOn{61, 90});
    EXPECT_FALSE(take.take_out());
}

}  // namespace
}  // namespace tarnvik::keytake
