// Takes and renders of the live state on the sound server: what is played on
// the on-screen keys is recorded into a FLAC file that checks whole and a MIDI
// file with the notes at their times; the loaded file renders beside it.
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik_core/loudness.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/stream/engine.hpp"

namespace tarnvik::live {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tarnvik_core::midi::EventKind;

class LiveTakesOnServices : public testing::LiveHarness {
protected:
    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        LiveHarness::SetUp();
        LiveArgs options = args();
        options.silent = false;
        options.delay = 0.1;
        options.home = scratch;
        ASSERT_TRUE(start(std::move(options)));
    }
    // Ticks in real time until `done` or `most` has passed.
    template <class Done>
    void pump_until(Done done, std::chrono::milliseconds most) {
        for (auto waited = 0ms; waited < most && !done(); waited += FRAME) {
            std::this_thread::sleep_for(FRAME);
            pump(FRAME);
        }
    }
    std::vector<fs::path> written(std::string_view extension) const {
        std::vector<fs::path> out;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(app->recordings(), error))
            if (entry.path().extension() == extension) out.push_back(entry.path());
        return out;
    }
};

std::vector<float> channel_of(const fs::path& path, int& rate, std::size_t channel = 0) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    rate = info.samplerate;
    std::vector<float> out;
    for (std::size_t i = channel; i < samples.size(); i += static_cast<std::size_t>(info.channels)) out.push_back(samples[i]);
    return out;
}

std::vector<float> left_of(const fs::path& path, int& rate) { return channel_of(path, rate, 0); }

TEST_F(LiveTakesOnServices, PlayedKeysAreRecordedAsSoundAndNotes) {
    app->run_action(act::Record{});
    pump_until([&] { return app->output().player().stats->record_state.load() == 1; }, 2000ms);
    app->midi().hold_key_at(true, 60, 110);
    std::this_thread::sleep_for(300ms);
    app->midi().hold_key_at(false, 60, 0);
    app->midi().hold_key_at(true, 67, 90);
    std::this_thread::sleep_for(300ms);
    app->midi().hold_key_at(false, 67, 0);
    pump_until([&] { return app->takes().recording(); }, 2000ms);
    ASSERT_TRUE(app->takes().recording()) << app->status();
    app->run_action(act::Record{});
    app->run_action(act::Record{});  // twice: the take ends at once
    pump_until([&] { return !written(".mid").empty() && app->view().take.writing == 0; }, 10000ms);
    EXPECT_TRUE(app->status().starts_with("Recorded ")) << app->status();
    EXPECT_NE(app->status().find("_2_notes.flac"), std::string::npos) << app->status();

    const auto flacs = written(".flac");
    ASSERT_EQ(flacs.size(), 1u);
    EXPECT_EQ(std::system(("flac -t -s '" + flacs[0].string() + "'").c_str()), 0);
    int rate = 0;
    const std::vector<float> left = left_of(flacs[0], rate);
    ASSERT_FALSE(left.empty());
    // The take starts with a second of what was rendered before its first note.
    std::size_t first_sound = 0;
    while (first_sound < left.size() && std::abs(left[first_sound]) < 1e-3f) ++first_sound;
    EXPECT_NEAR(static_cast<double>(first_sound) / rate, 1.0, 0.05);

    const auto mids = written(".mid");
    ASSERT_EQ(mids.size(), 1u);
    std::ifstream mid(mids[0], std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(mid), {}};
    const auto song = tarnvik_core::midi::parse(bytes);
    ASSERT_TRUE(song) << song.error();
    std::vector<double> ons;
    for (const auto& e : song->events)
        if (e.kind.is<EventKind::NoteOn>()) ons.push_back(e.at);
    ASSERT_EQ(ons.size(), 2u);
    // A note is stamped at the frame it was heard, and the take's time 0 lies
    // the one-second pre-roll before the start of the render step that heard
    // the first note: so that note lies in [1 s, 1 s + one step), read back at
    // the file's 1/960 s. A delay of 0.1 s renders in blocks, not 128-frame pieces.
    const player::Player& rendering = app->output().player();
    ASSERT_FALSE(rendering.pieces);
    const double step_s = static_cast<double>(tarnvik_core::stream::BLOCK_FRAMES) / rendering.clock->rate;
    const double half_tick_s = 0.5 / 960.0;
    EXPECT_GE(ons[0], 1.0 - half_tick_s);
    EXPECT_LT(ons[0], 1.0 + step_s + half_tick_s);
    EXPECT_NEAR(ons[1] - ons[0], 0.3, 0.05);
}

TEST_F(LiveTakesOnServices, AShortFileRendersWhileThePlayerPlays) {
    app->file().load_file(write_song("short.mid", {{EventKind::NoteOn{60, 100}, 0.0, 0}, {EventKind::NoteOff{60}, 0.5, 0}}),
                   false);
    app->run_action(act::RenderFile{});
    pump_until([&] { return !app->view().take.rendering; }, 60000ms);
    ASSERT_FALSE(app->view().take.rendering);
    EXPECT_TRUE(app->status().starts_with("Rendered short_")) << app->status();
    const auto flacs = written(".flac");
    ASSERT_EQ(flacs.size(), 1u);
    EXPECT_EQ(std::system(("flac -t -s '" + flacs[0].string() + "'").c_str()), 0);
    int rate = 0;
    const std::vector<float> left = channel_of(flacs[0], rate, 0);
    const std::vector<float> right = channel_of(flacs[0], rate, 1);
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(rate, static_cast<int>(std::lround(app->output().player().clock->rate)));
    // The level the report names is the level of the written file.
    const std::string& report = app->status();
    const std::size_t level_at = report.find("). ");
    ASSERT_NE(level_at, std::string::npos) << report;
    const double said_lufs = std::stod(report.substr(level_at + 3));
    EXPECT_NEAR(tarnvik_core::loudness::integrated(left, right, rate), said_lufs, 0.1) << report;
}

}  // namespace
}  // namespace tarnvik::live
