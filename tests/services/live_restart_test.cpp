// The live state changing its output for real: from the sound server's null
// sink to the card (a PCM over the test JACK server, whose reservation a helper
// of the test may hold) and back, with a JACK keyboard connected throughout.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>

#include <unistd.h>

#include "services/exclusive_rig.hpp"
#include "services/jack_peer.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/live/settings.hpp"
#include "tarnvik/platform/udp.hpp"
#include "tarnvik/platform/alsa_exclusive.hpp"
#include "tarnvik/player/output_rig.hpp"

namespace tarnvik::live {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using player::OutputMode;
using tarnvik::testing::JackPeer;

class LiveRestartOnServices : public testing::LiveHarness {
protected:
    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr || std::getenv("JACK_DEFAULT_SERVER") == nullptr) {
            GTEST_SKIP() << "needs scripts/services";
        }
        LiveHarness::SetUp();
        fakes = std::make_shared<testing::FakeBuilds>();
        set_environment("JACK_NO_START_SERVER", "1");
        // The card: a PCM over the JACK peer's two inputs, read from HOME's .asoundrc
        // at the library's first use in the process: the same name as every check of the card's.
        const std::string client = "tarnvik_peer_" + std::to_string(::getpid());
        std::ofstream(scratch / ".asoundrc") << "pcm.tarnvik_jack { type jack playback_ports { 0 " << client
                                             << ":in_1 1 " << client << ":in_2 } }\n"
                                             << "pcm.tarnvik_excl { type plug slave.pcm \"tarnvik_jack\" }\n";
        const fs::path wav = scratch / "card.wav";
        card.emplace(std::vector<std::string>{TARNVIK_JACK_PEER, "audio", client, "20", wav.string()});
        ASSERT_TRUE(player::testing::eventually([&] { return fs::exists(wav.string() + ".ready"); }))
            << "the JACK peer did not start";
        exclusive::set_target_for_tests(exclusive::Target{"tarnvik_excl", -1});
    }
    void TearDown() override {
        LiveHarness::TearDown();
        card.reset();
        keyboards.clear();
    }

    std::string connected() const { return app->midi().connected() ? app->view().ports.midi_in : "(none)"; }
    // A note from the keyboard reaches the running player's touch table. JACK
    // joins the ports in its own next cycle after the restart, and a note sent
    // before that is gone (as from a real keyboard), so the note is played again
    // until one arrives.
    bool keyboard_plays(JackPeer& keys) {
        const std::uint32_t before = app->output().player().touch->last() >> 16;
        const auto arrived = [&] { return (app->output().player().touch->last() >> 16) != before; };
        for (int attempt = 0; attempt < 20; ++attempt) {
            keys.command("send 90 3c 40");
            if (player::testing::eventually(arrived, 500ms)) return true;
        }
        return false;
    }

    std::optional<exclusive::Child> card;
    std::list<JackPeer> keyboards;
};

TEST_F(LiveRestartOnServices, SharedToTheCardAndBackKeepsTheKeyboardVolumeAndMute) {
    JackPeer& keys = keyboards.emplace_back("midi", "Restart_Keys");
    LiveArgs options = args();
    options.silent = false;
    options.midi_in = "restart_keys";
    options.osc_in = *platform::udp::Socket::bind_loopback(0)->local_port();  // a port free now
    ASSERT_TRUE(start(options));
    ASSERT_TRUE(app->view().ports.osc_listening);
    const auto osc_listens = [&] {
        const LiveView view = app->view();
        return view.ports.osc_listening && view.top.osc_port == options.osc_in;
    };
    ASSERT_EQ(app->view().output_mode, OutputMode::Shared);
    ASSERT_EQ(connected(), "Restart_Keys:out");
    for (int step = 0; step < 9; ++step) app->run_action(act::VolumeDown{});
    app->run_action(act::Mute{});

    app->output().set_output(true);
    ASSERT_EQ(app->view().output_mode, OutputMode::Exclusive) << app->status();
    EXPECT_TRUE(app->status().starts_with("Output: tarnvik_excl")) << app->status();
    EXPECT_EQ(connected(), "Restart_Keys:out");
    EXPECT_TRUE(keyboard_plays(keys));
    EXPECT_TRUE(osc_listens());
    EXPECT_EQ(app->output().player().stats->volume_db.load(), -9.0f);
    EXPECT_TRUE(app->output().player().stats->muted.load());
    EXPECT_EQ(setting(settings, "output"), "exclusive");
    settle();

    app->output().set_delay(0.05);
    EXPECT_EQ(app->view().output_mode, OutputMode::Exclusive) << app->status();
    EXPECT_DOUBLE_EQ(app->output().delay_s(), 0.05);
    EXPECT_EQ(setting(settings, "delay"), "0.050");

    app->output().set_output(false);
    ASSERT_EQ(app->view().output_mode, OutputMode::Shared) << app->status();
    EXPECT_TRUE(app->status().ends_with(", shared with other programs.")) << app->status();
    EXPECT_EQ(connected(), "Restart_Keys:out");
    EXPECT_TRUE(keyboard_plays(keys));
    EXPECT_TRUE(osc_listens());
    EXPECT_TRUE(app->output().player().stats->muted.load());
    EXPECT_EQ(setting(settings, "output"), "shared");
    settle();
    EXPECT_NE(mixer().slots[0].engine, nullptr) << "the sound is built again for the new player";
}

TEST_F(LiveRestartOnServices, ACardWhoseHolderRefusesLeavesTheSharedOutputWithItsReason) {
    exclusive::set_target_for_tests(exclusive::Target{"tarnvik_excl", 0});
    exclusive::ReservationHolder holder(false);
    JackPeer& keys = keyboards.emplace_back("midi", "Refused_Keys");
    LiveArgs options = args();
    options.silent = false;
    options.midi_in = "refused_keys";
    ASSERT_TRUE(start(std::move(options)));

    app->output().set_output(true);
    EXPECT_EQ(app->view().output_mode, OutputMode::Shared);
    EXPECT_EQ(app->status(),
              "The output is still shared: tarnvik_excl: in use by another program in exclusive mode.");
    EXPECT_EQ(connected(), "Refused_Keys:out");
    EXPECT_TRUE(keyboard_plays(keys));
    EXPECT_FALSE(setting(settings, "output"));
}

}  // namespace
}  // namespace tarnvik::live
