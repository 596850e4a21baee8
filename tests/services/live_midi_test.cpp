// The live state's MIDI input on the test JACK server: keyboards (JACK test
// peers) chosen by part of their name, lost and found again, and thru.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <list>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "services/jack_peer.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live {
namespace {

using namespace std::chrono_literals;
using tarnvik::testing::JackPeer;
using Bytes = std::vector<std::uint8_t>;

// Each test is skipped unless TARNVIK_SERVICES is set. Peers live in a std::list, so the reference
// that emplace_back returns stays valid while further peers are added.
class LiveMidiOnJack : public testing::LiveHarness {
protected:
    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        LiveHarness::SetUp();
    }
    // The harness is torn down before the peers are cleared, and that order is what keeps each
    // peer alive until the live state is gone.
    void TearDown() override {
        LiveHarness::TearDown();
        peers.clear();
    }
    // Gives the port named in the view only while midi() reports a connection, so one string
    // comparison checks both which port is open and whether any is open.
    std::string connected() const { return app->midi().connected() ? app->view().ports.midi_in : "(none)"; }
    // Waits up to 5 s for the peer to print "done" after a leave or return command, so the pump
    // that follows sees the port already changed.
    bool done(JackPeer& keys) {
        return keys.wait_for([](const std::string& line) { return line == "done"; }, 5000ms);
    }

    std::list<JackPeer> peers;  // each a JACK client of its own, gone after the live state
};

// Both peers' names contain "Piano", and "piano" opens the one created first, so the match ignores
// case and picks the first keyboard in the list.
TEST_F(LiveMidiOnJack, APartOfANameOpensTheFirstKeyboardListed) {
    peers.emplace_back("midi", "Digital Piano");
    peers.emplace_back("midi", "Piano 2");
    LiveArgs options = args();
    options.midi_in = "piano";
    ASSERT_TRUE(start(options));
    EXPECT_EQ(connected(), "Digital Piano:out");
    EXPECT_EQ(app->status(), "Listening to Digital Piano:out.");
}

TEST_F(LiveMidiOnJack, AKeyboardThatLeavesIsNoticedAtTheNextCheckAndHeardAgainWhenBack) {
    JackPeer& keys = peers.emplace_back("midi", "Live_Keys");
    LiveArgs options = args();
    options.midi_in = "live_keys";
    ASSERT_TRUE(start(options));
    ASSERT_EQ(connected(), "Live_Keys:out");
    // The first second of pumping lets the connection settle before the peer leaves; the pumps
    // after leave and return give the periodic check time to run.
    pump(1000ms);

    keys.command("leave");
    ASSERT_TRUE(done(keys));
    pump(1000ms);
    EXPECT_EQ(connected(), "(none)");
    EXPECT_EQ(app->status(), fmt::format("The MIDI port “Live_Keys:out” is disconnected. {} listens to it again as "
                                            "soon as it's back.",
                                            product::get().name));

    keys.command("return");
    ASSERT_TRUE(done(keys));
    pump(1000ms);
    EXPECT_EQ(connected(), "Live_Keys:out");
    EXPECT_EQ(app->status(), "Listening to Live_Keys:out again.");
}

// Fixed touch at loudest 64 turns the keyboard's velocity 100 (0x64) into 64 (0x40), while the
// screen key keeps its own 70 (0x46) and goes out on channel 1.
TEST_F(LiveMidiOnJack, ThruSendsTheShapedKeyboardAndTheScreenKeysAndClosesWithAllOff) {
    JackPeer& keys = peers.emplace_back("midi", "Thru_Keys");
    LiveArgs options = args();
    options.midi_in = "thru_keys";
    ASSERT_TRUE(start(options));
    touch::Touch fixed;
    fixed.shape = touch::Shape::Fixed;
    fixed.loudest = 64;
    app->midi().set_touch(fixed);

    // The output port is this same peer's input, so the keyboard that sends also receives what
    // thru passes on.
    app->midi_out().set_port("Thru_Keys:in");
    app->midi().set_thru(true);
    ASSERT_TRUE(app->midi().thru_open()) << app->status();
    keys.command("send 92 3c 64");
    ASSERT_EQ(keys.first_lines("got", 1, 2000ms).size(), 1u);
    app->midi().hold_key_at(true, 62, 70);
    auto got = keys.first_lines("got", 2, 2000ms);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, (Bytes{0x92, 0x3C, 0x40}));
    EXPECT_EQ(got[1].bytes, (Bytes{0x90, 0x3E, 0x46}));

    app->midi().set_thru(false);  // the OSC service is not running
    // There are 34 lines: the 2 notes, then two messages on each of sixteen channels, from B0 40
    // 00 on channel 1 at index 2 to BF 7B 00 on channel 16 at index 33.
    got = keys.first_lines("got", 34, 2000ms);
    ASSERT_EQ(got.size(), 34u);
    EXPECT_EQ(got[2].bytes, (Bytes{0xB0, 0x40, 0x00}));
    EXPECT_EQ(got[33].bytes, (Bytes{0xBF, 0x7B, 0x00}));
}

}  // namespace
}  // namespace tarnvik::live
