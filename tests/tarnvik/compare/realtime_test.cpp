// Nothing the render thread does in a compare session allocates, frees,
// blocks on a lock or writes a line: version switches, seeks, pause and a
// piece switch on a silent player.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/realtime_guard.hpp"
#include "support/scratch_folder.hpp"
#include "tarnvik/compare/loop.hpp"
#include "tarnvik/compare/wav_files.hpp"

namespace tarnvik::compare {
namespace {
using namespace std::chrono_literals;
using platform::terminal::Key;
using platform::terminal::KeyEvent;

// Builds two pieces of two versions each: a 0.5 s, 440 Hz tone at amplitudes 0.5 and 0.25, written
// as WAV files named piece_1_n, so loading and switching have real files to read.
TEST(CompareRealtime, SwitchesSeeksPauseAndAPieceSwitchOnASilentPlayer) {
    tarnvik::testing::ScratchFolder scratch("compare-realtime");
    std::vector<Set> pieces;
    for (const char* piece : {"one", "two"}) {
        Set set{piece, {}, std::nullopt};
        for (double amplitude : {0.5, 0.25}) {
            const auto path = scratch.path() / (std::string(piece) + "_1_" + std::to_string(set.versions.size()) + ".wav");
            const auto tone = testing::sine(24000, 440.0, 48000.0, amplitude);
            testing::write_float_wav(path, tone, tone, 48000);
            set.versions.push_back({"1 " + std::to_string(set.versions.size()), path});
        }
        pieces.push_back(set);
    }
    auto loaded = load(pieces[0], 48000.0, true);
    ASSERT_TRUE(loaded) << loaded.error();
    // Breaches are counted from here, after loading, so only the player's run and what follows it
    // count.
    tarnvik_core::testing::reset_breaches();
    auto started = player::Player::start(std::move(loaded->engine), 0.02, player::OutputMode::Silent, 0);
    ASSERT_TRUE(started) << started.error();
    App app;
    app.player = std::move(*started);
    app.pieces = pieces;
    app.control = loaded->control;
    app.overviews = loaded->overviews;
    app.gains_db = loaded->gains_db;
    // Each key waits 30 ms so the render thread processes blocks after every change: a switch, a
    // seek, an origin, a switch back, pause, resume and Home.
    for (const KeyEvent key : {KeyEvent{Key::Right}, KeyEvent{Key::Char, '.'}, KeyEvent{Key::Char, 'o'},
                               KeyEvent{Key::Left}, KeyEvent{Key::Space}, KeyEvent{Key::Space}, KeyEvent{Key::Home}}) {
        handle(app, key);
        std::this_thread::sleep_for(30ms);
    }
    switch_piece(app, 1);
    EXPECT_EQ(app.piece, 1u);
    EXPECT_TRUE(app.status.empty()) << app.status;
    handle(app, KeyEvent{Key::Right});
    std::this_thread::sleep_for(100ms);
    // The player is stopped before the breaches are read, so the render thread's last blocks are
    // counted too.
    app.player.reset();
    const auto breaches = tarnvik_core::testing::breaches();
    EXPECT_EQ(breaches.count, 0u) << breaches.first;
}

}  // namespace
}  // namespace tarnvik::compare
