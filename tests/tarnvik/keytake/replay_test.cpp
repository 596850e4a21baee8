// The take replay against a clock the test moves by hand (host-mode clock),
// with the player's event channel and a thru port read directly.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/recording_port.hpp"
#include "tarnvik/keytake/replay.hpp"

namespace tarnvik::keytake {
namespace {

using namespace std::chrono_literals;
using player::TimedEvent;
using tarnvik_core::midi::EventKind;

constexpr std::uint64_t LEAD = 960;

// Five seconds: a busy machine running the sanitizer builds' tests side by
// side can hold the replay's thread back for a while.
template <class Pred>
bool eventually(Pred pred) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct ReplayRig : ::testing::Test {
    ReplayRig() {
        clock->host = true;
        clock->rate = 48000.0;
        auto [tx, rx] = player::channel<TimedEvent>();
        events_in = tx;
        events = std::move(rx);
    }
    Playing start(Take take, bool looping) {
        loop->store(looping);
        return play({std::make_shared<const Take>(std::move(take)), events_in, thru, clock, LEAD, channel, loop});
    }
    void at(std::uint64_t frame) { clock->played.store(frame); }
    std::vector<TimedEvent> receive(std::size_t count) {
        std::vector<TimedEvent> got;
        eventually([&] {
            while (auto e = events.try_recv()) got.push_back(*e);
            return got.size() >= count;
        });
        std::this_thread::sleep_for(10ms);
        while (auto e = events.try_recv()) got.push_back(*e);
        return got;
    }

    std::shared_ptr<player::Clock> clock = std::make_shared<player::Clock>();
    std::shared_ptr<player::ThruPort> thru = std::make_shared<player::ThruPort>();
    std::shared_ptr<std::atomic<std::uint8_t>> channel = std::make_shared<std::atomic<std::uint8_t>>(2);
    std::shared_ptr<std::atomic<bool>> loop = std::make_shared<std::atomic<bool>>(false);
    player::Sender<TimedEvent> events_in;
    player::Receiver<TimedEvent> events;
};

// A take holding a huge chord feeds it only as fast as the render thread
// takes it: never more than FEEDER_MOST_WAITING wait in the player's channel.
TEST_F(ReplayRig, AHugeChordWaitsForTheChannelToEmpty) {
    Take take{{}, 1.0};
    for (int i = 0; i < 5000; ++i) take.events.push_back({0.0, EventKind::NoteOn{static_cast<std::uint8_t>(i % 128), 90}});
    at(0);
    auto playing = start(take, false);
    ASSERT_TRUE(eventually([&] { return events.waiting() == player::FEEDER_MOST_WAITING; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(events.waiting(), player::FEEDER_MOST_WAITING);

    std::vector<TimedEvent> got;
    ASSERT_TRUE(eventually([&] {
        while (auto e = events.try_recv()) got.push_back(*e);
        return got.size() >= take.events.size();
    }));
    for (std::size_t i = 0; i < take.events.size(); ++i)
        ASSERT_EQ(got[i], (TimedEvent{LEAD, 2, take.events[i].second})) << i;
    at(48000);
    EXPECT_TRUE(eventually([&] {
        while (events.try_recv()) {}
        return playing.done();
    }));
}

TEST_F(ReplayRig, ALoopOfTwoSecondsStampsItsNextPassNinetySixThousandFramesLater) {
    at(0);
    auto playing = start({{{0.0, EventKind::NoteOn{60, 100}}, {1.0, EventKind::NoteOff{60}}}, 2.0}, true);
    const std::uint64_t start = LEAD;
    EXPECT_EQ(receive(1), (std::vector<TimedEvent>{{start, 2, EventKind::NoteOn{60, 100}}}));
    at(48000);
    EXPECT_EQ(receive(1), (std::vector<TimedEvent>{{start + 48000, 2, EventKind::NoteOff{60}}}));
    at(96000);
    EXPECT_EQ(receive(1), (std::vector<TimedEvent>{{start + 96000, 2, EventKind::NoteOn{60, 100}}}));
    loop->store(false);  // takes effect at the end of this pass
    at(96000 + 48000);
    EXPECT_EQ(receive(1), (std::vector<TimedEvent>{{start + 144000, 2, EventKind::NoteOff{60}}}));
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(playing.done());
    at(2 * 96000);
    EXPECT_TRUE(eventually([&] { return playing.done(); }));
    EXPECT_TRUE(receive(0).empty()) << "nothing was left to release";
}

TEST_F(ReplayRig, StoppingReleasesHeldNotesAndPedalsAtOneFrame) {
    at(0);
    auto playing = start({{{0.0, EventKind::Sustain{127}},
                           {0.0, EventKind::Soft{0}},
                           {0.0, EventKind::NoteOn{60, 100}},
                           {0.0, EventKind::NoteOn{64, 100}},
                           {1.5, EventKind::NoteOff{60}}},
                          2.0},
                         false);
    ASSERT_EQ(receive(4).size(), 4u);
    at(1000);
    playing.ask_stop();
    ASSERT_TRUE(eventually([&] { return playing.done(); }));
    const std::uint64_t frame = 1000 + LEAD;
    EXPECT_EQ(receive(3), (std::vector<TimedEvent>{{frame, 2, EventKind::NoteOff{60}},
                                                   {frame, 2, EventKind::NoteOff{64}},
                                                   {frame, 2, EventKind::Sustain{0}}}))
        << "a pedal whose last value was 0 is not sent";
}

TEST_F(ReplayRig, WithAThruPortNotesGoOutOfItAndBendsStillReachThePlayer) {
    auto log = std::make_shared<testing::PortLog>();
    thru->port = std::make_unique<testing::RecordingPort>(log);  // pass_input is off: take replays still use it
    at(0);
    auto playing = start({{{0.0, EventKind::NoteOn{60, 100}},
                           {0.0, EventKind::Bend{-8192}},
                           {0.0, EventKind::Control{1, 90}},
                           {0.5, EventKind::Sustain{127}},
                           {0.5, EventKind::NoteOff{60}}},
                          1.0},
                         false);
    EXPECT_EQ(receive(2), (std::vector<TimedEvent>{{LEAD, 2, EventKind::Bend{-8192}},
                                                   {LEAD, 2, EventKind::Control{1, 90}}}));
    channel->store(5);  // the keyboard's channel changes during the replay
    at(24000);
    ASSERT_TRUE(eventually([&] { return log->all().size() >= 3; }));
    const std::vector<std::vector<std::uint8_t>> want = {{0x92, 60, 100}, {0xB5, 64, 127}, {0x85, 60, 0}};
    EXPECT_EQ(log->all(), want);
    at(48000);
    ASSERT_TRUE(eventually([&] { return playing.done(); }));
    EXPECT_EQ(log->all().back(), (std::vector<std::uint8_t>{0xB5, 64, 0})) << "the held pedal is lifted at the end";
}

TEST_F(ReplayRig, AnEmptyTakeIsASilenceOfItsLength) {
    // The replay stamps time 0 when its thread first runs: wait for that, so a
    // thread slow to start cannot take the moved clock as its start.
    at(0);
    auto playing = start({{}, 0.5}, false);
    ASSERT_TRUE(eventually([&] { return playing.running(); }));
    at(24000 - 1);
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(playing.done()) << "a frame before its end";
    at(24000);
    EXPECT_TRUE(eventually([&] { return playing.done(); }));
}

}  // namespace
}  // namespace tarnvik::keytake
