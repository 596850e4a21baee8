// A peer written with liblo, another implementation of the protocol: it sends
// from its own server socket and decodes what comes back itself, so our
// encoder and decoder are not checked against each other alone.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tarnvik/osc/liblo_peer.hpp"
#include "tarnvik/osc/service.hpp"

namespace tarnvik::osc {
namespace {

using namespace std::chrono_literals;
using testing::LibloPeer;
using testing::Received;


// The service listens on port 0, so the system picks the port and tests read it from
// `service->port`. A host clock at 48000 makes one second 48000 frames. Only the events receiver
// is kept for the tests to read.
class OscWithLiblo : public ::testing::Test {
protected:
    std::shared_ptr<player::Clock> clock = std::make_shared<player::Clock>();
    std::shared_ptr<player::Stats> stats = std::make_shared<player::Stats>();
    player::Receiver<player::TimedEvent> events;
    std::unique_ptr<OscIn> service;

    void SetUp() override {
        clock->host = true;
        clock->rate = 48000.0;
        auto [events_tx, events_rx] = player::channel<player::TimedEvent>();
        auto [cmds_tx, cmds_rx] = player::channel<player::Cmd>();
        events = std::move(events_rx);
        auto started = listen(0, PlayerSide{events_tx, cmds_tx, clock, 0, stats, std::make_shared<touch::TouchTable>()},
                              "Bellowyn", nullptr);
        // A fatal failure in SetUp stops the test before its body runs, so `service` is never used
        // empty.
        ASSERT_TRUE(started) << started.error();
        service = std::move(*started);
    }
};

// The reply to ping 7 "hello" is "isis": 12 and the service name first, then the echoed 7 and
// "hello". It must come from the service's own port.
TEST_F(OscWithLiblo, PingsAreAnsweredFromTheOscPort) {
    LibloPeer peer(service->port);
    ASSERT_GT(lo_send_from(peer.target(), peer.server(), LO_TT_IMMEDIATE, "/tq/ping", "is", 7, "hello"), 0);
    auto pong = peer.next();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->path, "/tq/pong");
    EXPECT_EQ(pong->types, "isis");
    EXPECT_EQ(pong->ints, (std::vector<std::int32_t>{12, 7}));
    EXPECT_EQ(pong->texts, (std::vector<std::string>{"Bellowyn", "hello"}));
    EXPECT_EQ(pong->from_port, service->port);
}

// Both note-ons in the bundle must come out with one shared frame, at most 48000 frames (one
// second) ahead.
TEST_F(OscWithLiblo, ABundleTimeTaggedAheadPlaysItsNotesTogetherThatMuchLater) {
    LibloPeer peer(service->port);
    const auto tagged = std::chrono::steady_clock::now();
    lo_timetag at;
    lo_timetag_now(&at);
    at.sec += 1;  // one second ahead
    lo_bundle bundle = lo_bundle_new(at);
    lo_message first = lo_message_new();
    lo_message_add_int32(first, 60);
    lo_message_add_int32(first, 100);
    lo_message second = lo_message_new();
    lo_message_add_int32(second, 64);
    lo_message_add_int32(second, 90);
    lo_bundle_add_message(bundle, "/tq/note_on", first);
    lo_bundle_add_message(bundle, "/tq/note_on", second);
    ASSERT_GT(lo_send_bundle_from(peer.target(), peer.server(), bundle), 0);
    lo_bundle_free_recursive(bundle);

    std::vector<player::TimedEvent> got;
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (got.size() < 2 && std::chrono::steady_clock::now() < until) {
        // Polls without blocking every millisecond, for at most two seconds.
        if (auto e = events.try_recv()) got.push_back(*e);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].frame, got[1].frame);
    // The delay is the tag less the clock when the datagram arrived: shorter
    // by at most the time the datagram took.
    const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - tagged).count();
    EXPECT_LE(got[0].frame, 48000u);
    // The lower bound allows for the time the datagram took: if 0.01 s passed, the frame must be
    // at least 48000 × 0.99 − 1 = 47519.
    EXPECT_GE(static_cast<double>(got[0].frame), 48000.0 * (1.0 - took_s) - 1.0);
}

// Asking with /tq/limiting 1 makes later limiter reports go back to the asker's address from the
// OSC port.
TEST_F(OscWithLiblo, LimiterReportsGoToTheAskerFromTheOscPort) {
    LibloPeer peer(service->port);
    ASSERT_GT(lo_send_from(peer.target(), peer.server(), LO_TT_IMMEDIATE, "/tq/limiting", "i", 1), 0);
    // The pause lets the service take the ask before the raise, or there would be no one to report
    // to.
    std::this_thread::sleep_for(50ms);
    stats->limiting_db_osc.raise(3.04f);
    auto report = peer.next();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->path, "/tq/limiting_db");
    EXPECT_EQ(report->types, "fs");
    // A raise of 3.04 is reported as 3.0.
    EXPECT_EQ(report->floats, std::vector<float>{3.0f});
    EXPECT_EQ(report->texts, std::vector<std::string>{"Bellowyn"});
    EXPECT_EQ(report->from_port, service->port);
}

}  // namespace
}  // namespace tarnvik::osc
