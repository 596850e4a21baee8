// The file play thread against a clock the test moves, and its own channel.
#include "tarnvik/player/play_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tarnvik/player/output_rig.hpp"

namespace tarnvik::player {
namespace {

using namespace std::chrono_literals;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;
using testing::eventually;

struct PlayFileRig {
    PlayFileRig() {
        clock->host = true;  // now() is `played`, which the test sets
        clock->rate = 48000.0;
        auto [tx, rx] = channel<TimedEvent>();
        sender = std::move(tx);
        receiver = std::move(rx);
    }
    FilePlayback play(std::vector<Event> events, std::uint64_t lead) {
        return play_file(FileFeed{std::move(sender), clock, lead}, tarnvik_core::midi::Performance{std::move(events)});
    }
    std::vector<TimedEvent> received() {
        std::vector<TimedEvent> out;
        while (auto e = receiver.try_recv()) out.push_back(*e);
        return out;
    }
    std::shared_ptr<Clock> clock = std::make_shared<Clock>();
    Sender<TimedEvent> sender;
    Receiver<TimedEvent> receiver;
};

TEST(PlayFile, EventsAreStampedAndSentALeadAhead) {
    PlayFileRig rig;
    rig.clock->played = 1000;
    // The start frame is 1000 + 960; an event at 1.5 s is stamped 72000 later.
    FilePlayback play = rig.play({{EventKind::NoteOn{60, 90}, 0.0, 2},
                              {EventKind::NoteOn{64, 90}, 1.5, 2},
                              {EventKind::NoteOff{60}, 1.5, 2}},
                             960);
    EXPECT_EQ(play.end_frame(), 1960u + 72000u);
    ASSERT_TRUE(eventually([&] { return !rig.received().empty(); }));  // the first one is due at once

    rig.clock->played = 1960 + 71039;  // one frame early
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(rig.received().empty());
    EXPECT_FALSE(play.done());

    rig.clock->played = 1960 + 71040;
    ASSERT_TRUE(eventually([&] { return play.done(); }));
    const std::vector<TimedEvent> want{{1960 + 72000, 2, EventKind::NoteOn{64, 90}},
                                       {1960 + 72000, 2, EventKind::NoteOff{60}}};
    EXPECT_EQ(rig.received(), want);
}

// A huge chord goes in no faster than the render thread takes it: the thread
// leaves at most twice a step's events waiting in the channel.
TEST(PlayFile, ManyEventsAtOneInstantWaitForTheChannelToEmpty) {
    PlayFileRig rig;
    std::vector<Event> chord;
    for (int i = 0; i < 5000; ++i) chord.push_back({EventKind::NoteOn{static_cast<std::uint8_t>(i % 128), 90}, 0.0, 0});
    FilePlayback play = rig.play(chord, 960);
    const std::size_t most = FEEDER_MOST_WAITING;
    ASSERT_TRUE(eventually([&] { return rig.receiver.waiting() == most; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(rig.receiver.waiting(), most);
    EXPECT_FALSE(play.done());

    std::vector<TimedEvent> got;
    ASSERT_TRUE(eventually([&] {
        for (TimedEvent e : rig.received()) got.push_back(e);
        return play.done() && rig.receiver.waiting() == 0;
    }));
    for (TimedEvent e : rig.received()) got.push_back(e);
    ASSERT_EQ(got.size(), chord.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], (TimedEvent{960, 0, chord[i].kind})) << i;
    }
}

TEST(PlayFile, EmptyFileEndsAtOnceAtTheStartFrame) {
    PlayFileRig rig;
    FilePlayback play = rig.play({}, 480);
    EXPECT_EQ(play.end_frame(), 480u);
    EXPECT_TRUE(eventually([&] { return play.done(); }));
}

TEST(PlayFile, StoppingOrLosingThePlayerEndsTheThread) {
    {
        PlayFileRig rig;
        FilePlayback play = rig.play({{EventKind::NoteOn{60, 90}, 100.0, 0}}, 960);
        std::this_thread::sleep_for(10ms);
        play.stop();
        EXPECT_TRUE(eventually([&] { return play.done(); }, 200ms));
        EXPECT_TRUE(rig.received().empty());
    }
    {
        PlayFileRig rig;
        FilePlayback play = rig.play({{EventKind::NoteOn{60, 90}, 0.0, 0}, {EventKind::NoteOn{61, 90}, 0.0, 0}}, 960);
        rig.receiver = Receiver<TimedEvent>();  // the player is gone
        EXPECT_TRUE(eventually([&] { return play.done(); }));
    }
    {
        // Held back by a full channel.
        PlayFileRig rig;
        std::vector<Event> chord(3 * EVENTS_PER_STEP, Event{EventKind::NoteOn{60, 90}, 0.0, 0});
        FilePlayback play = rig.play(chord, 960);
        ASSERT_TRUE(eventually([&] { return rig.receiver.waiting() == 2 * EVENTS_PER_STEP; }));
        play.stop();
        EXPECT_TRUE(eventually([&] { return play.done(); }, 200ms));
    }
    {
        // Dropping the handle stops and joins the thread, however far the file has to go.
        PlayFileRig rig;
        const auto began = std::chrono::steady_clock::now();
        { FilePlayback play = rig.play({{EventKind::NoteOn{60, 90}, 3600.0, 0}}, 960); }
        EXPECT_TRUE(rig.receiver.closed()) << "the thread has ended and let go of the channel";
        EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    }
}

}  // namespace
}  // namespace tarnvik::player
