// Nothing real-time in a playing player allocates, frees, blocks on a lock or
// writes a line: starting and stopping shared and silent players with a file
// playing, and a host's audio thread rendering Host mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/realtime_guard.hpp"
#include "tarnvik/player/output_rig.hpp"
#include "tarnvik/player/play_file.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik_core/stream/fake_engine.hpp"
#include "tarnvik_core/stream/layers.hpp"

namespace tarnvik::player {
namespace {

using namespace std::chrono_literals;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;
using testing::eventually;

// Two layers of fake engines that record nothing (they render on marked threads).
std::unique_ptr<tarnvik_core::stream::Engine> layered() {
    auto mix = std::make_unique<tarnvik_core::stream::layers::LayerMix>(48000.0);
    for (std::size_t slot = 0; slot < 2; ++slot) {
        auto [engine, state] = tarnvik_core::stream::testing::fake();
        state->record = false;
        mix->set(slot, std::move(engine), {.channels = 0xFFFF});
    }
    return mix;
}

tarnvik_core::midi::Performance chords() {
    tarnvik_core::midi::Performance song;
    for (int i = 0; i < 20; ++i) {
        const double at = 0.01 * i;
        song.events.push_back(Event{EventKind::NoteOn{static_cast<std::uint8_t>(48 + i), 90}, at, 0});
        song.events.push_back(Event{EventKind::Sustain{127}, at, 0});
        song.events.push_back(Event{EventKind::NoteOff{static_cast<std::uint8_t>(48 + i)}, at + 0.05, 0});
    }
    return song;
}

void play_a_while(Player& p) {
    FilePlayback file = play_file(p, chords());
    ASSERT_TRUE(eventually([&] { return file.done(); }));
    const std::uint64_t until = p.stats->rendered.load() + 24000;
    ASSERT_TRUE(eventually([&] { return p.stats->rendered.load() > until; }));
    p.panic();
    p.layers([](tarnvik_core::stream::layers::LayerMix&) {});
    (void)p.cmd.send(Cmd{Cmd::Swap{layered()}});  // the old engine fades and goes to the reclaim thread
    std::this_thread::sleep_for(50ms);
}

TEST(PlayerRealtime, SharedAndSilentPlayersWithAFilePlaying) {
    tarnvik_core::testing::reset_breaches();
    for (int round = 0; round < 2; ++round) {
        auto silent = Player::start(layered(), 0.02, OutputMode::Silent, 0);
        ASSERT_TRUE(silent) << silent.error();
        play_a_while(**silent);
        silent->reset();

        // A device that pulls 256 frames every 5.3 ms on its own thread.
        auto shared = Player::start(layered(), 0.02, OutputMode::Shared, 0, testing::paced(256));
        ASSERT_TRUE(shared) << shared.error();
        play_a_while(**shared);
        shared->reset();
    }
    const auto breaches = tarnvik_core::testing::breaches();
    EXPECT_EQ(breaches.count, 0u) << breaches.first;
}

// A file whose first instant holds a 100,000-note chord: the file play feeds
// it as the render thread takes it, and the clock keeps to the wall's pace
// (within 90 % over 2 s; an instrumented build, whose player falls behind the
// wall even with nothing to play, is held to 90 % of its own pace without the chord).
TEST(PlayerRealtime, AHundredThousandNoteChordKeepsTheClockGoing) {
    auto started = Player::start(layered(), 0.02, OutputMode::Silent, 0);
    ASSERT_TRUE(started) << started.error();
    Player& p = **started;
    ASSERT_TRUE(eventually([&] { return p.clock->now() > 0; }));
    // The clock's pace against the wall's over `wall`.
    const auto pace = [&](std::chrono::milliseconds wall) {
        const auto began = std::chrono::steady_clock::now();
        const std::uint64_t from = p.clock->now();
        std::this_thread::sleep_for(wall);
        const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        return static_cast<double>(p.clock->now() - from) / p.clock->rate / wall_s;
    };
    const double unloaded = std::min(pace(1000ms), 1.0);

    tarnvik_core::midi::Performance chord;
    for (int i = 0; i < 100000; ++i) {
        chord.events.push_back(Event{EventKind::NoteOn{static_cast<std::uint8_t>(21 + i % 88), 90}, 0.0, 0});
    }
    tarnvik_core::testing::reset_breaches();
    FilePlayback file = play_file(p, std::move(chord));
    const double loaded = pace(2000ms);
    EXPECT_GE(loaded, 0.9 * unloaded) << "the clock kept " << loaded << " of the wall's pace, " << unloaded
                                      << " without the chord";
    EXPECT_TRUE(eventually([&] { return file.done(); })) << "the whole chord went in";
    const auto breaches = tarnvik_core::testing::breaches();
    EXPECT_EQ(breaches.count, 0u) << breaches.first;
}

TEST(PlayerRealtime, HostsAudioThreadRendersHostMode) {
    auto player = Player::start(layered(), 0.01, OutputMode::Host, 48000);
    ASSERT_TRUE(player) << player.error();
    Player& p = **player;
    // Sent from other threads ahead of time: commands and events the block takes.
    (void)p.cmd.send(Cmd{Cmd::Swap{layered()}});
    (void)p.events.send(TimedEvent{100, 0, EventKind::NoteOn{60, 90}});
    tarnvik_core::testing::reset_breaches();
    std::thread host([&] {
        std::vector<float> left(512), right(512);
        for (int block = 0; block < 400; ++block) {
            std::lock_guard hold(p.host_lock);
            p.host->event(static_cast<std::size_t>(block % 512), 0, EventKind::NoteOn{static_cast<std::uint8_t>(40 + block % 40), 100});
            p.host->event(static_cast<std::size_t>((block + 7) % 512), 0, EventKind::NoteOff{static_cast<std::uint8_t>(40 + block % 40)});
            p.host->render(left, right);
        }
    });
    host.join();
    const auto breaches = tarnvik_core::testing::breaches();
    EXPECT_EQ(breaches.count, 0u) << breaches.first;
    EXPECT_EQ(p.clock->now(), 400u * 512u);
}

}  // namespace
}  // namespace tarnvik::player
