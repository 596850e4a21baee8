// The live state's MIDI file on the test services: followed on a JACK MIDI
// port in step with the player, through a jump, a stop and the port leaving
// and returning; and heard through the sound server at the file's times.
// Without a file, what comes in by OSC plays on the port instead.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "services/jack_peer.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/osc/peer.hpp"

namespace tarnvik::live {
namespace {

using namespace std::chrono_literals;
using tarnvik::testing::JackPeer;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;
using Bytes = std::vector<std::uint8_t>;

class LiveFileOnServices : public testing::LiveHarness {
protected:
    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        LiveHarness::SetUp();
    }
};

// Key 40 + n at n × 0.25 s for 12 s, each held 0.2 s.
std::vector<Event> scale() {
    std::vector<Event> events;
    for (int n = 0; n < 48; ++n) {
        const auto key = static_cast<std::uint8_t>(40 + n);
        events.push_back({EventKind::NoteOn{key, 100}, n * 0.25, 0});
        events.push_back({EventKind::NoteOff{key}, n * 0.25 + 0.2, 0});
    }
    return events;
}

std::vector<JackPeer::Timed> note_ons(const std::vector<JackPeer::Timed>& got) {
    std::vector<JackPeer::Timed> out;
    for (const auto& t : got)
        if ((t.bytes[0] & 0xF0) == 0x90) out.push_back(t);
    return out;
}

TEST_F(LiveFileOnServices, MidiOutFollowsTheFileThroughAJumpAStopAndAPortThatLeaves) {
    std::optional<JackPeer> peer;
    peer.emplace("midi", "Live_Synth");
    ASSERT_TRUE(start());
    app->midi_out().set_port("live_synth:IN");  // another case counts
    app->file().load_file(write_song("scale.mid", scale()), true);
    app->midi_out().set_midi_out(true);
    ASSERT_TRUE(app->view().ports.midi_out_on) << app->status();

    // In step: the scale's keys in turn, a quarter of a second apart on the
    // wall clock (over the whole run, as the dummy driver's cycles jitter under load).
    auto got = note_ons(peer->wait_lines("got", 10, 5000ms));
    ASSERT_GE(got.size(), 4u);
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].bytes[1], got[i - 1].bytes[1] + 1);
    const auto steps = static_cast<double>(got.size() - 1);
    EXPECT_NEAR(static_cast<double>(got.back().usec - got.front().usec), steps * 250'000.0, 20'000.0);

    // 5 s on: everything held is released, then the scale goes on 20 keys higher.
    const std::size_t before_jump = peer->lines("got").size();
    const auto last_key = note_ons(peer->lines("got")).back().bytes[1];
    app->run_action(act::Jump{.seconds = 5});
    auto later = [&] {
        const auto all = peer->lines("got");
        return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(before_jump), all.end(),
                           [&](const JackPeer::Timed& t) { return (t.bytes[0] & 0xF0) == 0x90 && t.bytes[1] >= last_key + 19; });
    };
    ASSERT_TRUE(tick_until(later));
    const auto after_jump = peer->lines("got");
    for (std::size_t i = before_jump; i < after_jump.size(); ++i) {
        if ((after_jump[i].bytes[0] & 0xF0) != 0x90) continue;
        EXPECT_GE(after_jump[i].bytes[1], last_key + 19) << "a note from before the jump target";
    }

    // Stop: the port falls silent with nothing held.
    app->run_action(act::PlayStop{});
    tick_until([] { return false; }, 300ms);
    const auto stopped = peer->lines("got");
    std::vector<int> held(128, 0);
    for (const auto& t : stopped) {
        if ((t.bytes[0] & 0xF0) == 0x90) held[t.bytes[1]] = 1;
        if ((t.bytes[0] & 0xF0) == 0x80) held[t.bytes[1]] = 0;
    }
    EXPECT_EQ(std::count(held.begin(), held.end(), 1), 0);
    tick_until([] { return false; }, 300ms);
    EXPECT_EQ(peer->lines("got").size(), stopped.size());

    // Playing again on the port; then the port leaves and comes back.
    app->midi_out().set_midi_out(true);
    app->run_action(act::PlayStop{});
    ASSERT_TRUE(app->view().ports.midi_out_on);
    peer.reset();
    ASSERT_TRUE(tick_until([&] { return app->midi_out().lost(); }, 2500ms));
    EXPECT_EQ(app->status(),
              "The MIDI out port “live_synth:IN” is disconnected. Bellowyn sends to it again as soon as it's back.");
    peer.emplace("midi", "Live_Synth");
    ASSERT_TRUE(tick_until([&] { return !app->midi_out().lost(); }, 2500ms));
    EXPECT_EQ(app->status(), "MIDI out: sending to Live_Synth:in again.");
    EXPECT_FALSE(note_ons(peer->wait_lines("got", 2, 3000ms)).empty()) << "the file plays on the returned port";
}

TEST_F(LiveFileOnServices, AnOscNoteComesOutOfTheMidiOutPortUntilMidiOutGoesOff) {
    JackPeer peer("midi", "Live_Osc");
    LiveArgs options = args();
    options.osc_in = testing::free_udp_port();
    ASSERT_TRUE(start(options));
    app->midi_out().set_port("live_osc");
    app->midi_out().set_midi_out(true);
    ASSERT_TRUE(app->view().ports.midi_out_on) << app->status();

    osc::testing::Peer sender;
    sender.send("/tq/note_on", {60, 100}, options.osc_in);
    const auto got = peer.first_lines("got", 1, 3000ms);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, (Bytes{0x90, 60, 100}));

    // Off: the port is silenced on all sixteen channels, and later notes stay with the engine.
    app->midi_out().set_midi_out(false);
    const auto closing = peer.first_lines("got", 33, 3000ms);
    ASSERT_EQ(closing.size(), 33u);
    EXPECT_EQ(closing[1].bytes, (Bytes{0xB0, 0x40, 0x00}));
    EXPECT_EQ(closing[32].bytes, (Bytes{0xBF, 0x7B, 0x00}));
    sender.send("/tq/note_on", {62, 100}, options.osc_in);
    EXPECT_EQ(peer.wait_lines("got", 34, 300ms).size(), 33u);
}

// The start of each sound after at least 0.15 s of silence, in seconds.
std::vector<double> onsets(const std::vector<float>& mono, double rate) {
    std::vector<double> out;
    std::size_t quiet = 0;
    const auto gap = static_cast<std::size_t>(0.15 * rate);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        if (std::abs(mono[i]) > 0.003f) {
            if (quiet >= gap) out.push_back(static_cast<double>(i) / rate);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return out;
}

TEST_F(LiveFileOnServices, ThePlayedFileIsHeardAtItsTimes) {
    const auto tap = scratch / "tap.wav";
    set_environment("TARNVIK_TAP_WAV", tap.string());
    LiveArgs options = args();
    options.silent = false;
    // A render-ahead that a loaded machine's scheduling cannot outrun, so
    // every event is stamped before its frame comes.
    options.delay = 0.1;
    ASSERT_TRUE(start(std::move(options)));
    std::this_thread::sleep_for(300ms);  // silence before the file
    app->file().load_file(write_song("two.mid", {{EventKind::NoteOn{60, 110}, 0.2, 0},
                                          {EventKind::NoteOff{60}, 0.3, 0},
                                          {EventKind::NoteOn{60, 110}, 1.2, 0},
                                          {EventKind::NoteOff{60}, 1.3, 0}}),
                   true);
    std::this_thread::sleep_for(2200ms);
    app.reset();  // the tap file is finished when the player goes

    SF_INFO info{};
    SNDFILE* file = sf_open(tap.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    std::vector<float> left;
    for (std::size_t i = 0; i < samples.size(); i += static_cast<std::size_t>(info.channels)) left.push_back(samples[i]);
    const auto heard = onsets(left, info.samplerate);
    ASSERT_EQ(heard.size(), 2u) << "the same key twice, a second apart";
    EXPECT_NEAR(heard[1] - heard[0], 1.0, 0.005);
}

}  // namespace
}  // namespace tarnvik::live
