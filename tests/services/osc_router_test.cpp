// OSC notes routed to a MIDI port reach the JACK test peer on time.
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "jack_peer.hpp"
#include "tarnvik/midiout/port.hpp"
#include "tarnvik/osc/listener.hpp"
#include "tarnvik/platform/udp.hpp"

namespace tarnvik::osc {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes bundle_in(double ahead_s, const Bytes& message) {
    const double at = ntp_now_s() + ahead_s;
    const auto seconds = static_cast<std::uint64_t>(at);
    const auto tag = seconds << 32 | static_cast<std::uint64_t>((at - static_cast<double>(seconds)) * 0x1p32);
    Bytes b{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
    for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(tag >> s));
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(message.size() >> s));
    b.insert(b.end(), message.begin(), message.end());
    return b;
}

TEST(OscRouterOnJack, RoutedNotesReachThePortAtTheirTimeAndRoutingOffSilencesIt) {
    if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
    tarnvik::testing::JackPeer peer("midi", "Peer_Osc");
    auto [events, events_rx] = player::channel<player::TimedEvent>();
    auto [cmds, cmds_rx] = player::channel<player::Cmd>();
    auto service = listen(0, PlayerSide{events, cmds, std::make_shared<player::Clock>(), 0,
                                        std::make_shared<player::Stats>(), std::make_shared<touch::TouchTable>()},
                          "Bellowyn", nullptr);
    ASSERT_TRUE(service) << service.error();
    auto port = midiout::connect("peer_osc:in");
    ASSERT_TRUE(port) << port.error();
    (*service)->route(std::move(port->first));

    auto sender = platform::udp::Socket::bind_loopback(0);
    const platform::udp::Address to{0x7F000001, (*service)->port};
    sender->send_to(encode("/tq/note_on", std::vector<Arg>{60, 100}), to);
    sender->send_to(bundle_in(0.5, encode("/tq/note_on", std::vector<Arg>{64, 90, 2})), to);
    const auto got = peer.first_lines("got", 2, 3000ms);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, (Bytes{0x90, 60, 100}));
    EXPECT_EQ(got[1].bytes, (Bytes{0x91, 64, 90}));
    // Half a second apart on the wall clock, give or take a few periods, the send
    // and the listener's waking on a busy machine: far from the 0 of a note
    // played as it came.
    EXPECT_NEAR(static_cast<double>(got[1].usec - got[0].usec), 500'000.0, 20'000.0);

    (*service)->route(nullptr);
    const auto closing = peer.first_lines("got", 34, 3000ms);
    ASSERT_EQ(closing.size(), 34u);
    EXPECT_EQ(closing[2].bytes, (Bytes{0xB0, 0x40, 0x00}));
    EXPECT_EQ(closing[33].bytes, (Bytes{0xBF, 0x7B, 0x00}));
}

}  // namespace
}  // namespace tarnvik::osc
