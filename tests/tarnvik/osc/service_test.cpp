/*
 * Runs the OSC service against a loopback peer while the player's clock stands at a known frame.
 * It checks how datagrams become player events, commands, queued requests, replies and counters.
 * Notes are stamped at that frame plus a lead and moved later by bundle times, up to a horizon.
 * Pings and limiter reports answer from the OSC port, while picture colours answer from another
 * socket. Further tests cover a port already held, the listener's stop paths, and the router that
 * sends timed MIDI bytes to an out port.
 */
#include "tarnvik/osc/service.hpp"

#include <png.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tarnvik/live/picture_colours.hpp"
#include "tarnvik/osc/listener.hpp"
#include "tarnvik/osc/peer.hpp"
#include "tarnvik/video/palette.hpp"
#include "support/scratch_folder.hpp"
#include "support/stranger_socket.hpp"

namespace tarnvik::osc {
namespace {

using namespace std::chrono_literals;
using player::TimedEvent;
using tarnvik_core::midi::EventKind;
using testing::Bytes;
using testing::Peer;

// Stored as the played frame in SetUp and never advanced, so an undelayed event lands at exactly
// NOW_FRAME + LEAD = 1480.
constexpr std::uint64_t NOW_FRAME = 1000;  // the clock stands still: every datagram's frame is known
// Passed to listen inside PlayerSide and added to every event's frame.
constexpr std::uint64_t LEAD = 480;
// Turns bundle delays into frames: 0.5 s is 24000 frames.
constexpr double RATE = 48000.0;

// A MIDI out port that writes down what reaches it, and when.
struct RecordingPort final : midiout::Port {
    struct Sent {
        std::vector<std::uint8_t> bytes;
        std::chrono::steady_clock::time_point at;
    };
    // Both are held through shared pointers so that a PortLog can still read the record after the
    // port itself has been moved into the service or router.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<Sent>> sent = std::make_shared<std::vector<Sent>>();
    // The lock keeps each entry whole while the test copies the list; the send always reports
    // success.
    bool send_raw(std::span<const std::uint8_t> bytes) override {
        const std::lock_guard lock(*mutex);
        sent->push_back({{bytes.begin(), bytes.end()}, std::chrono::steady_clock::now()});
        return true;
    }
};

// What a RecordingPort received, read from the test's side.
struct PortLog {
    std::shared_ptr<std::mutex> mutex;
    std::shared_ptr<std::vector<RecordingPort::Sent>> sent;
    std::vector<RecordingPort::Sent> copy() const {
        const std::lock_guard lock(*mutex);
        return *sent;
    }
    // Polls every 2 ms and returns what has come either way, so a shortfall shows in the caller's
    // size check rather than as a hang.
    std::vector<RecordingPort::Sent> wait_for(std::size_t count, std::chrono::milliseconds most = 3000ms) const {
        const auto until = std::chrono::steady_clock::now() + most;
        while (copy().size() < count && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
        return copy();
    }
};

// The port goes to the code under test and the log stays with the test; both share one mutex and
// one list.
std::pair<std::unique_ptr<midiout::Port>, PortLog> recording_port() {
    auto port = std::make_unique<RecordingPort>();
    PortLog log{port->mutex, port->sent};
    return {std::move(port), log};
}

class OscServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<player::Clock> clock = std::make_shared<player::Clock>();
    std::shared_ptr<player::Stats> stats = std::make_shared<player::Stats>();
    std::shared_ptr<touch::TouchTable> touch = std::make_shared<touch::TouchTable>();
    player::Receiver<TimedEvent> events;
    player::Receiver<player::Cmd> cmds;
    // The window program's: the video maker's colour of each picture.
    std::shared_ptr<PictureColours> pictures = live::video_picture_colours();
    std::unique_ptr<OscIn> service;
    Peer peer;

    void SetUp() override {
        clock->host = true;
        clock->rate = RATE;
        clock->played.store(NOW_FRAME);
        auto [event_tx, event_rx] = player::channel<TimedEvent>();
        auto [cmd_tx, cmd_rx] = player::channel<player::Cmd>();
        events = std::move(event_rx);
        cmds = std::move(cmd_rx);
        // Port 0 lets the system pick a free port, read back as service->port; the name "Bellowyn"
        // reappears in pong and limiter replies.
        auto started = listen(0, PlayerSide{event_tx, cmd_tx, clock, LEAD, stats, touch}, "Bellowyn", pictures);
        ASSERT_TRUE(started) << started.error();
        service = std::move(*started);
    }

    void send(const Bytes& datagram) { peer.send(datagram, service->port); }
    void send(std::string_view address, const std::vector<Arg>& args) { peer.send(address, args, service->port); }

    // Waits for `count` events (or 2 s) and returns those that came.
    std::vector<TimedEvent> events_within(std::size_t count, std::chrono::milliseconds most = 2000ms) {
        std::vector<TimedEvent> got;
        const auto until = std::chrono::steady_clock::now() + most;
        // Stops as soon as `count` events are in, so asking for one more than expected with a
        // short `most` checks that nothing further arrives.
        while (got.size() < count && std::chrono::steady_clock::now() < until) {
            if (auto e = events.try_recv()) {
                got.push_back(*e);
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        return got;
    }

    // A ping answered proves every datagram sent before it was carried out.
    void settle() {
        // Tests settle before reading counters or queues; a missing pong fails the test at once
        // instead of letting those reads go ahead.
        send("/tq/ping", {});
        ASSERT_TRUE(peer.reply());
    }
};

TEST_F(OscServiceTest, NoteOnIsStampedAtTheDatagramsFrameThroughTheTouchTable) {
    send("/tq/note_on", {60, 100});
    auto plain = events_within(1);
    ASSERT_EQ(plain.size(), 1u);
    // With no channel argument the event carries index 0 and the velocity is unchanged.
    EXPECT_EQ(plain[0], (TimedEvent{NOW_FRAME + LEAD, 0, EventKind::NoteOn{60, 100}}));

    touch::Touch fixed;
    fixed.shape = touch::Shape::Fixed;
    fixed.loudest = 80;
    fixed.all = true;
    touch->fill(fixed);
    const std::uint32_t before = touch->last();
    // The third argument 3 gives channel index 2, and the Fixed touch with loudest 80 replaces
    // velocity 100 with 80.
    send("/tq/note_on", {60, 100, 3});
    auto shaped = events_within(1);
    ASSERT_EQ(shaped.size(), 1u);
    EXPECT_EQ(shaped[0], (TimedEvent{NOW_FRAME + LEAD, 2, EventKind::NoteOn{60, 80}}));
    // A count above bit 16 rises by one, then come the incoming velocity and the result: from a
    // count of 0 this is 1<<16 | 100<<8 | 80 = 91216.
    EXPECT_EQ(touch->last(), (((before >> 16) + 1) << 16 | 100u << 8 | 80u));
    EXPECT_EQ(service->heard->load(), 2u);
}

TEST_F(OscServiceTest, BundleTimesMoveEventsLaterWithinTheHorizon) {
    struct Case {
        double ahead_s;
        double expected_delay_s;
    };
    // Half a second ahead, just inside the horizon, and a second in the past, which is played at
    // once rather than earlier.
    for (const Case c : {Case{0.5, 0.5}, Case{MOST_AHEAD_S - 1.0, MOST_AHEAD_S - 1.0}, Case{-1.0, 0.0}}) {
        SCOPED_TRACE(c.ahead_s);
        const auto tagged = std::chrono::steady_clock::now();
        send(testing::bundle(testing::tag_in(c.ahead_s),
                             {encode("/tq/note_on", std::vector<Arg>{60, 100}), encode("/tq/cc", std::vector<Arg>{64, 127})}));
        auto got = events_within(2);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].frame, got[1].frame);
        // For 0.5 s ahead: 1480 + 0.5 × 48000 = 25480.
        const double expected = static_cast<double>(NOW_FRAME + LEAD) + c.expected_delay_s * RATE;
        // The time the datagram takes to arrive shortens the delay by as much.
        const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - tagged).count();
        // Time spent in transit is subtracted, plus one frame for rounding; a past tag has no
        // delay to shorten, so its frame must be exact.
        const double shortest = c.expected_delay_s > 0.0 ? expected - took_s * RATE - 1.0 : expected;
        EXPECT_LE(static_cast<double>(got[0].frame), expected);
        EXPECT_GE(static_cast<double>(got[0].frame), shortest);
        // CC 64 arrives as a sustain event, sharing its frame with the note.
        EXPECT_EQ(got[1].kind, EventKind(EventKind::Sustain{127}));
    }
}

// A bundle timed past the horizon is refused whole at the door: its messages
// are counted as ignored, and nothing reaches the player.
TEST_F(OscServiceTest, BundlesTimedPastTheHorizonAreRefusedAndCounted) {
    const Bytes note = encode("/tq/note_on", std::vector<Arg>{60, 100});
    const Bytes panic = encode("/tq/all_notes_off", {});
    const Bytes tempo = encode("/tq/tempo", std::vector<Arg>{90});
    struct Case {
        const char* what;
        Bytes datagram;
        std::uint64_t refused;
    };
    // Every message of a refused bundle counts, even all_notes_off and tempo. A far-timed bundle
    // nested in one due now is refused alone, while its sibling note plays.
    const Case cases[] = {
        {"just past the horizon", testing::bundle(testing::tag_in(MOST_AHEAD_S + 1.0), {note, panic, tempo}), 3},
        {"an hour ahead", testing::bundle(testing::tag_in(3500.0), {note, note}), 2},
        {"inside a bundle due now", testing::bundle(1, {note, testing::bundle(testing::tag_in(3500.0), {note})}), 1},
    };
    std::uint64_t ignored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        send(c.datagram);
        // The counter is read after each case, so each case's refusals are checked on their own.
        settle();
        ignored += c.refused;
        EXPECT_EQ(service->ignored->load(), ignored);
    }
    const std::vector<TimedEvent> got = events_within(2, 50ms);
    ASSERT_EQ(got.size(), 1u) << "only the note of the bundle due now";
    EXPECT_EQ(got[0].frame, NOW_FRAME + LEAD);
    // The panic sat in a refused bundle, so no command reaches the player.
    EXPECT_FALSE(cmds.try_recv());
    // Only the one played note counts as heard; the refused messages count as ignored instead.
    EXPECT_EQ(service->heard->load(), 1u);
}

TEST_F(OscServiceTest, PingIsAnsweredFromTheOscPortWithItsArguments) {
    send("/tq/ping", {7, std::string("hello")});
    auto pong = peer.reply();
    ASSERT_TRUE(pong);
    // A pong comes from the listening port itself, unlike picture colour answers.
    EXPECT_EQ(pong->from_port, service->port);
    EXPECT_EQ(pong->message.address, "/tq/pong");
    // The reply starts with 12 and the name given to listen, then echoes the ping's arguments as
    // they were sent.
    EXPECT_EQ(pong->message.args, (std::vector<Arg>{12, std::string("Bellowyn"), 7, std::string("hello")}));
    EXPECT_EQ(service->heard->load(), 0u);
    EXPECT_EQ(service->ignored->load(), 0u);
}

TEST_F(OscServiceTest, RequestsAreQueuedWithTheirAsker) {
    send("/tq/render", {std::string("part.tqevents"), std::string("out.wav"), 3.6f, 44100, -80});
    send("/tq/render", {std::string("a"), std::string("b"), 1, 1000});
    send("/tq/preset", {std::string("Warm"), 20, 1});
    send("/tq/channels", {1, std::string("x"), 2.5f});
    send("/tq/space", {std::string("Hall")});
    send("/tq/make_video", {std::string("song.mid")});
    send("/tq/cancel_video", {});
    settle();
    const platform::udp::Address asker{0x7F000001, peer.port()};

    auto render = service->asks.render.try_recv();
    ASSERT_TRUE(render);
    EXPECT_EQ(render->part, "part.tqevents");
    EXPECT_EQ(render->out, "out.wav");
    // The float id 3.6 is rounded to 4, and the level -80 comes out as -60.
    EXPECT_EQ(render->id, 4);
    EXPECT_EQ(render->rate, 44100.0);
    EXPECT_EQ(render->level, -60.0f);
    EXPECT_EQ(render->reply, asker);
    auto unrated = service->asks.render.try_recv();
    ASSERT_TRUE(unrated);
    EXPECT_EQ(unrated->id, 1);
    // A fourth argument of 1000 leaves the rate unset, and with no fifth argument no level is set.
    EXPECT_FALSE(unrated->rate);
    EXPECT_FALSE(unrated->level);

    auto preset = service->asks.preset.try_recv();
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->name, "Warm");
    // A channel of 20 comes out as 16, and the third argument 1 sets force.
    EXPECT_EQ(preset->channel, 16);
    EXPECT_TRUE(preset->force);
    EXPECT_EQ(preset->from, asker);
    auto channels = service->asks.channels.try_recv();
    ASSERT_TRUE(channels);
    // The string is skipped and 2.5 rounds away from zero to 3.
    EXPECT_EQ(channels->channels, (std::vector<std::int64_t>{1, 3}));
    auto space = service->asks.space.try_recv();
    ASSERT_TRUE(space);
    EXPECT_EQ(space->name, "Hall");
    auto video = service->asks.video.try_recv();
    ASSERT_TRUE(video);
    EXPECT_FALSE(video->cancel);
    EXPECT_EQ(video->args, (std::vector<Arg>{std::string("song.mid")}));
    auto cancel = service->asks.video.try_recv();
    ASSERT_TRUE(cancel);
    EXPECT_TRUE(cancel->cancel);
    EXPECT_EQ(service->heard->load(), 7u);
}

TEST_F(OscServiceTest, WhatCannotBeUsedIsCountedAndNeverQueued) {
    send("/tq/nothing_here", {1});
    send("/tq/note_on", {60});
    // A name that is not UTF-8 is dropped by the decoder, so it never reaches a settings file.
    Bytes bad = encode("/tq/preset", std::vector<Arg>{std::string("ab\xff" "c")});
    send(bad);
    settle();
    // Three bad datagrams bring ignored only to 2, and nothing is queued or played.
    EXPECT_EQ(service->ignored->load(), 2u);
    EXPECT_EQ(service->heard->load(), 0u);
    EXPECT_FALSE(service->asks.preset.try_recv());
    EXPECT_TRUE(events_within(1, 50ms).empty());
}

// The service hands picture colour requests to its picture colours, whose
// answers come from a socket of their own: the vivid colour of a PNG the test
// writes, or the video maker's sentence; arguments after the path are not read.
TEST_F(OscServiceTest, PictureColoursAreAnsweredWithThePicturesColourOrWhyNot) {
    const tarnvik::testing::ScratchFolder scratch("osc-picture");
    const std::filesystem::path& folder = scratch.path();
    const std::filesystem::path picture = folder / "rust.png";
    const std::vector<std::uint8_t> flat = [] {
        std::vector<std::uint8_t> pixels;
        for (int i = 0; i < 16 * 16; ++i) pixels.insert(pixels.end(), {180, 70, 40});
        return pixels;
    }();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 16;
    image.height = 16;
    image.format = PNG_FORMAT_RGB;
    // Writes a 16×16 RGB PNG of one flat colour, (180, 70, 40), through libpng's simplified API.
    ASSERT_NE(png_image_write_to_file(&image, picture.c_str(), 0, flat.data(), 0, nullptr), 0);
    // The expected text comes from the same vivid-colour function the video maker uses, not from a
    // hand-written value.
    const video::text::Rgb vivid = video::palette::vivid(flat);
    const std::string hex = hex_colour_text(Rgb{vivid.r, vivid.g, vivid.b});

    struct Case {
        std::vector<Arg> args;
        std::vector<Arg> answer;
    };
    // Extra arguments after the path change nothing; a missing file and a file that is no picture
    // get different sentences.
    const Case cases[] = {
        {{picture.string()}, {std::string("color"), hex}},
        {{picture.string(), 7, std::string("more")}, {std::string("color"), hex}},
        {{(folder / "gone.png").string()},
         {std::string("failed"), std::string("The background picture gone.png isn't there any more.")}},
        {{(folder / "notes.txt").string()},
         {std::string("failed"),
          std::string("The background picture notes.txt couldn't be read. Choose a JPEG or PNG photo.")}},
    };
    for (const Case& c : cases) {
        send("/tq/picture_color", c.args);
        auto answer = peer.reply();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->message.address, "/tq/picture_color");
        EXPECT_EQ(answer->message.args, c.answer);
        EXPECT_NE(answer->from_port, service->port);
    }
    // Every picture request counts as heard, failed ones included: four.
    EXPECT_EQ(service->heard->load(), std::size(cases));
}

// Only the user's own programs play and ask: a datagram from another user's
// socket is dropped unread and counted, and nothing goes back to it.
TEST_F(OscServiceTest, DatagramsFromAnotherUsersSocketAreDroppedUnansweredAndCounted) {
    send("/tq/ping", {});
    ASSERT_TRUE(peer.reply());
    send("/tq/note_on", {60, 100});
    EXPECT_EQ(events_within(1).size(), 1u);
    EXPECT_EQ(service->refused->load(), 0u);

    auto stranger = tarnvik::testing::StrangerSocket::open();
    // Opening a socket as another user can fail on this machine; the test then skips rather than
    // fails.
    if (!stranger) GTEST_SKIP() << stranger.error();
    const std::vector<Bytes> datagrams{encode("/tq/ping", {}), encode("/tq/note_on", std::vector<Arg>{60, 100}),
                                       encode("/tq/render", std::vector<Arg>{std::string("/x.tqevents"),
                                                                             std::string("/y.wav")}),
                                       encode("/tq/limiting", std::vector<Arg>{1})};
    // Each datagram waits 300 ms for any answer, and none may come, not even a pong.
    for (const Bytes& datagram : datagrams) EXPECT_FALSE(stranger->send_and_listen(datagram, service->port, 300));
    settle();
    EXPECT_EQ(service->refused->load(), datagrams.size());
    EXPECT_TRUE(events_within(1, 100ms).empty());
    EXPECT_FALSE(service->asks.render.try_recv());
    // The stranger's /tq/limiting did not make it the limiter's report target.
    EXPECT_FALSE(service->report->to);
    EXPECT_EQ(service->heard->load(), 1u);
}

TEST_F(OscServiceTest, AllNotesOffPanicsThePlayer) {
    send("/tq/all_notes_off", {});
    settle();
    auto cmd = cmds.try_recv();
    ASSERT_TRUE(cmd);
    // The panic reaches the player as a single Panic command, with nothing after it.
    EXPECT_TRUE(std::holds_alternative<player::Cmd::Panic>(cmd->value));
    EXPECT_FALSE(cmds.try_recv());
}

TEST_F(OscServiceTest, LimiterReportsRunWhileLimitingAndCloseWithOneZero) {
    // Asks for limiter reports; settling makes sure the request is handled before any level is
    // raised.
    send("/tq/limiting", {1});
    settle();
    stats->limiting_db_osc.raise(0.04f);
    // 0.04 dB rounds to 0.0, which is not reported.
    EXPECT_FALSE(peer.reply(350ms)) << "below a tenth of a decibel nothing is sent";

    stats->limiting_db_osc.raise(2.26f);
    auto report = peer.reply(1000ms);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->from_port, service->port);
    EXPECT_EQ(report->message.address, "/tq/limiting_db");
    // 2.26 is sent rounded to one decimal, 2.3, with the service name.
    EXPECT_EQ(report->message.args, (std::vector<Arg>{2.3f, std::string("Bellowyn")}));
    // Once limiting stops, one closing report of 0.0 follows, and then silence.
    auto closing = peer.reply(1000ms);
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->message.args, (std::vector<Arg>{0.0f, std::string("Bellowyn")}));
    EXPECT_FALSE(peer.reply(350ms));

    // With reports turned off, even 5 dB sends nothing.
    send("/tq/limiting", {0});
    settle();
    stats->limiting_db_osc.raise(5.0f);
    EXPECT_FALSE(peer.reply(350ms));
}

TEST(OscReport, RoundsToOneDecimalHalvesAwayFromZero) {
    EXPECT_EQ(report_db(2.26f), 2.3f);
    EXPECT_EQ(report_db(0.04f), 0.0f);
    // Halves go away from zero: 0.05 becomes 0.1, while 0.04 drops to 0.0.
    EXPECT_EQ(report_db(0.05f), 0.1f);
}

TEST(OscListen, AHeldPortIsNamedAsInUse) {
    auto holder = platform::udp::Socket::bind_loopback(0);
    ASSERT_TRUE(holder);
    const std::uint16_t port = *holder->local_port();
    auto [events, unused_events] = player::channel<TimedEvent>();
    auto [cmds, unused_cmds] = player::channel<player::Cmd>();
    auto clock = std::make_shared<player::Clock>();
    auto refused = listen(port, PlayerSide{events, cmds, clock, 0, std::make_shared<player::Stats>(),
                                           std::make_shared<touch::TouchTable>()},
                          "Bellowyn", nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "port " + std::to_string(port) + " is in use by another program");
}

// The listener's ways out: the stop flag with any datagram (which is not
// decoded), the flag alone when the wake-up datagram is lost, and the flag
// with its wait breaker rung, which ends a wait that has no time-out.
TEST(OscListener, TheStopFlagEndsTheThreadWithOrWithoutADatagram) {
    const struct {
        bool datagram;
        bool breaker;
    } cases[] = {{true, false}, {false, false}, {false, true}};
    for (const auto [datagram, with_breaker] : cases) {
        SCOPED_TRACE(::testing::Message() << "datagram " << datagram << ", breaker " << with_breaker);
        auto [events_tx, events_rx] = player::channel<TimedEvent>();
        auto [cmds_tx, cmds_rx] = player::channel<player::Cmd>();
        auto clock = std::make_shared<player::Clock>();
        clock->host = true;
        auto [asks_tx, asks_rx] = ask_channels();
        auto socket = platform::udp::Socket::bind_loopback(0);
        ASSERT_TRUE(socket);
        const std::uint16_t port = *socket->local_port();
        auto ignored = std::make_shared<std::atomic<std::uint64_t>>(0);
        // Built by hand rather than through listen, so the test can reach the stop flag and attach
        // a breaker before the thread runs.
        Listener listener{PlayerSide{events_tx, cmds_tx, clock, 0, std::make_shared<player::Stats>(),
                                     std::make_shared<touch::TouchTable>()},
                          std::move(asks_tx), std::make_shared<std::atomic<bool>>(false), std::move(*socket),
                          std::make_shared<LiveOut>(ignored), std::make_shared<std::atomic<std::uint64_t>>(0), ignored,
                          "Bellowyn", std::make_shared<ReportTarget>(), {}};
        std::shared_ptr<platform::udp::WaitBreaker> breaker;
        if (with_breaker) {
            auto made = platform::udp::WaitBreaker::make();
            ASSERT_TRUE(made);
            breaker = std::make_shared<platform::udp::WaitBreaker>(std::move(*made));
            listener.breaker = breaker;
        }
        auto stop = listener.stop;
        std::thread thread([&] { listener.run(); });
        // Gives the thread time to enter its wait before the flag is set.
        std::this_thread::sleep_for(20ms);
        stop->store(true);
        if (breaker) breaker->ring();
        // Sent after the flag, so the listener must see the flag first and leave the datagram
        // undecoded.
        if (datagram) Peer{}.send("/tq/note_on", {60, 100}, port);
        thread.join();  // a hang here is the fault
        EXPECT_FALSE(events_rx.try_recv());
        EXPECT_EQ(listener.heard->load(), 0u);
    }
}

TEST_F(OscServiceTest, RoutedNotesLeaveOnTimeAndAllNotesOffGoesToThePort) {
    auto [port, log] = recording_port();
    service->route(std::move(port));
    const auto sent_at = std::chrono::steady_clock::now();
    // Channel argument 2 becomes status 0x91, a note-on on the second MIDI channel, due two
    // seconds ahead.
    send(testing::bundle(testing::tag_in(2.0), {encode("/tq/note_on", std::vector<Arg>{60, 100, 2})}));
    // Sent after the bundle, yet it goes out first because it is not timed.
    send("/tq/all_notes_off", {});
    auto got = log.wait_for(17, 4000ms);
    ASSERT_EQ(got.size(), 17u);
    for (int c = 0; c < 16; ++c) {
        // Control change 123 (0x7B), all notes off, goes to each of the 16 channels before the
        // note.
        EXPECT_EQ(got[c].bytes, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(0xB0 + c), 0x7B, 0x00}));
    }
    EXPECT_EQ(got[16].bytes, (std::vector<std::uint8_t>{0x91, 60, 100}));
    const double late_s = std::chrono::duration<double>(got[16].at - sent_at).count();
    // The routed note leaves close to its tag: no earlier than 1.95 s and before 2.2 s.
    EXPECT_GE(late_s, 1.95);
    EXPECT_LT(late_s, 2.2);
    // While routing is on, notes bypass the player's event queue, and the panic is not sent as a
    // player command.
    EXPECT_TRUE(events_within(1, 50ms).empty());
    EXPECT_FALSE(cmds.try_recv());
}

TEST(OscRouter, EqualDueTimesKeepArrivalOrderAndRoutingOffSilencesThePort) {
    auto ignored = std::make_shared<std::atomic<std::uint64_t>>(0);
    LiveOut out(ignored);
    auto [port, log] = recording_port();
    out.route(std::move(port));
    EXPECT_TRUE(out.on());
    const auto due = std::chrono::steady_clock::now() + 50ms;
    out.send(due, {0x90, 62, 1});
    out.send(due, {0x90, 60, 2});
    // An hour ahead, so it is still pending when routing stops.
    out.send(std::chrono::steady_clock::now() + std::chrono::hours(1), {0x90, 64, 3});
    auto due_ones = log.wait_for(2);
    ASSERT_EQ(due_ones.size(), 2u);
    EXPECT_EQ(due_ones[0].bytes, (std::vector<std::uint8_t>{0x90, 62, 1}));
    EXPECT_EQ(due_ones[1].bytes, (std::vector<std::uint8_t>{0x90, 60, 2}));

    // Turning routing off drops the pending note and sends the closing messages; the log can be
    // read right away.
    out.route(nullptr);  // returns once the router has ended
    EXPECT_FALSE(out.on());
    auto all = log.copy();
    ASSERT_EQ(all.size(), 2u + 32u) << "the pending note is dropped, the closing messages sent";
    for (int c = 0; c < 16; ++c) {
        const auto status = static_cast<std::uint8_t>(0xB0 + c);
        // For each channel, sustain off (control 64, 0x40) comes first, then all notes off (0x7B).
        EXPECT_EQ(all[2 + 2 * c].bytes, (std::vector<std::uint8_t>{status, 0x40, 0x00}));
        EXPECT_EQ(all[3 + 2 * c].bytes, (std::vector<std::uint8_t>{status, 0x7B, 0x00}));
    }
    out.send(due, {0x90, 1, 1});  // no router: dropped without a word
    EXPECT_EQ(log.copy().size(), 34u);
}

TEST(OscRouter, HoldsAtMostItsCapAndCountsTheRestAsIgnored) {
    auto ignored = std::make_shared<std::atomic<std::uint64_t>>(0);
    LiveOut out(ignored);
    auto [port, log] = recording_port();
    out.route(std::move(port));
    const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
    // All are due an hour ahead, so none leaves; the three beyond MAX_PENDING are counted as
    // ignored.
    for (std::size_t i = 0; i < MAX_PENDING + 3; ++i) out.send(later, {0x90, 60, 100});
    // The count can trail the sends, so this polls for up to 2 s.
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (ignored->load() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ignored->load(), 3u);
    out.route(nullptr);
    // The held notes are dropped at route(nullptr); only the 32 closing messages reach the port.
    EXPECT_EQ(log.copy().size(), 32u);
}

}  // namespace
}  // namespace tarnvik::osc
