// The MIDI-out follower keeping the JACK test peer in step with a file
// transport on a silent player: what it sends, and what a jump does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "services/jack_peer.hpp"
#include "tarnvik/midiout/transport_source.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik_core/stream/fake_engine.hpp"

namespace tarnvik::midiout {
namespace {

using namespace std::chrono_literals;
using tarnvik::testing::JackPeer;
using tarnvik_core::midi::EventKind;
using Bytes = std::vector<std::uint8_t>;

TEST(FollowerOnJack, PlaysTheFileAndAJumpSilencesThenResumesInTune) {
    if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
    JackPeer peer("midi", "Peer_Synth");
    auto [engine, state] = tarnvik_core::stream::testing::fake(0.0f);
    state->record = false;
    auto player = player::Player::start(std::move(engine), 0.02, player::OutputMode::Silent, 0);
    ASSERT_TRUE(player) << player.error();
    player::Player& p = **player;
    const std::vector<tarnvik_core::midi::Event> events = {
        {EventKind::Control{11, 70}, 0.0, 0}, {EventKind::Bend{-4096}, 0.0, 0}, {EventKind::NoteOn{60, 100}, 0.1, 0},
        {EventKind::NoteOn{62, 100}, 0.2, 0}, {EventKind::NoteOff{60}, 2.0, 0},  {EventKind::NoteOn{72, 100}, 3.1, 0},
        {EventKind::NoteOff{72}, 3.2, 0},     {EventKind::NoteOff{62}, 3.5, 0},
    };
    auto port = connect("peer_synth");  // first: opening a JACK client takes a while
    ASSERT_TRUE(port) << port.error();
    auto transport = player::Transport::start({p.cmd, p.events, events, p.clock->rate, p.clock, p.touch, p.lead});
    transport.set_to_player(false);  // the file goes to the MIDI port only
    auto on = std::make_shared<std::atomic<bool>>(true);
    {
        auto sender = Sender::start(std::make_unique<PortSink>(std::move(port->first)), Song::from_events(events),
                                    following(transport, on));
        // Following starts 60 ms into the file: the controllers as they stand, then the notes.
        auto got = peer.first_lines("got", 4, 3000ms);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0].bytes, (Bytes{0xB0, 11, 70}));
        EXPECT_EQ(got[1].bytes, (Bytes{0xE0, 0, 32}));
        EXPECT_EQ(got[2].bytes, (Bytes{0x90, 60, 100}));
        EXPECT_EQ(got[3].bytes, (Bytes{0x90, 62, 100}));
        transport.seek(3.0);
        got = peer.first_lines("got", 11, 3000ms);
        ASSERT_EQ(got.size(), 11u);
        const std::vector<Bytes> after = {
            {0x80, 60, 0}, {0x80, 62, 0}, {0xB0, 11, 127}, {0xE0, 0, 64},  // silence: nothing hangs, nothing detuned
            {0xB0, 11, 70}, {0xE0, 0, 32},                                   // back as the song stands at 3 s
            {0x90, 72, 100}};
        for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(got[4 + i].bytes, after[i]) << i;
        // On the wall clock, which paces the transport; less two periods of 128 frames.
        EXPECT_GE(got[8].usec - got[7].usec, 60'000u - 5'333u) << "watched for 60 ms before resuming";
        EXPECT_NEAR(static_cast<double>(got[10].usec - got[8].usec), 100'000.0 - 60'000.0, 20'000.0);
        got = peer.first_lines("got", 12, 2000ms);
        ASSERT_EQ(got.size(), 12u);
        EXPECT_EQ(got[11].bytes, (Bytes{0x80, 72, 0}));
        transport.stop();
        got = peer.first_lines("got", 14, 2000ms);
        ASSERT_EQ(got.size(), 14u);
        EXPECT_EQ(got[12].bytes, (Bytes{0xB0, 11, 127})) << "the stop puts the controllers back";
        EXPECT_EQ(got[13].bytes, (Bytes{0xE0, 0, 64}));
    }
}

}  // namespace
}  // namespace tarnvik::midiout
