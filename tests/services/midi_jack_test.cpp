// MIDI ports on the test JACK server (started by scripts/services), against
// the JACK test peer's ports "out" and "in".
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "services/jack_peer.hpp"
#include "support/realtime_guard.hpp"
#include "tarnvik/midiout/port.hpp"
#include "tarnvik/player/midi_in.hpp"

namespace tarnvik::platform::midi {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using tarnvik::testing::JackPeer;

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// What reached an input callback, from any thread.
struct Received {
    std::mutex mutex;
    std::vector<Bytes> messages;
    void add(std::span<const std::uint8_t> m) {
        std::lock_guard lock(mutex);
        messages.emplace_back(m.begin(), m.end());
    }
    std::vector<Bytes> wait(std::size_t count) {
        for (int i = 0; i < 400; ++i) {
            {
                std::lock_guard lock(mutex);
                if (messages.size() >= count) return messages;
            }
            std::this_thread::sleep_for(5ms);
        }
        std::lock_guard lock(mutex);
        return messages;
    }
};

class JackMidi : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        peer.emplace("midi", "Peer_Keys");
    }
    std::optional<JackPeer> peer;
};

TEST_F(JackMidi, ListsThePeersPortsAndOpensThemByPartOfTheNameInAnyCase) {
    tarnvik_core::testing::reset_breaches();
    EXPECT_TRUE(listed(player::midi_ports(), "Peer_Keys:out"));
    EXPECT_FALSE(listed(player::midi_ports(), "Peer_Keys:in"));
    EXPECT_TRUE(listed(midiout::ports(), "Peer_Keys:in"));

    Received received;
    auto input = player::open_midi_input("peer_keys", [&](auto m) { received.add(m); });
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->second, "Peer_Keys:out");
    // Our own clients are never offered.
    for (const auto& name : player::midi_ports()) EXPECT_FALSE(name.starts_with("tarnvik-")) << name;
    for (const auto& name : midiout::ports()) EXPECT_FALSE(name.starts_with("tarnvik-")) << name;

    const Bytes sysex{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    peer->command("send 90 3c 64");
    peer->command("send f0 7e 7f 06 01 f7");
    peer->command("send b0 81 ff");  // data bytes with the high bit set
    peer->command("send fe");
    EXPECT_EQ(received.wait(4), (std::vector<Bytes>{{0x90, 0x3C, 0x64}, sysex, {0xB0, 0x01, 0x7F}, {0xFE}}));

    auto output = midiout::connect("PEER_KEYS:IN");
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->second, "Peer_Keys:in");
    EXPECT_TRUE(output->first->send_raw(Bytes{0x80, 0x3C, 0x00}));
    std::thread([&] { output->first->send_raw(sysex); }).join();  // from another thread
    const auto got = peer->first_lines("got", 2, 2000ms);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, (Bytes{0x80, 0x3C, 0x00}));
    EXPECT_EQ(got[1].bytes, sysex);
    // The process callbacks neither allocated, locked nor logged.
    const auto breaches = tarnvik_core::testing::breaches();
    EXPECT_EQ(breaches.count, 0u) << breaches.first;
}

TEST_F(JackMidi, APortThatLeavesAndReturnsKeepsItsNameAndOpensAgain) {
    Received before;
    auto input = player::open_midi_input("Peer_Keys:out", [&](auto m) { before.add(m); });
    ASSERT_TRUE(input) << input.error();

    peer->command("leave");
    ASSERT_TRUE(peer->wait_for([](const std::string& l) { return l == "done"; }, 2000ms));
    EXPECT_FALSE(listed(player::midi_ports(), "Peer_Keys:out"));
    auto gone = player::open_midi_input("peer_keys", [](auto) {});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "no MIDI input matching 'peer_keys'");

    peer->command("return");
    ASSERT_TRUE(peer->wait_for([](const std::string& l) { return l == "done"; }, 2000ms));
    EXPECT_TRUE(listed(player::midi_ports(), "Peer_Keys:out"));
    Received after;
    auto again = player::open_midi_input("peer_keys", [&](auto m) { after.add(m); });
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->second, "Peer_Keys:out");
    peer->command("send 90 40 50");
    EXPECT_EQ(after.wait(1), (std::vector<Bytes>{{0x90, 0x40, 0x50}}));
    input->first.reset();  // the input whose port went away closes cleanly
}

// The peer's process callback never waits for the lock its reporter thread
// takes; what reaches its input in a period without the lock (as when that
// thread is descheduled holding it) is still recorded, or tests that count a
// port's notes would see one sounding that was released.
TEST_F(JackMidi, ThePeerRecordsWhatArrivesWhileItsReporterHoldsTheLock) {
    auto output = midiout::connect("Peer_Keys:in");
    ASSERT_TRUE(output) << output.error();
    peer->command("hold 300");
    ASSERT_TRUE(peer->wait_for([](const std::string& l) { return l == "holding"; }, 2000ms));
    EXPECT_TRUE(output->first->send_raw(Bytes{0x90, 0x3C, 0x64}));
    EXPECT_TRUE(output->first->send_raw(Bytes{0x80, 0x3C, 0x00}));
    ASSERT_TRUE(peer->wait_for([](const std::string& l) { return l == "done"; }, 2000ms));
    const auto got = peer->first_lines("got", 2, 1000ms);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, (Bytes{0x90, 0x3C, 0x64}));
    EXPECT_EQ(got[1].bytes, (Bytes{0x80, 0x3C, 0x00}));
}

TEST_F(JackMidi, ClosingWhileThePeerFloodsNeverCallsBackAfterwards) {
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false};
    auto input = player::open_midi_input("peer_keys", [&](auto) {
        inside = true;
        ++calls;
        inside = false;
    });
    ASSERT_TRUE(input) << input.error();
    peer->command("flood 90 3c 64");
    for (int i = 0; i < 400 && calls < 200; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GE(calls, 200);
    input->first.reset();
    EXPECT_FALSE(inside);
    const int after_close = calls;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls, after_close);
    peer->command("calm");
}

}  // namespace
}  // namespace tarnvik::platform::midi
