// The live state's OSC service: started with it, retried once a second while
// its port is taken, restarted in place, and reported by the OSC action.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/osc/peer.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live {
namespace {

using namespace std::chrono_literals;

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Whether the service on `port` answers a ping.
bool answers(std::uint16_t port) {
    osc::testing::Peer peer;
    peer.send("/tq/ping", {}, port);
    auto pong = peer.reply(1000ms);
    return pong && pong->message.address == "/tq/pong";
}

class LiveOsc : public testing::LiveHarness {
protected:
    void SetUp() override {
        LiveHarness::SetUp();
        fakes = std::make_shared<testing::FakeBuilds>();
    }
    std::string listening(std::uint16_t port) const {
        return "OSC is listening on port " + std::to_string(port) + ", where Scribbane plays.";
    }
};

TEST_F(LiveOsc, ATakenPortIsTakenAtTheFirstRetryAfterItIsFreed) {
    auto holder = platform::udp::Socket::bind_loopback(0);
    const std::uint16_t port = *holder->local_port();
    LiveArgs options = args();
    options.osc_in = port;
    ASSERT_TRUE(start(options));
    const std::string name(product::get().name);
    EXPECT_EQ(app->status(), "OSC is off: port " + std::to_string(port) + " is in use by another program. " + name +
                                    " takes the port as soon as it is free.");
    EXPECT_FALSE(app->view().ports.osc_listening);

    pump(1100ms);  // one failed retry says nothing
    EXPECT_FALSE(app->view().ports.osc_listening);
    EXPECT_NE(app->status().find("OSC is off"), std::string::npos);

    *holder = platform::udp::Socket();
    pump(500ms);
    EXPECT_FALSE(app->view().ports.osc_listening) << "not before the next once-a-second try";
    pump(600ms);
    ASSERT_TRUE(app->view().ports.osc_listening);
    EXPECT_EQ(app->view().top.osc_port, port);
    EXPECT_EQ(app->status(), listening(port));
    EXPECT_FALSE(app->osc().retrying());
    EXPECT_TRUE(answers(port));
}

TEST_F(LiveOsc, ARestartJoinsBothThreadsAndListensOnTheSamePort) {
    const std::uint16_t port = testing::free_udp_port();
    LiveArgs options = args();
    options.osc_in = port;
    ASSERT_TRUE(start(options));
    ASSERT_TRUE(app->view().ports.osc_listening);
    EXPECT_EQ(app->status(), "");
    const std::size_t threads = thread_count();
    osc::testing::Peer peer;
    peer.send("/tq/cc", {64, 127}, port);
    ASSERT_TRUE(answers(port));
    ASSERT_EQ(app->osc().service()->heard->load(), 1u);

    app->osc().listen_osc();  // as a restart of the player does
    ASSERT_TRUE(app->view().ports.osc_listening);
    EXPECT_EQ(app->osc().service()->heard->load(), 0u) << "a new service counts afresh";
    EXPECT_EQ(app->view().top.osc_port, port);
    EXPECT_EQ(thread_count(), threads) << "the old listener and reporter are joined, two new ones run";
    EXPECT_TRUE(answers(port));
}

// The companion's picture colour requests are answered with the video maker's
// sentences, before and after a restart of the service.
TEST_F(LiveOsc, PictureColoursAreAnsweredBeforeAndAfterARestart) {
    const std::uint16_t port = testing::free_udp_port();
    LiveArgs options = args();
    options.osc_in = port;
    ASSERT_TRUE(start(options));
    ASSERT_TRUE(app->view().ports.osc_listening);
    const std::string picture = (scratch / "gone.png").string();
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted);
        if (restarted) app->osc().listen_osc();
        osc::testing::Peer peer;
        peer.send("/tq/picture_color", {picture}, port);
        auto answer = peer.reply();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->message.address, "/tq/picture_color");
        ASSERT_EQ(answer->message.args.size(), 2u);
        EXPECT_EQ(answer->message.args[0], osc::Arg(std::string("failed")));
        EXPECT_EQ(answer->message.args[1], osc::Arg(std::string("The background picture gone.png isn't there any more.")));
    }
}

TEST_F(LiveOsc, PortZeroListensOnlyWhenAskedThenOnTheEditionsPort) {
    ASSERT_TRUE(start());
    EXPECT_FALSE(app->view().ports.osc_listening);
    EXPECT_EQ(app->status(), "");
    pump(2000ms);
    EXPECT_FALSE(app->view().ports.osc_listening);

    const std::uint16_t port = product::get().osc_port;
    if (!platform::udp::Socket::bind_loopback(port)) GTEST_SKIP() << "another program holds port " << port;
    app->run_action(act::OscNow{});
    ASSERT_TRUE(app->view().ports.osc_listening) << app->status();
    EXPECT_EQ(app->view().top.osc_port, port);
    EXPECT_EQ(app->status(), listening(port));
    put_status("");
    app->run_action(act::OscNow{});  // while listening it only says so again
    EXPECT_EQ(app->status(), listening(port));
}

TEST_F(LiveOsc, RoutingToAMissingPortSaysWhyAndKeepsTheEngine) {
    LiveArgs options = args();
    options.osc_in = testing::free_udp_port();
    ASSERT_TRUE(start(options));
    app->midi_out().set_port("no port is called this");
    put_status("Ready.");
    app->osc().route_osc(true);
    EXPECT_TRUE(app->status().starts_with("Ready. What comes in by OSC can't go there: "));
    EXPECT_TRUE(app->status().ends_with("."));
    EXPECT_FALSE(app->status().ends_with(".."));
    EXPECT_FALSE(app->osc().service()->live_out->on());
}

// What oscsend sends is played by the live state's engine.
TEST_F(LiveOsc, AnOscsendNoteReachesTheEngine) {
    if (std::system("command -v oscsend >/dev/null") != 0) GTEST_SKIP() << "oscsend (liblo-tools) is missing";
    LiveArgs options = args();
    options.osc_in = testing::free_udp_port();
    fakes->record = true;
    ASSERT_TRUE(start(options));
    const std::string line = "oscsend 127.0.0.1 " + std::to_string(options.osc_in) + " /tq/note_on ii 60 100";
    // oscsend closes its socket as it ends; a note that a busy machine let it
    // outlive is refused (and counted), so it is sent again.
    for (int tries = 0; tries < 20; ++tries) {
        const std::uint64_t refused = app->osc().service()->refused->load();
        ASSERT_EQ(std::system(line.c_str()), 0);
        ASSERT_TRUE(answers(options.osc_in));
        if (app->osc().service()->refused->load() == refused) break;
    }
    std::this_thread::sleep_for(200ms);  // the player's delay and a few pieces
    app.reset();                          // the engine is read once the render thread has stopped
    const auto kinds = fakes->made().at(0).state->kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), tarnvik_core::midi::EventKind(tarnvik_core::midi::EventKind::NoteOn{60, 100})), 1);
}

}  // namespace
}  // namespace tarnvik::live
