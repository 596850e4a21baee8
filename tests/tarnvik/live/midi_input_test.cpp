// The live state's MIDI input on a fake port layer: keyboards by name, the
// port watch, thru, the on-screen keys and the touch curve per keyboard.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/live/settings.hpp"
#include "tarnvik/platform/fake_sequencer.hpp"
#include "tarnvik/platform/midi_ports.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live {
namespace {

using namespace std::chrono_literals;
using tarnvik_core::midi::EventKind;
using Bytes = std::vector<std::uint8_t>;
namespace midi = platform::midi;

// A port layer whose ports the test plugs in, pulls out and plays on.
struct FakePorts final : midi::Backend {
    // Destroying an open input removes its callback, so `listening` shows which ports the live
    // state has open.
    struct OpenInput final : midi::Input {
        OpenInput(FakePorts& ports, std::string name) : ports(ports), name(std::move(name)) {}
        ~OpenInput() override { ports.listening.erase(name); }
        FakePorts& ports;
        std::string name;
    };
    struct OpenOutput final : midi::Output {
        explicit OpenOutput(std::vector<Bytes>& sent) : sent(sent) {}
        // Every message sent to any output lands, in order, in the one shared `sent` list and
        // reports success.
        bool send(std::span<const std::uint8_t> bytes) override {
            sent.emplace_back(bytes.begin(), bytes.end());
            return true;
        }
        std::vector<Bytes>& sent;
    };

    std::vector<std::string> inputs() override { return input_names; }
    std::vector<std::string> outputs() override { return output_names; }
    std::expected<std::unique_ptr<midi::Input>, std::string> open_input(const std::string& name,
                                                                        midi::OnMessage on_message) override {
        // A name in `busy` fails with the sentence that the live state then shows in its status.
        if (busy.contains(name)) return std::unexpected("the port is busy");
        listening[name] = std::move(on_message);
        return std::make_unique<OpenInput>(*this, name);
    }
    // Opening an output succeeds whatever the name.
    std::expected<std::unique_ptr<midi::Output>, std::string> open_output(const std::string&) override {
        return std::make_unique<OpenOutput>(sent);
    }
    // The keyboard `name` plays `bytes`.
    void play(const std::string& name, const Bytes& bytes) { listening.at(name)(bytes); }

    std::vector<std::string> input_names;
    std::vector<std::string> output_names;
    std::set<std::string> busy;
    std::map<std::string, midi::OnMessage> listening;
    std::vector<Bytes> sent;
};

class MidiInput : public testing::LiveHarness {
protected:
    void SetUp() override {
        LiveHarness::SetUp();
        // The fake is installed before any start, so every port the live state lists or opens is
        // one of these; the layer that was there before is kept so it can be put back.
        previous_ = midi::replace_backend(ports);
    }
    void TearDown() override {
        LiveHarness::TearDown();
        midi::replace_backend(previous_);
    }
    // The player's events come here instead of the render thread.
    player::Receiver<player::TimedEvent> catch_events() {
        // Call this only after start, since it writes into the live state's player; an input
        // opened earlier may keep the old sender, as the sequencer test notes.
        auto [sender, receiver] = player::channel<player::TimedEvent>();
        app->output().player().events = sender;
        return std::move(receiver);
    }
    static std::vector<player::TimedEvent> drained(player::Receiver<player::TimedEvent>& events) {
        std::vector<player::TimedEvent> out;
        while (auto e = events.try_recv()) out.push_back(*e);
        return out;
    }
    std::vector<keytake::Played> recorded() {
        // An empty optional reads as an empty list.
        auto taken = app->output().player().take->take_out();
        return taken ? *taken : std::vector<keytake::Played>{};
    }
    // Reports the view's port name only while an input is really open, so a port that is wanted
    // but absent shows as (none).
    std::string connected() const { return app->midi().connected() ? app->view().ports.midi_in : "(none)"; }

    std::shared_ptr<FakePorts> ports = std::make_shared<FakePorts>();

private:
    std::shared_ptr<midi::Backend> previous_;
};

TEST_F(MidiInput, APartOfANameOpensTheFirstPortThatContainsIt) {
    ports->input_names = {"Digital Piano:MIDI 1", "Piano 2:MIDI 1", "Drums:in"};
    LiveArgs options = args();
    options.midi_in = "piano";
    ASSERT_TRUE(start(options));
    // Matching ignores letter case and takes the first port in listing order, so the digital piano
    // wins over Piano 2.
    EXPECT_EQ(connected(), "Digital Piano:MIDI 1");
    EXPECT_EQ(app->status(), "Listening to Digital Piano:MIDI 1.");
    EXPECT_EQ(setting(settings, "midi_in"), std::nullopt) << "a typed input is not remembered";

    // A name nothing contains leaves nothing connected, even the input there was.
    app->midi().connect_midi("organ");
    EXPECT_EQ(connected(), "(none)");
    // The earlier keyboard was closed before the match failed, so nothing is listening.
    EXPECT_TRUE(ports->listening.empty());
    EXPECT_EQ(app->status(), "no MIDI input matching 'organ'");

    ports->busy.insert("Drums:in");
    app->midi().connect_midi("drums");
    // The error names the whole port that the part matched, followed by the port layer's own
    // reason.
    EXPECT_EQ(app->status(), "cannot open MIDI input 'Drums:in': the port is busy");
    EXPECT_EQ(connected(), "(none)");
}

TEST_F(MidiInput, ARememberedInputReconnectsByItsWholeNameFirst) {
    struct Case {
        const char* what;
        std::vector<std::string> present;
        const char* kept;
        const char* connected;
    };
    // A kept name connects only to a port equal to it, ignoring letter case, even when a longer
    // name containing it is listed first; with no such port nothing connects, and the name stays
    // wanted.
    const Case cases[] = {
        {"another letter case", {"Other:x", "usb keys:midi 1"}, "USB Keys:MIDI 1", "usb keys:midi 1"},
        {"a longer name listed before it", {"Keys 61:in", "Keys:in"}, "Keys:in", "Keys:in"},
        {"only a longer name containing it", {"Keys 61:in"}, "Keys:in", "(none)"},
    };
    for (const Case& c : cases) {
        ports->input_names = c.present;
        write_settings(fmt::format(R"({{"midi_in": "{}"}})", c.kept));
        ASSERT_TRUE(start());
        EXPECT_EQ(connected(), c.connected) << c.what;
        if (!app->midi().connected()) {
            EXPECT_EQ(app->view().ports.midi_in_wanted, c.kept);
            EXPECT_EQ(app->status(),
                      fmt::format("The MIDI port “{}” isn't connected. {} listens to it as soon as it's there, or "
                                  "choose another.",
                                  c.kept, product::get().name));
        }
        // Resetting closes this live state, so the next case starts from its own settings file.
        app.reset();
    }
}

TEST_F(MidiInput, ALostKeyboardIsNoticedWithinASecondAndListenedToWhenItIsBack) {
    ports->input_names = {"Keys:in"};
    LiveArgs options = args();
    options.midi_in = "keys";
    ASSERT_TRUE(start(options));
    pump(100ms);

    ports->input_names.clear();
    // The watch notices a lost port within a second, so a full second of frames is enough.
    pump(1000ms);
    EXPECT_EQ(connected(), "(none)");
    EXPECT_TRUE(ports->listening.empty()) << "the lost port is closed";
    EXPECT_EQ(app->status(), fmt::format("The MIDI port “Keys:in” is disconnected. {} listens to it again as soon "
                                            "as it's back.",
                                            product::get().name));

    // A longer name is not the keyboard; the keyboard itself is.
    ports->input_names = {"Keys 61:in"};
    pump(1000ms);
    EXPECT_EQ(connected(), "(none)");
    // The kept name matches keys:IN when letter case is ignored, while Keys 61:in only contains
    // it; the status still uses the remembered spelling.
    ports->input_names = {"Keys 61:in", "keys:IN"};
    pump(1000ms);
    EXPECT_EQ(connected(), "keys:IN");
    EXPECT_EQ(app->status(), "Listening to Keys:in again.");
    EXPECT_EQ(app->view().ports.midi_in_wanted, std::nullopt);
}

TEST_F(MidiInput, EachKeyboardKeepsItsOwnTouchCurve) {
    ports->input_names = {"Soft:in", "Hard:in"};
    // Curves are kept per keyboard under touch: plus the port's whole name; the text holds the
    // shape (read ignoring case), amount, softest and loudest velocity, eight points and the all
    // flag, in that order.
    write_settings(R"({"touch:Hard:in": "HEAVY 0.25 20 110 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 all"})");
    ASSERT_TRUE(start());
    EXPECT_EQ(app->midi().touch(), touch::Touch{}) << "no input: the default curve";

    app->midi().choose_midi_input("Hard:in");
    touch::Touch hard;
    hard.shape = touch::Shape::Heavy;
    hard.amount = 0.25;
    hard.softest = 20;
    hard.loudest = 110;
    hard.points = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
    hard.all = true;
    EXPECT_EQ(app->midi().touch(), hard);
    // Velocity 1 maps to the softest value, 20, in the player's copy of the curve.
    EXPECT_EQ(app->output().player().touch->at(1), 20);
    // Choosing from the list remembers the input, unlike a typed name.
    EXPECT_EQ(setting(settings, "midi_in"), "Hard:in");

    // A change is kept under the keyboard's name and read back whole.
    touch::Touch lighter = hard;
    lighter.shape = touch::Shape::Light;
    app->midi().set_touch(lighter);
    EXPECT_EQ(setting(settings, "touch:Hard:in"), lighter.text());
    // An empty name closes the input and brings back the default curve.
    app->midi().choose_midi_input("");
    EXPECT_EQ(app->status(), "MIDI input closed.");
    EXPECT_EQ(app->midi().touch(), touch::Touch{});
    app->midi().choose_midi_input("Hard:in");
    EXPECT_EQ(app->midi().touch(), lighter);
}

TEST_F(MidiInput, AKeptCurveThatDoesNotReadWholeGivesTheDefaultAndWritesNothing) {
    const std::string points = "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8";
    struct Case {
        std::string text;
        bool read;
        bool all;
    };
    // The all flag counts only in lowercase, yet ALL still lets the rest be read; a softest of 0,
    // or seven points instead of eight, makes the whole text unreadable.
    const Case cases[] = {
        {"heavy 0.25 20 110 " + points + " all", true, true},
        {"heavy 0.25 20 110 " + points + " ALL", true, false},
        {"heavy 0.25 0 110 " + points, false, false},
        {"heavy 0.25 20 110 0.1 0.2 0.3 0.4 0.5 0.6 0.7", false, false},
    };
    for (const Case& c : cases) {
        // With no input open, the curve is read from the bare touch: key.
        write_settings(fmt::format(R"({{"touch:": "{}"}})", c.text));
        ASSERT_TRUE(start());
        EXPECT_EQ(app->midi().touch() != touch::Touch{}, c.read) << c.text;
        EXPECT_EQ(app->output().player().touch->all(), c.all) << c.text;
        // Even the default that an unreadable text gives counts as the curve in force, so that
        // text survives as written.
        app->midi().set_touch(app->midi().touch());
        EXPECT_EQ(setting(settings, "touch:"), c.text) << "setting the curve in force writes nothing";
        app.reset();
    }
}

TEST_F(MidiInput, TheVelocityCurveListSetsTheShapeFromTheCurveHeard) {
    ASSERT_TRUE(start());
    const dialog::List list = app->midi().velocity_curve_list();
    // Five rows; each label is the name, a tab, then the description.
    ASSERT_EQ(list.rows.size(), 5u);
    EXPECT_EQ(list.rows[2].key, "Heavy");
    EXPECT_EQ(list.rows[2].label, "Heavy\tneeds harder playing: for a light keyboard, or one that is loud too soon");

    touch::Touch heavy;
    heavy.shape = touch::Shape::Heavy;
    heavy.amount = 0.8;
    app->midi().set_touch(heavy);
    // The selected row follows the shape of the curve, Heavy at index 2.
    EXPECT_EQ(app->midi().velocity_curve_list().selected, 2u);
    app->midi().choose_velocity_curve("Light");
    EXPECT_EQ(app->midi().touch().amount, 0.8) << "Light from Heavy keeps the amount";
    EXPECT_EQ(app->status(), "Velocity curve: Light.");
    app->midi().choose_velocity_curve("Linear");
    app->midi().choose_velocity_curve("Heavy");
    EXPECT_EQ(app->midi().touch().amount, 0.5) << "Heavy from Linear starts at half";
    const auto drawn = app->midi().touch().as_drawn();
    // Custom takes the drawn points of the curve in force, here Heavy at 0.5.
    app->midi().choose_velocity_curve("Custom");
    EXPECT_EQ(app->midi().touch().points, drawn);
    // Each choice is saved under the bare key, since no input is open.
    EXPECT_EQ(setting(settings, "touch:"), app->midi().touch().text());
}

TEST_F(MidiInput, OnScreenKeysPlayOneAtATimeOnTheKeyboardSlotsChannel) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(app->sound().bank().switch_slot(1));  // B alone sounds
    // A channel mask with bits 2 and 4 set; the keys go out on 2, the lower of the two.
    app->sound().bank().set_channels(1, (1u << 2) | (1u << 4));
    auto events = catch_events();
    app->output().player().take->arm();

    // Velocity 0 goes out as 1 and velocity 200 as 127, keeping screen keys within 1..127.
    app->midi().hold_key_at(true, 60, 0);
    app->midi().hold_key_at(true, 64, 200);
    app->midi().hold_key_at(false, 0, 0);
    const auto sent = drained(events);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].kind, EventKind(EventKind::NoteOn{60, 1}));
    EXPECT_EQ(sent[1].kind, EventKind(EventKind::NoteOff{60}));
    EXPECT_EQ(sent[2].kind, EventKind(EventKind::NoteOn{64, 127}));
    EXPECT_EQ(sent[1].frame, sent[2].frame) << "the old key goes at the frame the new one comes";
    for (const auto& e : sent) EXPECT_EQ(e.channel, 2);
    EXPECT_FALSE(app->midi().screen_keys().down);

    const auto taken = recorded();
    // The armed take records the same four events that the sound got.
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_EQ(taken[2].second, EventKind(EventKind::NoteOn{64, 127}));

    // 60 and 64 wait to be heard as let go; pressing 60 again takes it off that list.
    ASSERT_EQ(app->midi().screen_keys().released.size(), 2u);
    app->midi().hold_key_at(true, 60, 90);
    ASSERT_EQ(app->midi().screen_keys().released.size(), 1u);
    EXPECT_EQ(app->midi().screen_keys().released[0].first, 64);
}

TEST_F(MidiInput, TheScreensPedalGoesThruWhileThruIsOnAndIsRecordedEitherWay) {
    ports->output_names = {"Synth:in"};
    ASSERT_TRUE(start());
    auto events = catch_events();
    app->output().player().take->arm();
    // 200 is clamped to 127 and, with thru still off, reaches the sound as a sustain.
    app->midi().hold_pedal_at(200);
    app->midi_out().set_port("Synth:in");
    app->midi().set_thru(true);
    ports->sent.clear();
    app->midi().hold_pedal_at(90);
    // 0xB0 is a control change on channel nibble 0 and 64 is the sustain controller, carrying the
    // pedal value 90.
    EXPECT_EQ(ports->sent, (std::vector<Bytes>{{0xB0, 64, 90}}));
    const auto sent = drained(events);
    ASSERT_EQ(sent.size(), 1u) << "only the pedal before thru reaches the sound";
    EXPECT_EQ(sent[0].kind, EventKind(EventKind::Sustain{127}));
    EXPECT_EQ(app->midi().screen_pedal(), 90);
    const auto taken = recorded();
    // The take keeps both pedals, the one before thru and the one during it.
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].second, EventKind(EventKind::Sustain{90}));
}

TEST_F(MidiInput, TheTouchCurveShapesOnScreenKeysOnlyWhenItShapesAllNotes) {
    ASSERT_TRUE(start());
    auto events = catch_events();
    touch::Touch loud;
    loud.shape = touch::Shape::Fixed;
    loud.loudest = 100;
    app->midi().set_touch(loud);
    app->midi().hold_key_at(true, 60, 30);
    // Only once all is set does the Fixed curve apply to screen keys: 60 kept its 30, and 62 goes
    // out at the loudest, 100.
    loud.all = true;
    app->midi().set_touch(loud);
    const std::uint32_t before = app->output().player().touch->last();
    app->midi().hold_key_at(true, 62, 30);
    const auto sent = drained(events);
    // Three events: pressing 62 first ends 60, because screen keys play one at a time.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].kind, EventKind(EventKind::NoteOn{60, 30}));
    EXPECT_EQ(sent[2].kind, EventKind(EventKind::NoteOn{62, 100}));
    EXPECT_NE(app->output().player().touch->last(), before);
}

TEST_F(MidiInput, ThruSendsTheKeyboardAndTheScreenKeysToTheMidiOutPort) {
    ports->input_names = {"Keys:in"};
    ports->output_names = {"Synth:in"};
    LiveArgs options = args();
    options.midi_in = "keys";
    ASSERT_TRUE(start(options));
    auto events = catch_events();
    touch::Touch fixed;
    fixed.shape = touch::Shape::Fixed;
    fixed.loudest = 90;
    app->midi().set_touch(fixed);
    app->output().player().take->arm();

    app->midi_out().set_port("Synth:in");
    app->midi().set_thru(true);
    ASSERT_TRUE(app->midi().thru_on());
    // The keyboard's note passes through the curve: velocity 20 on channel nibble 3 (0x93) goes
    // out as the fixed 90 on the same channel.
    ports->play("Keys:in", {0x93, 60, 20});
    app->midi().hold_key_at(true, 64, 70);
    app->midi().hold_key_at(false, 0, 0);
    // The screen key is not shaped because all is off, so it leaves at 70 with status 0x90, and
    // its release is a 0x80 note-off.
    EXPECT_EQ(ports->sent, (std::vector<Bytes>{{0x93, 60, 90}, {0x90, 64, 70}, {0x80, 64, 0}}));
    EXPECT_TRUE(drained(events).empty()) << "the engine hears nothing while thru is on";
    EXPECT_EQ(recorded().size(), 3u) << "what goes thru is still recorded";

    // Thru off with OSC stopped ends every note and pedal there; with OSC running nothing is sent.
    ports->sent.clear();
    app->midi().set_thru(false);
    // Thru off sends two messages for each of the 16 channels, sustain off (controller 0x40) and
    // then all notes off (0x7B), from 0xB0 through 0xBF, so 32 in all.
    ASSERT_EQ(ports->sent.size(), 32u);
    EXPECT_EQ(ports->sent[0], (Bytes{0xB0, 0x40, 0}));
    EXPECT_EQ(ports->sent[1], (Bytes{0xB0, 0x7B, 0}));
    EXPECT_EQ(ports->sent[31], (Bytes{0xBF, 0x7B, 0}));
    ports->sent.clear();
    app->midi().set_thru(true);
    // A free port lets OSC start for real; while it runs, turning thru off sends no note-ending
    // messages.
    app->osc().set_port(testing::free_udp_port());
    ASSERT_TRUE(app->osc().try_osc());
    app->midi().set_thru(false);
    EXPECT_TRUE(ports->sent.empty());
}

TEST_F(MidiInput, AKeyboardThatIsTheMidiOutPortIsNotSentBackToItself) {
    ports->input_names = {"Keys:port"};
    ports->output_names = {"Keys:port"};
    LiveArgs options = args();
    options.midi_in = "keys";
    ASSERT_TRUE(start(options));
    auto events = catch_events();
    // The out port matches the keyboard's name when letter case is ignored, and the status
    // sentence reports this.
    app->midi_out().set_port("keys:PORT");
    app->midi().set_thru(true);
    EXPECT_EQ(app->status(),
              "Listening to Keys:port. The screen's keyboard plays there too; what comes in on MIDI in isn't sent "
              "back out to the same port, where it would go round and round.");
    ports->play("Keys:port", {0x90, 60, 20});
    app->midi().hold_key_at(true, 62, 50);
    // Only the screen key goes out; the keyboard's own note is not echoed back to its port, and
    // the sound hears neither.
    EXPECT_EQ(ports->sent, (std::vector<Bytes>{{0x90, 62, 50}}));
    EXPECT_TRUE(drained(events).empty());

    ports->output_names.clear();
    app->midi_out().set_port("Gone");
    // Setting a known status first shows that the failure is added after it, not put in its place.
    put_status("Before.");
    app->midi().set_thru(true);
    // With no output ports at all, the sentence says so in parentheses.
    EXPECT_EQ(app->status(), "Before. Your keyboard can't play there too: no MIDI output port matching 'Gone' "
                                "(this machine has none).");
}

TEST_F(MidiInput, TheMidiInputListNamesEveryPortAndMarksTheOneListenedTo) {
    ports->input_names = {"A:1", "B:2"};
    LiveArgs options = args();
    options.midi_in = "b:";
    ASSERT_TRUE(start(options));
    const dialog::List list = app->midi().midi_input_list();
    EXPECT_EQ(list.title, "MIDI input");
    ASSERT_EQ(list.rows.size(), 3u);
    EXPECT_EQ(list.rows[0].label, "(no MIDI input)");
    EXPECT_EQ(list.rows[2].key, "B:2");
    // Row 0 is the no-input row, so the second port sits at index 2; b: matched B:2 ignoring
    // letter case.
    EXPECT_EQ(list.selected, 2u);
}


// The same on the sequencer backend, whose names the live state remembers.
class MidiInputOnTheSequencer : public testing::LiveHarness {
protected:
    void SetUp() override {
        LiveHarness::SetUp();
        // Two ports with the same client and port names at client numbers 20 and 24; the live
        // state tells them apart by adding #2 to the name of the one at 24.
        fake.world->add(20, 0, "USB Keys", "MIDI 1", true, false);
        fake.world->add(24, 0, "USB Keys", "MIDI 1", true, false);  // a second keyboard of the same kind
    }
    midi::testing::UseFakeSequencer fake;
};

TEST_F(MidiInputOnTheSequencer, TwoEqualKeyboardsAreToldApartByTheirNumberedNames) {
    ASSERT_TRUE(start());
    auto [sender, events] = player::channel<player::TimedEvent>();
    app->output().player().events = sender;  // before connecting: the input takes the sender it finds
    // Asked with a lowercase name and the suffix, it opens client 24's port and shows it in its
    // listed spelling.
    app->midi().reconnect_midi("usb keys:midi 1 #2", player::midi_ports());
    ASSERT_TRUE(app->midi().connected()) << app->status();
    EXPECT_EQ(app->view().ports.midi_in, "USB Keys:MIDI 1 #2");

    fake.world->send_from(20, 0, {0x90, 1, 1});  // the other keyboard: not heard
    fake.world->send_from(24, 0, {0x91, 60, 100});
    std::optional<player::TimedEvent> heard;
    // Polls up to 400 times 5 ms, two seconds in all, since the note does not arrive at once.
    for (int i = 0; i < 400 && !heard; ++i) {
        heard = events.try_recv();
        if (!heard) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->kind, EventKind(EventKind::NoteOn{60, 100}));
    // Status 0x91 carries 1 in its low bits, and the event keeps that number as its channel.
    EXPECT_EQ(heard->channel, 1);
    // After a short wait nothing more has come: the note from client 20 never arrives.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(events.try_recv());
}

TEST_F(MidiInputOnTheSequencer, ARememberedKeyboardThatFailsToOpenIsTriedAgainEachSecond) {
    write_settings(R"({"midi_in": "USB Keys:MIDI 1 #2"})");
    // Each listing opens a client, and so does the input: the start lists
    // twice, and the keyboard is gone when the input opens.
    int opens = 0;
    // Counting opens removes client 24 exactly when the input opens, after both listings have
    // found it.
    fake.world->on_open = [&opens, world = fake.world.get()] {
        if (++opens == 3) world->remove(24, 0);
    };
    ASSERT_TRUE(start());
    EXPECT_FALSE(app->midi().connected());
    EXPECT_EQ(app->status(), "cannot open MIDI input 'USB Keys:MIDI 1 #2': invalid port");
    // The port that failed stays wanted, so the watch can try it again.
    EXPECT_EQ(app->view().ports.midi_in_wanted, "USB Keys:MIDI 1 #2");

    fake.world->on_open = nullptr;
    pump(1000ms);
    EXPECT_FALSE(app->midi().connected()) << "its equal, now alone under the plain name, is not taken";
    // Adding client 24 back numbers the pair again, so the #2 name exists for the retry.
    fake.world->add(24, 0, "USB Keys", "MIDI 1", true, false);
    pump(1000ms);
    ASSERT_TRUE(app->midi().connected()) << app->status();
    EXPECT_EQ(app->view().ports.midi_in, "USB Keys:MIDI 1 #2");
    EXPECT_EQ(app->status(), "Listening to USB Keys:MIDI 1 #2 again.");
}

TEST(KeyboardLoops, WhenMidiOutIsTheKeyboardsOwnPort) {
    struct Case {
        std::string_view out;
        std::string_view input;  // empty: none connected
        bool loops;
    };
    const Case cases[] = {
        {" Piano ", "piano", true}, {"Piano", "Piano 2", false}, {"", "", false}, {"Piano", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(keyboard_loops(c.out, c.input), c.loops) << "'" << c.out << "'";
}

}  // namespace
}  // namespace tarnvik::live
