// The file transport against a clock the test moves by hand (the host-mode
// clock: `played` is the current frame), with the player's channels read
// directly: every stamp is exact.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tarnvik/midiout/transport_source.hpp"
#include "tarnvik/player/transport.hpp"
#include "tarnvik/player/output_rig.hpp"

namespace tarnvik::player {
namespace {

using namespace std::chrono_literals;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;

constexpr double TRANSPORT_RATE = 48000.0;
// 960 frames is 20 ms at TRANSPORT_RATE. The tests expect file time 0 at the clock's frame at
// start plus this lead, and each event sent once the clock is within the lead of its stamp.
constexpr std::uint64_t TRANSPORT_LEAD = 960;

// Polls every millisecond until pred holds, giving false once within has passed.
template <class Pred>
bool transport_eventually(Pred pred, std::chrono::milliseconds within = 2000ms) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct TransportRig : ::testing::Test {
    TransportRig() {
        clock->host = true;
        clock->rate = TRANSPORT_RATE;
        auto [etx, erx] = channel<TimedEvent>();
        auto [ctx, crx] = channel<Cmd>();
        // The senders go to the transport; the receivers stay with the test, which reads them in
        // place of the render thread.
        events_in = etx;
        commands_in = ctx;
        events = std::move(erx);
        commands = std::move(crx);
    }
    Transport start(std::vector<Event> song, std::shared_ptr<touch::TouchTable> touch = nullptr) {
        return Transport::start({commands_in, events_in, std::move(song), TRANSPORT_RATE, clock, std::move(touch), TRANSPORT_LEAD});
    }
    void at(std::uint64_t frame) { clock->played.store(frame); }
    // Waits for `count` events (and a little more, to see that no more come).
    std::vector<TimedEvent> receive(std::size_t count) { return tarnvik::player::testing::receive_events(events, count); }

    std::shared_ptr<Clock> clock = std::make_shared<Clock>();
    Sender<TimedEvent> events_in;
    Sender<Cmd> commands_in;
    Receiver<TimedEvent> events;
    Receiver<Cmd> commands;
};

// A huge chord goes into the player's channel only as fast as the render
// thread takes it: the transport never leaves more than FEEDER_MOST_WAITING
// waiting, and every note arrives once the channel is read.
TEST_F(TransportRig, AHugeChordWaitsForTheChannelToEmpty) {
    std::vector<Event> chord;
    for (int i = 0; i < 5000; ++i) chord.push_back({EventKind::NoteOn{static_cast<std::uint8_t>(i % 128), 90}, 0.0, 0});
    at(1000);
    auto t = start(chord);
    // The transport stops at FEEDER_MOST_WAITING, and 20 ms later the count has not grown while
    // nothing is read.
    ASSERT_TRUE(transport_eventually([&] { return events.waiting() == FEEDER_MOST_WAITING; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(events.waiting(), FEEDER_MOST_WAITING);

    std::vector<TimedEvent> got;
    ASSERT_TRUE(transport_eventually([&] {
        while (auto e = events.try_recv()) got.push_back(*e);
        return got.size() == chord.size();
    }));
    // Every note keeps its file order and the stamp 1000 + 960 = 1960, as all are at time 0.
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], (TimedEvent{1000 + TRANSPORT_LEAD, 0, chord[i].kind})) << i;
}

TEST_F(TransportRig, StampsEachEventAtItsFrameAndSendsItALeadAhead) {
    auto softer = std::make_shared<touch::TouchTable>();
    touch::Touch curve;
    curve.loudest = 64;  // 1..127 onto 1..64
    curve.all = true;
    softer->fill(curve);
    at(1000);
    auto t = start({{EventKind::NoteOn{60, 100}, 0.5, 0},
                    {EventKind::NoteOn{64, 90}, 0.5, 1},  // same time: file order
                    {EventKind::NoteOff{60}, 1.0, 0}},
                   softer);
    const std::uint64_t origin = 1000 + TRANSPORT_LEAD;
    // origin is 1960; the 0.5 s events are stamped 1960 + 24000 = 25960 and go out when the clock
    // reaches 25000, so at 24999 nothing is sent.
    at(origin + 24000 - TRANSPORT_LEAD - 1);
    EXPECT_TRUE(receive(0).empty()) << "nothing is due a frame before its lead";
    at(origin + 24000 - TRANSPORT_LEAD);
    EXPECT_EQ(receive(2), (std::vector<TimedEvent>{{origin + 24000, 0, EventKind::NoteOn{60, softer->at(100)}},
                                                   {origin + 24000, 1, EventKind::NoteOn{64, softer->at(90)}}}));
    // The low 16 bits hold the later note of the pair: played 90 in bits 8–15 and its shaped
    // velocity below.
    EXPECT_EQ(softer->last() & 0xFFFF, (90u << 8) | softer->at(90)) << "the last shaped note is noted";
    EXPECT_FALSE(t.ended());
    at(origin + 48000);
    EXPECT_EQ(receive(1), (std::vector<TimedEvent>{{origin + 48000, 0, EventKind::NoteOff{60}}}));
    EXPECT_TRUE(transport_eventually([&] { return t.ended(); }));
    // After the last event the position is the file's length.
    EXPECT_DOUBLE_EQ(t.position(), 1.0);
    t.stop();
}

TEST_F(TransportRig, AJumpPanicsFirstThenRestoresPedalsAndPlaysFromTheTarget) {
    at(0);
    auto t = start({{EventKind::Sustain{127}, 0.1, 0},
                    {EventKind::NoteOn{60, 100}, 0.2, 0},
                    {EventKind::Soft{100}, 0.3, 1},
                    {EventKind::Sustain{0}, 0.4, 1},
                    {EventKind::NoteOn{62, 100}, 1.0, 0},
                    {EventKind::NoteOn{64, 100}, 2.0, 0}});
    // At 0.25 s the sustain at 0.1 and the note at 0.2 are out; at 0.5 s the soft and sustain-off
    // events follow.
    at(0.25 * TRANSPORT_RATE);
    ASSERT_EQ(receive(2).size(), 2u);  // sustain and note 60 sound
    const std::uint64_t now = 0.5 * TRANSPORT_RATE;
    at(now);
    receive(2);
    t.seek(1.0);
    EXPECT_DOUBLE_EQ(t.position(), 1.0) << "the target is reported while the jump is pending";
    // The jump first sends a command to the player, then waits at least 25 ms before anything more
    // goes out.
    ASSERT_TRUE(transport_eventually([&] { return !commands.closed() && commands.try_recv().has_value(); }));
    const auto panicked = std::chrono::steady_clock::now();
    const auto after = receive(4);
    EXPECT_GE(std::chrono::steady_clock::now() - panicked, 25ms);
    const std::uint64_t f = now + TRANSPORT_LEAD;
    // The pedals as they stand at the target come first, stamped with the new origin now + 960,
    // then the target's own note.
    EXPECT_EQ(after, (std::vector<TimedEvent>{{f, 0, EventKind::Sustain{127}},
                                              {f, 1, EventKind::Sustain{0}},
                                              {f, 1, EventKind::Soft{100}},
                                              {f, 0, EventKind::NoteOn{62, 100}}}));
    EXPECT_DOUBLE_EQ(t.position(), 1.0) << "the lead-in does not go back before the target";
    at(now + TRANSPORT_RATE);
    EXPECT_EQ(receive(1), (std::vector<TimedEvent>{{f + 48000, 0, EventKind::NoteOn{64, 100}}}));
    // A second of clock after the jump the clock is 960 frames behind the sound: 1 + (48000 −
    // 960)/48000 = 1.98.
    EXPECT_NEAR(t.position(), 2.0 - TRANSPORT_LEAD / TRANSPORT_RATE, 1e-9);
    t.stop();
}

TEST_F(TransportRig, AJumpPastTheClockKeepsTheEventsSpacing) {
    at(TRANSPORT_RATE);  // the player has run one second; the file jumps to five
    auto t = start({{EventKind::NoteOn{60, 100}, 5.0, 0},
                    {EventKind::NoteOn{62, 100}, 5.5, 0},
                    {EventKind::NoteOn{64, 100}, 6.0, 0}});
    t.seek(5.0);
    const auto first = receive(1);
    // Time 5.0 is placed at the clock's 48000 plus the lead, 48960; 5.5 follows 24000 frames
    // later.
    const std::uint64_t f = TRANSPORT_RATE + TRANSPORT_LEAD;
    ASSERT_EQ(first, (std::vector<TimedEvent>{{f, 0, EventKind::NoteOn{60, 100}}}))
        << "the events from the target on play, not all at once";
    EXPECT_DOUBLE_EQ(t.position(), 5.0);
    at(TRANSPORT_RATE + 24000);
    EXPECT_EQ(receive(1), (std::vector<TimedEvent>{{f + 24000, 0, EventKind::NoteOn{62, 100}}}));
    // 5.0 + (72000 − 48960)/48000 = 5.48, the 5.5 target less the 0.02 s lead.
    EXPECT_NEAR(t.position(), 5.5 - TRANSPORT_LEAD / TRANSPORT_RATE, 1e-9);
    EXPECT_FALSE(t.ended());
    t.stop();
}

TEST_F(TransportRig, PositionStaysWithinTheFileAndStopFreezesItOnce) {
    at(0);
    auto t = start({{EventKind::NoteOn{60, 100}, 0.0, 0}, {EventKind::NoteOff{60}, 1.0, 0}});
    // Time 0 sounds at frame 960, so at clock 0 the position is held at 0.
    EXPECT_EQ(t.position(), 0.0) << "before time 0 sounds";
    at(10 * TRANSPORT_RATE);
    EXPECT_EQ(t.position(), 1.0) << "never past the length";
    at(0.5 * TRANSPORT_RATE + TRANSPORT_LEAD);
    EXPECT_DOUBLE_EQ(t.position(), 0.5);
    t.stop();
    at(0.75 * TRANSPORT_RATE + TRANSPORT_LEAD);
    // A second stop at a later clock keeps the position frozen at the first stop's 0.5.
    t.stop();
    EXPECT_DOUBLE_EQ(t.position(), 0.5);
    t.seek(0.9);
    EXPECT_DOUBLE_EQ(t.position(), 0.5) << "a stopped transport ignores a jump";
    EXPECT_TRUE(transport_eventually([&] { return t.ended(); }));
}

TEST_F(TransportRig, AnEmptyFileEndsOnceTheClockPassesItsOrigin) {
    at(100);
    auto t = start({});
    EXPECT_EQ(t.length(), 0.0);
    std::this_thread::sleep_for(10ms);
    // The origin is 100 + 960 = 1060, so at 100 nothing has ended.
    EXPECT_FALSE(t.ended());
    at(100 + TRANSPORT_LEAD);
    EXPECT_TRUE(transport_eventually([&] { return t.ended(); }));
}

TEST_F(TransportRig, OffThePlayerTheCursorStillRunsToTheEnd) {
    at(0);
    auto t = start({{EventKind::NoteOn{60, 100}, 0.01, 0}, {EventKind::NoteOff{60}, 0.02, 0}});
    t.set_to_player(false);
    at(TRANSPORT_RATE);
    EXPECT_TRUE(transport_eventually([&] { return t.ended(); }));
    // The cursor reaches the 0.02 s end while nothing goes to the player's channel.
    EXPECT_TRUE(receive(0).empty());
}

TEST_F(TransportRig, ThePlayerGoingEndsTheThread) {
    at(0);
    { Receiver<TimedEvent> gone = std::move(events); }
    // With the receiver dropped just above, the transport ends though the clock never moves toward
    // the 5 s note-off.
    auto t = start({{EventKind::NoteOn{60, 100}, 0.0, 0}, {EventKind::NoteOff{60}, 5.0, 0}});
    EXPECT_TRUE(transport_eventually([&] { return t.ended(); }));
}

TEST_F(TransportRig, TheFollowerReadsWhatThePlayerSoundsNowEvenAfterAJumpPastTheClock) {
    at(TRANSPORT_RATE);
    auto t = start({{EventKind::NoteOn{60, 100}, 5.0, 0}, {EventKind::NoteOff{60}, 9.0, 0}});
    const auto reads = [&](bool on) { return midiout::song_at(t, on); };
    // Time 0 sits at 48960; with the clock at 48000 the song is not yet playing.
    EXPECT_FALSE(reads(true).playing) << "time 0 sounds a lead from now";
    at(TRANSPORT_RATE + TRANSPORT_LEAD);
    EXPECT_TRUE(reads(true).playing);
    EXPECT_DOUBLE_EQ(reads(true).position_s, 0.0);
    EXPECT_FALSE(reads(false).playing) << "MIDI out is off";
    t.seek(5.0);
    EXPECT_FALSE(reads(true).playing) << "a jump is pending";
    // seek_to returns to NO_FRAME once the transport has taken the jump.
    ASSERT_TRUE(transport_eventually([&] { return t.state().seek_to.load() == NO_FRAME; }));
    EXPECT_FALSE(reads(true).playing) << "the lead-in before the target";
    // After the jump time 5.0 sits one more lead on, at 49920; 4800 frames past it is 0.1 s, so
    // position 5.1.
    at(TRANSPORT_RATE + TRANSPORT_LEAD + TRANSPORT_LEAD + 4800);
    ASSERT_TRUE(reads(true).playing);
    EXPECT_DOUBLE_EQ(reads(true).position_s, 5.1);
    t.stop();
    EXPECT_FALSE(reads(true).playing);
}

TEST(StoppedTransport, StandsAtZeroAndIgnoresJumps) {
    // A stopped transport of length 3.0 is neither started nor moved by a jump, and counts as
    // ended.
    auto t = Transport::stopped(std::make_shared<Clock>(), TRANSPORT_RATE, 3.0);
    EXPECT_FALSE(t.started());
    EXPECT_TRUE(t.ended());
    t.seek(2.0);
    EXPECT_EQ(t.position(), 0.0);
}

}  // namespace
}  // namespace tarnvik::player
