// The MIDI port layer: whole messages out of chunks, stable names, choosing
// a port by part of its name, and the sequencer backend on a fake sequencer.
#include "tarnvik/platform/midi_ports.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "tarnvik/cli/args.hpp"
#include "tarnvik/midiout/port.hpp"
#include "tarnvik/platform/fake_sequencer.hpp"
#include "tarnvik/player/midi_in.hpp"

namespace tarnvik::platform::midi {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Feeds the chunks in order to one assembler and copies every whole message its callback hands
// over into a vector of its own.
std::vector<Bytes> assembled(const std::vector<Bytes>& chunks, Assembler& assembler) {
    std::vector<Bytes> out;
    for (const auto& chunk : chunks)
        assembler.feed(chunk, [&](std::span<const std::uint8_t> m) { out.emplace_back(m.begin(), m.end()); });
    return out;
}

TEST(MidiAssembler, HandsOverWholeMessagesWithSevenBitData) {
    struct Case {
        const char* what;
        std::vector<Bytes> chunks;
        std::vector<Bytes> messages;
    };
    // A byte with the high bit set starts a message, and data bytes have bit 7 cleared: 0x81
    // becomes 0x01 and 0xC0 becomes 0x40. A real-time byte such as 0xF8 comes out at once, ahead
    // of an open system exclusive. Any other status ends an unterminated one, which comes out
    // without 0xF7. An empty chunk yields nothing, and a lone status such as 0x93 comes out alone.
    const std::vector<Case> cases{
        {"a channel message as it came", {{0x90, 60, 100}}, {{0x90, 60, 100}}},
        {"data bytes with the high bit masked", {{0xB0, 0x81, 0xFF}, {0xE3, 0xFF, 0xC0}},
         {{0xB0, 0x01, 0x7F}, {0xE3, 0x7F, 0x40}}},
        {"system exclusive in pieces", {{0xF0, 1, 2}, {3, 4}, {5, 0xF7}}, {{0xF0, 1, 2, 3, 4, 5, 0xF7}}},
        {"a clock byte inside system exclusive goes first, alone", {{0xF0, 1}, {0xF8}, {2, 0xF7}},
         {{0xF8}, {0xF0, 1, 2, 0xF7}}},
        {"a new status cuts system exclusive short", {{0xF0, 1, 2}, {0x90, 60, 1}},
         {{0xF0, 1, 2}, {0x90, 60, 1}}},
        {"system exclusive and a message in one chunk", {{0xF0, 1, 0xF7, 0x80, 60, 0}},
         {{0xF0, 1, 0xF7}, {0x80, 60, 0}}},
        {"short and empty chunks", {{0xFE}, {}, {0x93}}, {{0xFE}, {0x93}}},
    };
    for (const auto& c : cases) {
        // A fresh assembler per case, so a system exclusive left open by one case cannot run into
        // the next.
        Assembler assembler("keys");
        EXPECT_EQ(assembled(c.chunks, assembler), c.messages) << c.what;
    }
}

TEST(MidiAssembler, DropsAndCountsSystemExclusiveLongerThanTheLimit) {
    Assembler assembler("keys");
    // longest is exactly SYSEX_LIMIT bytes from 0xF0 to 0xF7 and must still pass; inserting one
    // byte makes longer exceed the limit by one.
    Bytes longest(SYSEX_LIMIT, 0x11);
    longest.front() = 0xF0;
    longest.back() = 0xF7;
    Bytes longer = longest;
    longer.insert(longer.begin() + 1, 0x22);
    // The longest whole, the longer one in two pieces dropped, what follows unharmed.
    const auto out = assembled({longest, Bytes(longer.begin(), longer.begin() + 100),
                                Bytes(longer.begin() + 100, longer.end()), {0x90, 1, 2}},
                               assembler);
    // Only two messages come out: the over-long one is dropped whole, not cut. Splitting it at
    // byte 100 shows the limit is counted across chunks.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], longest);
    EXPECT_EQ(out[1], (Bytes{0x90, 1, 2}));
    // The count is one per dropped message, not one per chunk.
    EXPECT_EQ(assembler.dropped(), 1u);
}

TEST(MidiPortNames, EqualNamesAreNumberedInListingOrder) {
    // The first of the equal names stays as it is, and the later two gain #2 and #3. Through:0
    // between them is untouched and does not shift the numbering.
    EXPECT_EQ(numbered({"Keys:MIDI 1", "Through:0", "Keys:MIDI 1", "Keys:MIDI 1"}),
              (std::vector<std::string>{"Keys:MIDI 1", "Through:0", "Keys:MIDI 1 #2", "Keys:MIDI 1 #3"}));
}

TEST(MidiPortChoice, SubstringIgnoringCaseAndForOutputsAnEqualNameFirst) {
    const std::vector<std::string> names{"Big Synth:In", "Synth:in", "USB KEYS:MIDI 1"};
    struct Case {
        std::string_view wanted;
        bool exact_first;
        std::optional<std::size_t> chosen;
    };
    // With exact_first, SYNTH:IN equals Synth:in once case is ignored, giving index 1 even though
    // Big Synth:In comes first. Without exact_first, the first substring match wins, giving index
    // 0. Empty text is contained in every name, giving 0, and no match gives nullopt.
    const std::vector<Case> cases{
        {"SYNTH:IN", true, 1},  {"SYNTH:IN", false, 0}, {"usb keys", false, 2}, {"", false, 0},
        {"", true, 0},          {"organ", true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::midi::choose_port(names, c.wanted, c.exact_first), c.chosen)
            << c.wanted << (c.exact_first ? " (exact first)" : "");
}

class SequencerBackend : public ::testing::Test {
protected:
    // Each port is client, port, client name, port name and two flags. The listings below show the
    // first flag marks a source and the second a destination: client 14 is both, 20 and 24 are
    // inputs only, 130 is an output only.
    void SetUp() override {
        auto& w = *fake.world;
        w.add(14, 0, "Midi Through", "Midi Through Port-0", true, true);
        w.add(20, 0, "USB Keys", "MIDI 1", true, false);
        w.add(24, 0, "USB Keys", "MIDI 1", true, false);  // a second keyboard of the same kind
        w.add(128, 0, "tarnvik-out", "out", true, false);  // our own client
        w.add(129, 0, "tarnvik-in", "in", false, true);
        w.add(130, 0, "Synth", "in", false, true);
    }
    testing::UseFakeSequencer fake;
};

TEST_F(SequencerBackend, ListsSourcesAndDestinationsByStableNamesWithoutOurClients) {
    // Inputs list sources and outputs list destinations. Both start with the through port and
    // leave out the tarnvik clients. The second USB Keys source, client 24, is listed with #2.
    EXPECT_EQ(player::midi_ports(),
              (std::vector<std::string>{"Midi Through:Midi Through Port-0", "USB Keys:MIDI 1", "USB Keys:MIDI 1 #2"}));
    EXPECT_EQ(midiout::ports(), (std::vector<std::string>{"Midi Through:Midi Through Port-0", "Synth:in"}));
}

TEST_F(SequencerBackend, InputDeliversWholeMessagesInOrderOnOneThread) {
    std::mutex mutex;
    std::vector<Bytes> got;
    std::set<std::thread::id> threads;
    // Lower-case text still matches the numbered name, which selects client 24 rather than client
    // 20.
    auto opened = player::open_midi_input("usb keys:midi 1 #2", [&](std::span<const std::uint8_t> m) {
        std::lock_guard lock(mutex);
        got.emplace_back(m.begin(), m.end());
        threads.insert(std::this_thread::get_id());
    });
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->second, "USB Keys:MIDI 1 #2");
    // Opening creates the program's own input client, and opened() records client names in the
    // order they were opened.
    EXPECT_EQ(fake.world->opened().back(), "tarnvik-in");

    fake.world->send_from(20, 0, {0x90, 1, 1});  // the other keyboard: not heard
    std::vector<Bytes> sent;
    // A hundred note-ons with velocity 0xE4, then a system exclusive split over two events. sent
    // is then rewritten to what must arrive: velocities masked to 0x64 and the system exclusive in
    // one piece.
    for (std::uint8_t k = 0; k < 100; ++k) sent.push_back({0x90, k, 0xE4});
    for (const auto& m : sent) fake.world->send_from(24, 0, m);
    fake.world->send_from(24, 0, {0xF0, 0x7E, 0x7F});
    fake.world->send_from(24, 0, {0x06, 0x01, 0xF7});
    for (auto& m : sent) m[2] = 0x64;
    sent.push_back({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});

    // Polls up to 400 times at 5 ms, about two seconds, for the backend thread to deliver
    // everything; the lock guards got against the callback.
    for (int i = 0; i < 400; ++i) {
        {
            std::lock_guard lock(mutex);
            if (got.size() >= sent.size()) break;
        }
        std::this_thread::sleep_for(5ms);
    }
    // Closes the input before checking; open_now() must then report no open client.
    opened->first.reset();
    EXPECT_EQ(got, sent);
    // All callbacks ran on exactly one thread, and that thread was not the test's own.
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
    EXPECT_EQ(fake.world->open_now(), 0);
}

TEST_F(SequencerBackend, InputFailuresSayWhich) {
    auto nothing = [](std::span<const std::uint8_t>) {};
    auto none = player::open_midi_input("Organ", nothing);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no MIDI input matching 'Organ'");

    // Both keyboards are unplugged between the listing and the opening.
    int opens = 0;
    // Removing both keyboards on the second open makes them vanish after a port was chosen. The
    // error therefore names the chosen first match and the sequencer's reason.
    fake.world->on_open = [&] {
        if (++opens != 2) return;
        fake.world->remove(20, 0);
        fake.world->remove(24, 0);
    };
    auto vanished = player::open_midi_input("usb", nothing);
    ASSERT_FALSE(vanished);
    EXPECT_EQ(vanished.error(), "cannot open MIDI input 'USB Keys:MIDI 1': invalid port");

    fake.world->on_open = nullptr;
    // With the sequencer refusing to open, the listing comes up empty, so the error is the plain
    // no-match sentence rather than the refusal text.
    fake.world->refuse = "Permission denied";
    auto refused = player::open_midi_input("through", nothing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no MIDI input matching 'through'");  // a sequencer we may not open lists nothing
}

TEST_F(SequencerBackend, ClosingWhileTheSourceFloodsReturnsAfterTheLastCallback) {
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false};
    // The through port keeps sending this note, so a callback is likely running when the close
    // comes.
    fake.world->flood_from(14, 0, {0x90, 60, 100});
    auto opened = player::open_midi_input("through", [&](std::span<const std::uint8_t>) {
        inside = true;
        std::this_thread::sleep_for(100us);
        ++calls;
        inside = false;
    });
    ASSERT_TRUE(opened) << opened.error();
    while (calls < 50) std::this_thread::sleep_for(1ms);
    // After reset returns, no callback is inside, and the count stays the same over the next 20
    // ms, so no callback runs after the close.
    opened->first.reset();
    EXPECT_FALSE(inside);
    const int after_close = calls;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls, after_close);
}

TEST_F(SequencerBackend, OutputPrefersAnEqualNameAndSaysWhatThereIs) {
    // Client 12 is listed before client 130, and Big Synth:In contains SYNTH:IN when case is
    // ignored. Output matching prefers the exact name, so Synth:in at client 130 is chosen.
    fake.world->add(12, 0, "Big Synth", "In", false, true);  // listed first, and contains the wanted text
    auto opened = midiout::connect("SYNTH:IN");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->second, "Synth:in");
    const Bytes sysex{0xF0, 0x43, 0x10, 0xF7};
    EXPECT_TRUE(opened->first->send_raw(Bytes{0x90, 60, 100}));
    EXPECT_TRUE(opened->first->send_raw(sysex));
    // Each send_raw arrived at the destination as its own whole message, the system exclusive
    // included.
    EXPECT_EQ(fake.world->written_to(130, 0), (std::vector<Bytes>{{0x90, 60, 100}, sysex}));
    EXPECT_EQ(fake.world->opened().back(), "tarnvik-out");

    auto none = midiout::connect("loopback");
    ASSERT_FALSE(none);
    // When nothing matches, the error lists every output in listing order so the user can pick
    // one.
    EXPECT_EQ(none.error(),
              "no MIDI output port matching 'loopback' (there are: Big Synth:In, Midi Through:Midi Through Port-0, "
              "Synth:in)");

    // The tool's default port is the sequencer's own loopback.
    auto through = midiout::connect(midiout::THROUGH_PORT);
    ASSERT_TRUE(through) << through.error();
    EXPECT_EQ(through->second, "Midi Through:Midi Through Port-0");
}

TEST(SequencerBackendEmpty, OutputErrorSaysThereIsNone) {
    // With no ports at all, the error says the machine has none instead of giving a list, and the
    // input listing is empty.
    testing::UseFakeSequencer fake;
    auto none = midiout::connect(midiout::THROUGH_PORT);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no MIDI output port matching 'Midi Through' (this machine has none)");
    EXPECT_TRUE(player::midi_ports().empty());
}

}  // namespace
}  // namespace tarnvik::platform::midi
