// The key ring as the window reads it, and the shared clock.
#include <gtest/gtest.h>

#include <thread>

#include "tarnvik/player/clock.hpp"
#include "tarnvik/player/keys.hpp"

namespace tarnvik::player {
namespace {

// An entry takes effect once the read frame reaches its frame, and reading stops at the first
// entry still in the future, so later entries wait behind it even when their own frames have
// already passed.
TEST(Keys, FutureEntriesWaitAndEntriesApplyInRingOrder) {
    Keys keys;
    keys.send({100, 60, 1});
    keys.send({300, 60, 0});
    keys.send({200, 61, 0});  // written after, but earlier: waits behind the up at 300
    keys.send({250, 61, 1});
    EXPECT_FALSE(keys.at(99).is_down(60));
    EXPECT_TRUE(keys.at(100).is_down(60));
    EXPECT_FALSE(keys.at(260).is_down(61)) << "ring order: 61's entries wait behind frame 300";
    // At 300 the up for 60 applies, then 61's up at 200 and its down at 250 in ring order, which
    // leaves 61 down.
    const KeysHeard heard = keys.at(300);
    EXPECT_FALSE(heard.is_down(60));
    EXPECT_TRUE(heard.is_down(61));
}

// For a key the third value is 1 for down and 0 for up; sustain lands in pedal slot 0 and soft in
// slot 2, and a light keeps its state along with the frame it was sent at.
TEST(Keys, ResetClearsKeysAndPedalsButKeepsTheLights) {
    Keys keys;
    keys.send({10, 64, 1});
    keys.send({10, KEY_SUSTAIN, 127});
    keys.send({10, KEY_SOFT, 30});
    keys.send({12, KEY_LIGHT + 2, 1});
    keys.send({14, 180, 1});  // an unknown code is ignored
    KeysHeard heard = keys.at(20);
    EXPECT_TRUE(heard.is_down(64));
    EXPECT_EQ(heard.pedals, (std::array<std::uint8_t, 3>{127, 0, 30}));
    EXPECT_EQ(heard.lit[2], (KeysHeard::Light{true, 12}));
    keys.send({30, KEY_RESET, 0});
    heard = keys.at(30);
    EXPECT_FALSE(heard.is_down(64));
    EXPECT_EQ(heard.pedals, (std::array<std::uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(heard.lit[2], (KeysHeard::Light{true, 12}));
}

// After at(0) the entry at 0 is read and the one at 5000 is still pending, so the CAPACITY + 1
// entries written behind it cannot all fit, some are dropped and lost() turns true.
TEST(Keys, AnOverflowClearsKeysAndPendingBeforeWhatWasRead) {
    Keys keys;
    keys.send({0, 10, 1});
    keys.send({5000, 11, 1});  // pending when the overflow is noticed
    EXPECT_TRUE(keys.at(0).is_down(10));
    for (std::size_t i = 0; i <= Keys::CAPACITY; ++i) keys.send({1, KEY_SOFT, 5});
    EXPECT_TRUE(keys.lost());
    keys.send({2, 12, 1});  // dropped too: the ring is still full
    // This read clears the held keys and the pending entry, then applies the soft-pedal entries
    // that made it into the ring, and lost() is false afterwards.
    const KeysHeard heard = keys.at(10000);
    EXPECT_FALSE(heard.is_down(10)) << "cleared by the overflow";
    EXPECT_FALSE(heard.is_down(11)) << "the pending entry was dropped";
    EXPECT_EQ(heard.pedals[2], 5) << "entries read after the clearing rebuild the state";
    EXPECT_FALSE(keys.lost());
    keys.send({20000, 12, 1});
    EXPECT_TRUE(keys.at(20000).is_down(12));
}

TEST(Keys, ABusyWriterLockDropsTheEntryAndMarksItLost) {
    Keys keys;
    // The test's own thread holds the lock, so send has to give up at once instead of waiting for
    // it.
    keys.writer_lock().lock();
    keys.send({0, 50, 1});
    keys.writer_lock().unlock();
    EXPECT_TRUE(keys.lost());
    EXPECT_FALSE(keys.at(10).is_down(50));
}

TEST(Keys, NothingIsWrittenWhileKeysAreOff) {
    Keys keys;
    KEYS_OFF = true;
    keys.send({0, 50, 1});
    KEYS_OFF = false;
    EXPECT_EQ(keys.at(10), KeysHeard{});
}

TEST(Clock, RunsAtTheRateFromTheLatestPullAndNeverFallsBelowIt) {
    Clock clock;
    clock.start = std::chrono::steady_clock::now();
    clock.rate = 48000.0;
    using std::chrono::milliseconds;
    // With no pull stored, 10 ms at 48000 frames a second gives 480; after the pull, 1 ms past it
    // adds 48 frames to 1000, and times before the pull or before start stay at 1000.
    EXPECT_EQ(clock.now_at(clock.start + milliseconds(10)), 480u);
    clock.callback_ns = 20'000'000;  // a pull 20 ms in left 1000 frames played
    clock.played_at_callback = 1000;
    EXPECT_EQ(clock.now_at(clock.start + milliseconds(21)), 1048u);
    EXPECT_EQ(clock.now_at(clock.start + milliseconds(15)), 1000u)
        << "a reader that measured less time than the pull stored stays at the pull";
    EXPECT_EQ(clock.now_at(clock.start - milliseconds(5)), 1000u);
    clock.host = true;
    clock.played = 77;
    EXPECT_EQ(clock.now(), 77u);
}

}  // namespace
}  // namespace tarnvik::player
