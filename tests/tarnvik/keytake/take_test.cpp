// A recorded list of played events turned into a finished take.
#include <gtest/gtest.h>

#include "tarnvik/keytake/take.hpp"

namespace tarnvik::keytake {
namespace {

using tarnvik_core::midi::EventKind;
using Events = std::vector<std::pair<double, EventKind>>;

TEST(Take, StartsAtTheFirstSoundingNoteWithPedalsAlreadyDown) {
    const std::vector<Played> played = {
        {1000, EventKind::Sustain{127}},   {1100, EventKind::Soft{0}},       {1200, EventKind::NoteOn{50, 0}},
        {1300, EventKind::Sostenuto{90}},  {48000, EventKind::NoteOn{60, 100}}, {72000, EventKind::Bend{300}},
        {96000, EventKind::NoteOff{60}},   {100000, EventKind::NoteOn{62, 80}},
    };
    const auto take = Take::finish(played, 48000 + 96000, 48000.0);
    ASSERT_TRUE(take);
    EXPECT_DOUBLE_EQ(take->length, 2.0);
    const Events want = {
        {0.0, EventKind::Sustain{127}},  {0.0, EventKind::Sostenuto{90}},  // pressed before the first note
        {0.0, EventKind::NoteOn{60, 100}}, {0.5, EventKind::Bend{300}},  {1.0, EventKind::NoteOff{60}},
        {52000 / 48000.0, EventKind::NoteOn{62, 80}},
        {2.0, EventKind::NoteOff{62}},  // still held at the end: released there
        {2.0, EventKind::Sustain{0}},  {2.0, EventKind::Sostenuto{0}},
    };
    EXPECT_EQ(take->events, want);
    EXPECT_EQ(take->notes(), 2u);
}

TEST(Take, NothingSoundedMakesNoTake) {
    EXPECT_FALSE(Take::finish({}, 1000, 48000.0));
    const std::vector<Played> pedals_only = {{10, EventKind::Sustain{127}}, {20, EventKind::NoteOn{60, 0}}};
    EXPECT_FALSE(Take::finish(pedals_only, 1000, 48000.0));
}

TEST(Take, IsAtLeastFiftyMillisecondsAndHoldsEveryTimeWithinIt) {
    // Ended before its only note was due (the end is read before the lead runs out).
    const std::vector<Played> played = {{5000, EventKind::NoteOn{60, 100}}, {9000, EventKind::NoteOff{60}}};
    const auto take = Take::finish(played, 4000, 48000.0);
    ASSERT_TRUE(take);
    EXPECT_DOUBLE_EQ(take->length, 0.05);
    for (const auto& [time, kind] : take->events) EXPECT_LE(time, take->length);
}

}  // namespace
}  // namespace tarnvik::keytake
