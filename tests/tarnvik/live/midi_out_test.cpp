// MIDI out in the live state on a fake sequencer: the port list, the switch,
// a file followed on the port, a port that goes away and comes back, and the
// OSC service's notes following MIDI out to the port and back to the engine.
#include "tarnvik/live/midi_out.hpp"
#include "tarnvik/live/file_side.hpp"

#include <gtest/gtest.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/osc/peer.hpp"
#include "tarnvik/platform/fake_sequencer.hpp"
#include "tarnvik/player/player.hpp"

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;

constexpr int SYNTH = 20;  // the fake synth's client number; its port is 0

class MidiOutLive : public testing::LiveHarness {
protected:
    void SetUp() override {
        LiveHarness::SetUp();
        fakes = std::make_shared<testing::FakeBuilds>();
        fake.world->add(14, 0, "Midi Through", "Port-0", true, true);
        fake.world->add(SYNTH, 0, "Synth Box", "In", false, true);
    }

    // Notes every 50 ms for 10 s.
    fs::path notes() const {
        std::vector<Event> events;
        for (int i = 0; i < 200; ++i) {
            events.push_back({EventKind::NoteOn{60, 100}, i * 0.05, 0});
            events.push_back({EventKind::NoteOff{60}, i * 0.05 + 0.04, 0});
        }
        return write_song("notes.mid", events);
    }
    fs::path pedals_only() const {
        return write_song("pedals.mid", {{EventKind::Sustain{127}, 0.0, 0}, {EventKind::Sustain{0}, 1.0, 0}});
    }
    std::size_t sent_to_synth() { return fake.world->written_to(SYNTH, 0).size(); }
    MidiOutSide& midi_out() { return app->midi_out(); }
    const FilePlay& loaded() { return *app->file().loaded(); }
    void load(const fs::path& song, bool play) { app->midi_out().open_file(song, play); }
    void run(const Action& action) { app->run_action(action); }
    bool muted() const { return app->output().player().stats->muted.load(); }
    // The open list as the window sees it now; none when another box or none is open.
    const dialog::List* list() const {
        seen = app->view();
        return std::get_if<dialog::List>(&seen.box);
    }
    mutable LiveView seen;

    platform::midi::testing::UseFakeSequencer fake;
};

TEST_F(MidiOutLive, TheButtonOpensTheListOnlyWhenThePortIsNotThere) {
    ASSERT_TRUE(start());
    load(notes(), false);

    // No name yet: the list, without a word about a missing port.
    run(act::MidiOut{});
    ASSERT_NE(list(), nullptr);
    EXPECT_EQ(list()->kind, ListKind::MidiOutputs);
    EXPECT_EQ(list()->title, "MIDI out\nChoose the port that plays the notes while Bellowyn is silent.");
    EXPECT_EQ(list()->selected, 0u);
    EXPECT_EQ(app->status(), "Opened notes.mid. Click Play (or press Space) to hear it.");

    app->close_dialog();
    midi_out().set_port("Gone");
    run(act::MidiOut{});
    EXPECT_NE(list(), nullptr);
    EXPECT_EQ(app->status(), "The MIDI port “Gone” isn't connected. Choose another.");

    // Part of a name in another case is that port.
    app->close_dialog();
    midi_out().set_port("synth box");
    EXPECT_TRUE(midi_out().midi_out_connected());
    run(act::ChooseMidiOut{});
    EXPECT_EQ(list()->selected, 1u);
    app->close_dialog();
    run(act::MidiOut{});
    EXPECT_EQ(list(), nullptr);
    EXPECT_TRUE(app->view().ports.midi_out_on);
    EXPECT_EQ(loaded().midi_out->port, "Synth Box:In");
}

TEST_F(MidiOutLive, TheListSelectsTheExactNameAndSaysWhenThereIsNoPort) {
    fake.world->add(30, 0, "synth box", "in", false, true);
    ASSERT_TRUE(start());
    midi_out().set_port("SYNTH BOX:IN");
    run(act::ChooseMidiOut{});
    ASSERT_NE(list(), nullptr);
    EXPECT_EQ(list()->rows[list()->selected].key, "Synth Box:In");

    app->close_dialog();
    fake.world->remove(14, 0);
    fake.world->remove(SYNTH, 0);
    fake.world->remove(30, 0);
    run(act::ChooseMidiOut{});
    EXPECT_EQ(list(), nullptr);
    EXPECT_EQ(app->status(),
              "No MIDI port to send to on this PC. Connect an instrument or install a virtual MIDI port, then try again.");
}

TEST_F(MidiOutLive, ChoosingAPortRemembersItAndSwitchesOnForAFile) {
    ASSERT_TRUE(start());
    midi_out().choose_midi_out_row("Synth Box:In");
    EXPECT_EQ(app->view().ports.midi_out, "Synth Box:In");
    EXPECT_NE(read_settings().find("\"midi_out\": \"Synth Box:In\""), std::string::npos);
    EXPECT_FALSE(app->view().ports.midi_out_on);
    EXPECT_EQ(app->status(),
              "MIDI out will send to “Synth Box:In”. Open a MIDI file, then MIDI out sends its notes there.");

    // Nothing to send to: it explains and stays off.
    run(act::MidiOut{});
    EXPECT_FALSE(app->view().ports.midi_out_on);
    EXPECT_EQ(app->status(), "MIDI out sends a file's notes, or what comes in by OSC, to the MIDI port. Open a MIDI "
                                "file first, or let Bellowyn listen for OSC.");
    put_status("");
    midi_out().set_midi_out(false);  // off already: nothing
    EXPECT_EQ(app->status(), "");

    load(notes(), false);
    midi_out().choose_midi_out_row("Synth Box:In");
    EXPECT_TRUE(app->view().ports.midi_out_on);
    EXPECT_TRUE(muted());
    EXPECT_EQ(app->status(), "MIDI out: Play plays the file on Synth Box:In. Bellowyn is silent meanwhile; a slot, "
                                "or MIDI out again, brings it back.");
}

TEST_F(MidiOutLive, AFileWithoutNotesSwitchesNothingAndAListChoiceThatCannotReopenTurnsMidiOutOff) {
    ASSERT_TRUE(start());
    midi_out().set_port("Synth Box");
    load(pedals_only(), false);
    const std::string before = app->status();
    run(act::MidiOut{});
    EXPECT_FALSE(app->view().ports.midi_out_on);
    EXPECT_FALSE(muted());
    EXPECT_EQ(app->status(), before);
    // Opening the port again has nothing to send for this file.
    const auto reopened = midi_out().reopen_midi_out();
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error(), "the file has no notes to send");

    // On for a file with notes, a list choice whose port cannot be opened turns MIDI out off.
    load(notes(), false);
    run(act::MidiOut{});
    ASSERT_TRUE(app->view().ports.midi_out_on) << app->status();
    fake.world->remove(SYNTH, 0);
    ::testing::internal::CaptureStderr();
    midi_out().choose_midi_out_row("Synth Box:In");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(app->view().ports.midi_out_on);
    EXPECT_FALSE(muted());
    EXPECT_EQ(app->status(), "MIDI out can't open “Synth Box:In”: it may be in use by another program.");
    EXPECT_TRUE(err.starts_with("MIDI out Synth Box:In: ")) << err;
}

TEST_F(MidiOutLive, ThePlayingFileGoesToThePortAndStopSilencesIt) {
    ASSERT_TRUE(start());
    midi_out().set_port("Synth");
    load(notes(), true);
    run(act::MidiOut{});
    EXPECT_EQ(app->status(), "MIDI out: the file plays on Synth Box:In. Bellowyn is silent meanwhile; a slot, or "
                                "MIDI out again, brings it back.");
    EXPECT_FALSE(loaded().transport.state().to_player.load());
    ASSERT_TRUE(tick_until([&] { return sent_to_synth() >= 6; }));
    EXPECT_TRUE(app->midi().thru_on()) << "thru follows MIDI out";

    // Stop: MIDI out goes off, the engine may sound again, and the port falls quiet with its notes released.
    run(act::PlayStop{});
    EXPECT_FALSE(app->view().ports.midi_out_on);
    EXPECT_FALSE(muted());
    EXPECT_TRUE(loaded().transport.state().to_player.load());
    tick_until([] { return false; }, 300ms);
    EXPECT_FALSE(app->midi().thru_on());
    const auto sent = fake.world->written_to(SYNTH, 0);
    // The key's last message releases it.
    const auto last_note = std::ranges::find_if(sent.rbegin(), sent.rend(), [](const auto& m) {
        return (m[0] & 0xE0) == 0x80;
    });
    ASSERT_NE(last_note, sent.rend());
    EXPECT_EQ((*last_note)[0], 0x80);
    tick_until([] { return false; }, 200ms);
    EXPECT_EQ(sent_to_synth(), sent.size());

    // On while stopped, then Play: the file plays on the port again, from its new transport.
    run(act::MidiOut{});
    EXPECT_TRUE(app->status().starts_with("MIDI out: Play plays the file on Synth Box:In.")) << app->status();
    run(act::PlayStop{});
    EXPECT_TRUE(app->view().ports.midi_out_on);
    EXPECT_TRUE(app->view().file->playing);
    EXPECT_TRUE(tick_until([&] { return sent_to_synth() >= sent.size() + 6; }));
}

TEST_F(MidiOutLive, AllNotesShapesWhatThePortPlays) {
    ASSERT_TRUE(start());
    touch::Touch even;
    even.softest = 50;
    even.loudest = 50;
    even.all = true;
    app->output().player().touch->fill(even);
    midi_out().set_port("Synth Box");
    load(notes(), true);
    run(act::MidiOut{});
    ASSERT_TRUE(tick_until([&] { return sent_to_synth() >= 4; }));
    for (const auto& m : fake.world->written_to(SYNTH, 0)) {
        if ((m[0] & 0xF0) == 0x90) {
            EXPECT_EQ(m[2], 50) << "the file's velocity is 100";
        }
    }
}

TEST_F(MidiOutLive, APortThatGoesAndComesBackIsToldAndReopened) {
    ASSERT_TRUE(start());
    midi_out().set_port("Synth Box:In");
    load(notes(), true);
    run(act::MidiOut{});
    ASSERT_TRUE(app->view().ports.midi_out_on);

    fake.world->remove(SYNTH, 0);
    pump(1100ms);
    EXPECT_TRUE(midi_out().lost());
    EXPECT_EQ(app->status(),
              "The MIDI out port “Synth Box:In” is disconnected. Bellowyn sends to it again as soon as it's back.");

    fake.world->add(SYNTH, 0, "Synth Box", "In", false, true);
    pump(1100ms);
    EXPECT_FALSE(midi_out().lost());
    EXPECT_EQ(app->status(), "MIDI out: sending to Synth Box:In again.");
    const std::size_t before = sent_to_synth();
    EXPECT_TRUE(tick_until([&] { return sent_to_synth() > before + 4; }));

    // Off: the lost mark is forgotten at the next tick.
    fake.world->remove(SYNTH, 0);
    pump(1100ms);
    ASSERT_TRUE(midi_out().lost());
    run(act::MidiOut{});
    app->tick();
    EXPECT_FALSE(midi_out().lost());
}

TEST_F(MidiOutLive, ThePortNamedAtStartByPartOfItsNameIsConnected) {
    LiveArgs options = args();
    options.midi_out = "synth";
    ASSERT_TRUE(start(options));
    EXPECT_EQ(app->view().ports.midi_out, "Synth Box:In");
    EXPECT_EQ(app->status(), "");

    app.reset();
    options.midi_out = "Keyboard";
    ASSERT_TRUE(start(options));
    EXPECT_EQ(app->view().ports.midi_out, "Keyboard");
    EXPECT_EQ(app->status(), "The MIDI port “Keyboard” isn't connected. Choose another.");
}

// The same, with the OSC service listening: what comes in by OSC follows MIDI out.
class MidiOutWithOsc : public MidiOutLive {
protected:
    std::expected<void, std::string> start_listening() {
        LiveArgs options = args();
        options.osc_in = testing::free_udp_port();
        return start(options);
    }
    void play_note(std::uint8_t key) const {
        peer.send("/tq/note_on", {key, 100}, app->view().top.osc_port);
    }
    bool synth_got(const std::vector<std::uint8_t>& bytes) {
        const auto sent = fake.world->written_to(SYNTH, 0);
        return std::ranges::find(sent, bytes) != sent.end();
    }
    // The router's closing messages: sustain off, then all notes off, on each channel.
    static bool ends_with_closing(const std::vector<std::vector<std::uint8_t>>& sent) {
        if (sent.size() < 32) return false;
        for (std::size_t c = 0; c < 16; ++c) {
            const auto status = static_cast<std::uint8_t>(0xB0 | c);
            if (sent[sent.size() - 32 + 2 * c] != std::vector<std::uint8_t>{status, 0x40, 0x00}) return false;
            if (sent[sent.size() - 31 + 2 * c] != std::vector<std::uint8_t>{status, 0x7B, 0x00}) return false;
        }
        return true;
    }

    osc::testing::Peer peer;
};

TEST_F(MidiOutWithOsc, WithoutAFileOscNotesPlayOnThePortUntilMidiOutGoesOff) {
    fakes->record = true;
    ASSERT_TRUE(start_listening());
    midi_out().set_port("synth box");
    run(act::MidiOut{});
    ASSERT_TRUE(app->view().ports.midi_out_on) << app->status();
    EXPECT_EQ(app->status(), "MIDI out: what comes in by OSC plays on Synth Box:In. Bellowyn is silent meanwhile; a "
                                "slot, or MIDI out again, brings it back.");
    EXPECT_TRUE(muted());
    EXPECT_TRUE(app->osc().service()->live_out->on());
    play_note(60);
    EXPECT_TRUE(tick_until([&] { return synth_got({0x90, 60, 100}); }));

    // Off: the port is silenced on every channel and OSC notes reach the engine again.
    run(act::MidiOut{});
    EXPECT_FALSE(app->view().ports.midi_out_on);
    EXPECT_EQ(app->status(), "MIDI out is off.");
    EXPECT_FALSE(muted());
    EXPECT_FALSE(app->osc().service()->live_out->on());
    EXPECT_TRUE(ends_with_closing(fake.world->written_to(SYNTH, 0)));
    play_note(62);
    peer.send("/tq/ping", {}, app->view().top.osc_port);
    ASSERT_TRUE(peer.reply(1000ms));
    std::this_thread::sleep_for(200ms);  // the player's delay and a few pieces
    app.reset();                          // the engine is read once the render thread has stopped
    const auto kinds = fakes->made().at(0).state->kinds();
    const auto played = [&](std::uint8_t key) {
        return std::ranges::count(kinds, tarnvik_core::midi::EventKind(EventKind::NoteOn{key, 100}));
    };
    EXPECT_EQ(played(60), 0) << "a routed note does not sound on the engine too";
    EXPECT_EQ(played(62), 1);
    EXPECT_FALSE(synth_got({0x90, 62, 100}));
}

TEST_F(MidiOutWithOsc, WithoutAFileTheServiceIsSomethingToSendTo) {
    ASSERT_TRUE(start_listening());

    // A remembered port that is absent: the list, with the word that it is missing.
    midi_out().set_port("Gone");
    run(act::MidiOut{});
    EXPECT_NE(list(), nullptr);
    EXPECT_EQ(app->status(), "The MIDI port “Gone” isn't connected. Choose another.");

    // One that cannot be opened leaves MIDI out and the engine as they were.
    app->close_dialog();
    ::testing::internal::CaptureStderr();
    midi_out().set_midi_out(true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(app->view().ports.midi_out_on);
    EXPECT_FALSE(muted());
    EXPECT_FALSE(app->osc().service()->live_out->on());
    EXPECT_EQ(app->status(), "MIDI out can't open “Gone”: it may be in use by another program.");
    EXPECT_TRUE(err.starts_with("MIDI out Gone: ")) << err;

    // Choosing a port switches MIDI out on for the service's notes.
    midi_out().choose_midi_out_row("Synth Box:In");
    EXPECT_TRUE(app->view().ports.midi_out_on);
    EXPECT_TRUE(app->osc().service()->live_out->on());
    EXPECT_TRUE(app->status().starts_with("MIDI out: what comes in by OSC plays on Synth Box:In.")) << app->status();
}

TEST_F(MidiOutWithOsc, WithAFileOscNotesFollowMidiOutThroughARestartUntilTheFileCloses) {
    ASSERT_TRUE(start_listening());
    midi_out().set_port("Synth Box");
    load(notes(), false);
    run(act::MidiOut{});
    ASSERT_TRUE(app->view().ports.midi_out_on) << app->status();
    EXPECT_TRUE(app->osc().service()->live_out->on());
    play_note(70);
    EXPECT_TRUE(tick_until([&] { return synth_got({0x90, 70, 100}); }));

    // A new service (as a restart of the player starts one) routes at once while MIDI out is on.
    app->osc().listen_osc();
    ASSERT_TRUE(app->view().ports.osc_listening);
    EXPECT_TRUE(app->osc().service()->live_out->on());
    play_note(71);
    EXPECT_TRUE(tick_until([&] { return synth_got({0x90, 71, 100}); }));

    app->midi_out().close_file();
    EXPECT_FALSE(app->view().ports.midi_out_on);
    EXPECT_FALSE(midi_out().follower_on());
    EXPECT_FALSE(muted());
    EXPECT_FALSE(app->osc().service()->live_out->on());
    EXPECT_TRUE(ends_with_closing(fake.world->written_to(SYNTH, 0)));
}

TEST_F(MidiOutWithOsc, AServiceStartedWhileMidiOutIsOnRoutesToThePort) {
    ASSERT_TRUE(start());
    midi_out().set_port("Synth Box");
    load(notes(), false);
    run(act::MidiOut{});
    ASSERT_TRUE(app->view().ports.midi_out_on);
    app->osc().set_port(testing::free_udp_port());
    app->run_action(act::OscNow{});
    ASSERT_TRUE(app->view().ports.osc_listening) << app->status();
    EXPECT_TRUE(app->osc().service()->live_out->on());
    play_note(72);
    EXPECT_TRUE(tick_until([&] { return synth_got({0x90, 72, 100}); }));
}

TEST_F(MidiOutWithOsc, APortThatComesBackIsHandedToANewRouter) {
    ASSERT_TRUE(start_listening());
    midi_out().set_port("Synth Box:In");
    run(act::MidiOut{});
    ASSERT_TRUE(app->view().ports.midi_out_on);

    fake.world->remove(SYNTH, 0);
    pump(1100ms);
    EXPECT_TRUE(midi_out().lost());
    EXPECT_TRUE(app->osc().service()->live_out->on()) << "the router keeps its port meanwhile";

    fake.world->add(SYNTH, 0, "Synth Box", "In", false, true);
    pump(1100ms);
    EXPECT_FALSE(midi_out().lost());
    EXPECT_EQ(app->status(), "MIDI out: sending to Synth Box:In again.");
    EXPECT_TRUE(ends_with_closing(fake.world->written_to(SYNTH, 0))) << "the old router silenced its port and ended";
    EXPECT_TRUE(app->osc().service()->live_out->on());
    play_note(73);
    EXPECT_TRUE(tick_until([&] { return synth_got({0x90, 73, 100}); }));
}

TEST(CannotSend, WritesOutsideNamesWithoutControlCharacters) {
    ::testing::internal::CaptureStderr();
    const std::string status = cannot_send("Evil\x1b[2J", "gone\n");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
    EXPECT_EQ(err, "MIDI out Evil\\u{1b}[2J: gone\\n\n");
    EXPECT_EQ(status, "MIDI out can't open “Evil\x1b[2J”: it may be in use by another program.");
}

}  // namespace
}  // namespace tarnvik::live
