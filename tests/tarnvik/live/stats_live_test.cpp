// The statistics and the meters of a running live state, through the harness.
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/live/text_pieces.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik_core/stream/engine.hpp"

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::file_text;
using testing::split;

class LiveStats : public testing::LiveHarness {
protected:
    bool measuring_before = false;

    void SetUp() override {
        LiveHarness::SetUp();
        fakes = std::make_shared<testing::FakeBuilds>();
        measuring_before = tarnvik_core::stream::MEASURING.load();
    }
    // The switch is process-wide and the live state only ever sets it.
    void TearDown() override {
        LiveHarness::TearDown();
        tarnvik_core::stream::set_measuring(measuring_before);
    }

    player::Stats& shared() { return *app->output.player->stats; }

    // Hands the live state a period as the render thread would, with dropouts
    // at the given device frames.
    void publish(const player::Snapshot& period, std::vector<std::uint64_t> dropout_frames) {
        {
            std::lock_guard hold(shared().dropout_lock);
            shared().dropout_frames = std::move(dropout_frames);
        }
        std::lock_guard hold(shared().snapshot_lock);
        shared().snapshot = period;
    }

    // Frames drawn as the window draws them: a tick, then one more frame counted.
    void draw(int frames) {
        for (int i = 0; i < frames; ++i) {
            pump(FRAME);
            app->frame_drawn();
        }
    }
};

TEST_F(LiveStats, ASilentRunOfThreeSecondsLogsAHeaderAndARowEachSecond) {
    const fs::path log = scratch / "stats.tsv";
    ::setenv("TARNVIK_STATS_LOG", log.c_str(), 1);
    ASSERT_TRUE(start());
    EXPECT_TRUE(tarnvik_core::stream::MEASURING.load());
    EXPECT_EQ(file_text(log), log_header());  // before the first frame

    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
        draw(1);
        std::this_thread::sleep_for(FRAME);
    }

    std::vector<std::string> lines = split(file_text(log), '\n');
    ASSERT_EQ(lines.back(), "");  // every row ends with a line feed
    lines.pop_back();
    ASSERT_GE(lines.size(), 3u);
    ASSERT_LE(lines.size(), 4u);
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(split(lines[i], '\t').size(), LOG_COLUMNS) << lines[i];
    ASSERT_EQ(app->stats().history.size(), lines.size() - 1);
    const std::string& line = app->stats().history.back();
    EXPECT_NE(line.find(" | strings "), std::string::npos) << line;  // measured
    EXPECT_NE(line.find(" drawings a second, Bellowyn "), std::string::npos) << line;
}

TEST_F(LiveStats, APublishedPeriodBecomesALineWithTheLiveStatesFigures) {
    const fs::path log = scratch / "stats.tsv";
    ::setenv("TARNVIK_STATS_LOG", log.c_str(), 1);
    ASSERT_TRUE(start());
    draw(30);  // 990 ms of the manual clock
    ASSERT_TRUE(app->stats().history.empty()) << "the render thread published within the test's first second";

    player::Snapshot period;
    period.peak_count = 3;
    publish(period, {48000, 96000});
    draw(1);

    ASSERT_EQ(app->stats().history.size(), 1u);
    const std::string& line = app->stats().history.back();
    // 30 frames drawn when the 31st tick, 1023 ms after the start, made the line.
    EXPECT_NE(line.find("| window 29 drawings a second, Bellowyn "), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(" | dropouts at 1000, 2000 ms")) << line;
    const std::vector<std::string> row = split(split(file_text(log), '\n').at(1), '\t');
    EXPECT_EQ(row.at(5), "1000.0;2000.0");
    EXPECT_EQ(row.at(8), "2");  // three engines, one slot on
    EXPECT_TRUE(shared().dropout_frames.empty());

    // A tick with no new period leaves everything as it was.
    const Diagnostics before = app->stats();
    {
        std::lock_guard hold(shared().dropout_lock);
        shared().dropout_frames = {144000};
    }
    draw(1);
    EXPECT_EQ(app->stats().history, before.history);
    EXPECT_EQ(app->stats().since, before.since);
    EXPECT_EQ(app->stats().frames_then, before.frames_then);
    EXPECT_EQ(app->stats().cpu_seconds, before.cpu_seconds);
    EXPECT_EQ(shared().dropout_frames, std::vector<std::uint64_t>{144000});
}

TEST_F(LiveStats, ALogInAMissingFolderWritesNothingAndSaysNothing) {
    const fs::path log = scratch / "missing" / "stats.tsv";
    ::setenv("TARNVIK_STATS_LOG", log.c_str(), 1);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(start());
    publish(player::Snapshot{}, {});
    draw(1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(app->status(), "");
    EXPECT_EQ(app->stats().history.size(), 1u);
    EXPECT_FALSE(fs::exists(scratch / "missing"));
}

TEST_F(LiveStats, WithoutALogOnlyAnExactOneTurnsMeasuringOn) {
    for (const char* value : {"0", "yes"}) {
        tarnvik_core::stream::set_measuring(false);
        ::setenv("TARNVIK_MEASURE", value, 1);
        ASSERT_TRUE(start());
        EXPECT_FALSE(tarnvik_core::stream::MEASURING.load()) << value;
        EXPECT_FALSE(app->stats().log);
        app.reset();
    }
    ::setenv("TARNVIK_MEASURE", "1", 1);
    ASSERT_TRUE(start());
    EXPECT_TRUE(tarnvik_core::stream::MEASURING.load());
}

TEST_F(LiveStats, TheMetersFollowThePlayersPeaksAndTheHoldLastsASecondAndAHalf) {
    ASSERT_TRUE(start());
    // Both sides, so that the fake engine's own quieter peaks never raise the hold again.
    shared().peak_left.raise(0.9f);
    shared().peak_right.raise(0.9f);
    shared().limiting_db.raise(6.0f);
    draw(1);
    const Meters& meters = app->output.meters;
    EXPECT_EQ(meters.level[0], 0.9f);
    EXPECT_EQ(meters.limiter, 6.0f);
    EXPECT_EQ(meters.hold, (std::array<float, 2>{0.9f, 0.9f}));
    EXPECT_LT(shared().peak_left.load(), 0.9f);  // taken, not left for the next tick

    draw(45);  // 1485 ms: still held
    EXPECT_EQ(meters.hold, (std::array<float, 2>{0.9f, 0.9f}));
    EXPECT_LT(meters.limiter, 0.1f);
    draw(2);
    EXPECT_LT(meters.hold[0], 0.9f);
    EXPECT_LT(meters.hold[1], 0.9f);
}

}  // namespace
}  // namespace tarnvik::live
