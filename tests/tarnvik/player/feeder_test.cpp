// The feeder's seek and loop against a clock the test moves by hand (the
// host-mode clock: `played` is the current frame), with the player's channels
// read directly: every stamp is exact.
#include "tarnvik/player/feeder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tarnvik/player/output_rig.hpp"

namespace tarnvik::player {
namespace {

using namespace std::chrono_literals;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;
using testing::eventually;

constexpr double RATE = 48000.0;
constexpr std::uint64_t LEAD = 960;

// Where a route was told the feed ended.
struct Finished {
    std::mutex lock;
    std::vector<std::uint64_t> frames;
};

// Hands events to the player's channel, and notes the end.
class NotingRoute final : public Route {
public:
    NotingRoute(Sender<TimedEvent> events, std::shared_ptr<Finished> finished)
        : events_(std::move(events)), finished_(std::move(finished)) {}
    bool deliver(const TimedEvent& event) override { return events_.send(event); }
    void finish(std::uint64_t frame) override {
        std::lock_guard guard(finished_->lock);
        finished_->frames.push_back(frame);
    }

private:
    Sender<TimedEvent> events_;
    std::shared_ptr<Finished> finished_;
};

struct FeederRig : ::testing::Test {
    FeederRig() {
        clock->host = true;
        clock->rate = RATE;
        auto [etx, erx] = channel<TimedEvent>();
        auto [ctx, crx] = channel<Cmd>();
        events_in = etx;
        commands_in = ctx;
        events = std::move(erx);
        commands = std::move(crx);
    }
    Feeder start(std::vector<Event> song, double length_s, Feeder::AtTheEnd at_end) {
        return Feeder::start({.name = "the test feeder",
                              .song = std::move(song),
                              .length_s = length_s,
                              .events = events_in,
                              .clock = clock,
                              .rate = RATE,
                              .lead_frames = LEAD,
                              .at_end = at_end,
                              .loop = loop,
                              .commands = commands_in,
                              .touch = nullptr,
                              .route = std::make_unique<NotingRoute>(events_in, finished),
                              .from_thread_start = false});
    }
    void at(std::uint64_t frame) { clock->played.store(frame); }
    // Waits for `count` events (and a little more, to see that no more come).
    std::vector<TimedEvent> receive(std::size_t count) { return tarnvik::player::testing::receive_events(events, count); }
    std::vector<std::uint64_t> finished_at() {
        std::lock_guard guard(finished->lock);
        return finished->frames;
    }

    std::shared_ptr<Clock> clock = std::make_shared<Clock>();
    std::shared_ptr<std::atomic<bool>> loop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Finished> finished = std::make_shared<Finished>();
    Sender<TimedEvent> events_in;
    Sender<Cmd> commands_in;
    Receiver<TimedEvent> events;
    Receiver<Cmd> commands;
};

// Pass after pass while the loop flag is set, each stamped a length later;
// with the flag down the feed ends once the pass's end is a lead ahead, and
// the route hears of it at that frame.
TEST_F(FeederRig, ALoopPlaysPassAfterPassUntilItsFlagIsDown) {
    loop->store(true);
    at(0);
    Feeder feeder = start({{EventKind::NoteOn{60, 100}, 0.0, 3}, {EventKind::NoteOff{60}, 0.5, 3}}, 1.0,
                          Feeder::AtTheEnd::Finish);
    EXPECT_EQ(receive(1), (std::vector<TimedEvent>{{LEAD, 3, EventKind::NoteOn{60, 100}}}));
    at(24000);
    EXPECT_EQ(receive(1), (std::vector<TimedEvent>{{LEAD + 24000, 3, EventKind::NoteOff{60}}}));
    at(48000 - 1);
    EXPECT_TRUE(receive(0).empty()) << "the next pass is not due a frame early";
    at(48000);
    EXPECT_EQ(receive(1), (std::vector<TimedEvent>{{LEAD + 48000, 3, EventKind::NoteOn{60, 100}}}));
    EXPECT_DOUBLE_EQ(feeder.position(), 0.0) << "a new pass counts from the song's start";

    loop->store(false);  // read at the end of this pass
    at(48000 + 24000);
    EXPECT_EQ(receive(1), (std::vector<TimedEvent>{{LEAD + 72000, 3, EventKind::NoteOff{60}}}));
    at(96000 - 1);
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(feeder.done());
    at(96000);
    ASSERT_TRUE(eventually([&] { return feeder.done(); }));
    EXPECT_TRUE(feeder.ended());
    EXPECT_EQ(finished_at(), std::vector<std::uint64_t>{96000 + LEAD});
    EXPECT_TRUE(receive(0).empty());
}

// A jump back after the song has ended plays it again from the target: the
// player is silenced first, the pedals stand as the song left them at the
// target, and `ended` holds again only once the clock passes the end anew.
TEST_F(FeederRig, AJumpBackAfterTheEndPlaysOnFromTheTarget) {
    at(0);
    Feeder feeder = start({{EventKind::Sustain{127}, 0.1, 0},
                           {EventKind::NoteOn{60, 100}, 0.2, 0},
                           {EventKind::Sustain{0}, 0.3, 0},
                           {EventKind::NoteOn{62, 100}, 0.4, 0}},
                          0.5, Feeder::AtTheEnd::Stay);
    at(48000);
    ASSERT_EQ(receive(4).size(), 4u);
    ASSERT_TRUE(eventually([&] { return feeder.ended(); }));
    EXPECT_DOUBLE_EQ(feeder.position(), 0.5);

    feeder.seek(0.25);
    ASSERT_TRUE(eventually([&] { return commands.try_recv().has_value(); })) << "the panic before the jump";
    const std::uint64_t f = 48000 + LEAD;  // the target sounds a lead from now
    EXPECT_EQ(receive(1), (std::vector<TimedEvent>{{f, 0, EventKind::Sustain{127}}}));
    EXPECT_FALSE(feeder.ended());
    EXPECT_DOUBLE_EQ(feeder.position(), 0.25) << "the lead-in does not go back before the target";
    at(48000 + 2400);
    EXPECT_EQ(receive(1), (std::vector<TimedEvent>{{f + 2400, 0, EventKind::Sustain{0}}}));
    at(48000 + 7200);
    EXPECT_EQ(receive(1), (std::vector<TimedEvent>{{f + 7200, 0, EventKind::NoteOn{62, 100}}}));
    EXPECT_FALSE(feeder.ended());
    at(48000 + LEAD + 12000);
    EXPECT_TRUE(eventually([&] { return feeder.ended(); }));
    EXPECT_FALSE(feeder.done()) << "a feeder that stays waits for the next jump";

    feeder.seek(9.0);  // past the end: clamped to it
    EXPECT_DOUBLE_EQ(feeder.position(), 0.5);
    feeder.stop();
    ASSERT_TRUE(eventually([&] { return feeder.done(); }));
    EXPECT_EQ(finished_at().size(), 1u) << "a stop ends the feed too";
}

}  // namespace
}  // namespace tarnvik::player
