/*
 * Tests the live statistics from their figures to their outputs. A `Diagnostics` starting point
 * and a later `Moment` go through `figures_of` into `Figures`. `stats_line` turns those into the
 * status text, and `log_row` into a tab-separated row of `LOG_COLUMNS` fields. `take_period` moves
 * a waiting snapshot and its dropout frames out of the shared `player::Stats`. `add` then appends
 * the line to a history capped at `HISTORY_LINES`, writes a row when a log path is set, and moves
 * the interval's start to the moment given. `start_log` writes the header only into a missing or
 * empty file.
 */
#include "tarnvik/live/stats.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnvik/live/text_pieces.hpp"
#include "tarnvik/platform/cpu_time.hpp"

namespace tarnvik::live {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

using testing::file_text;
using testing::split;

// A measured period of one second with every counter the statistics show set
// to a value that is easy to read back.
player::Snapshot measured_period() {
    player::Snapshot s;
    s.seconds = 1.0;
    // Load is kept in tenths of a percent: 123 reads "load 12.3%" in the line and 12.3 in the log.
    s.load = 123;
    s.busiest = 0.456;
    s.limiting_db = 1.5f;
    s.measured = true;
    // 2,500,000 ns of limiter work in the 1 s period is 2.5 ms of 1000 ms, which reads "limiter
    // 0.25" as a percentage of a core.
    s.limiter_ns = 2'500'000;
    s.peak_count = 2;
    for (std::size_t i = 0; i < 11; ++i) {
        // Part times are in nanoseconds. Part 0 at 1,000,000 ns over 1 s reads "strings 0.10" (%
        // of a core). Busiest part 0 at 10,000 ns reads "strings 0.01" (ms).
        s.parts.field[i] = (i + 1) * 1'000'000;
        s.busiest_parts.field[i] = (i + 1) * 10'000;
    }
    auto& p = s.parts.field;
    // The expected text reads these slots back as follows: 11 to 13 are the voice, partial and
    // sympathetic counts. 15 to 17 are the body, mics and room tails, and any nonzero one is
    // listed as sounding. 19 is the notes started, and 20 is those not ready ahead.
    p[11] = 5, p[12] = 40, p[13] = 7, p[16] = 2, p[17] = 1, p[19] = 3, p[20] = 1;
    auto& b = s.busiest_parts.field;
    // In the busiest piece, slot 18 is the segments and 19 the note starts, giving "4 segments, 2
    // note starts".
    b[11] = 5, b[12] = 40, b[13] = 7, b[18] = 4, b[19] = 2;
    s.busiest_frames = 128;
    return s;
}

// Leaves room on the steady clock for the interval that runs one second backwards, tested below.
const Instant STATS_T0 = Instant{} + 100s;

// Statistics that began at STATS_T0 with 1 s of processor time and no frames drawn.
Diagnostics started() {
    Diagnostics stats;
    stats.since = STATS_T0;
    stats.cpu_seconds = 1.0;
    return stats;
}

// Two seconds later: 2 s of sound at 48 kHz, 60 frames drawn, half a second of processor time.
Moment two_seconds_on() {
    Moment m;
    m.now = STATS_T0 + 2s;
    m.cpu_s = 1.5;
    m.frames = 60;
    m.layers_on = 1;
    m.rate_hz = 48000.0;
    m.device_frames = 96000;
    m.dropouts = 3;
    m.late_notes = 4;
    return m;
}

TEST(StatsLine, ShowsEveryFigureOfAMeasuredPeriod) {
    // Over the 2 s interval: 96,000 device frames at 48 kHz give "2.0 s". 60 frames drawn give 30
    // drawings a second. CPU time going from 1.0 to 1.5 s is 0.5 s in 2 s, which is 25.0% of a
    // core.
    const Figures f = started().figures_of(Period{measured_period(), {}}, two_seconds_on());
    EXPECT_EQ(stats_line(f, "Bellowyn"),
              "    2.0 s  load 12.3%, busiest piece 46% of its time, limiting 1.5 dB | strings 0.10, sympathetic "
              "0.20, body 0.30, mics 0.40, eq 0.50, room 0.60, note starts 0.70, helpers 0.80, starts: waiting "
              "0.90, starts: worked out here 1.00, starts: ringing strings 1.10, limiter 0.25 (% of a core) | "
              "voices 5, partials 40, sympathetic 7, engines 2, notes started 3 (1 not ready ahead) | tails: mics, "
              "room | busiest piece (128 frames): 4 segments, 2 note starts, 5 voices, 40 partials, 7 "
              "sympathetic; strings 0.01, sympathetic 0.02, body 0.03, mics 0.04, eq 0.05, room 0.06, note "
              "starts 0.07, helpers 0.08, starts: waiting 0.09, starts: worked out here 0.10, starts: ringing "
              "strings 0.11 (ms) | window 30 drawings a second, Bellowyn 25.0% of a core");
    // Column 4 is the 3 dropouts and column 5 their times, empty here. Column 6 is the 4 late
    // notes. Column 8 is 1 retired engine, from 2 engines at most with 1 layer on.
    EXPECT_EQ(log_row(f),
              "2.000\t12.3\t45.6\t5\t3\t\t4\t1.5\t1\t30\t25.0\t0.10\t0.20\t0.30\t0.40\t0.50\t0.60\t0.25\t0.70\t0.80"
              "\t40\t7\tmics,room\t128\t4\t2\t0.010\t0.020\t0.030\t0.040\t0.050\t0.060\t0.070\t0.090\t0.100\t0.110"
              "\n");
    EXPECT_EQ(split(log_row(f), '\t').size(), LOG_COLUMNS);
}

TEST(StatsLine, EngineTextFollowsTheMeasuringAndTheBusiestPass) {
    struct Case {
        const char* name;
        bool measured;
        std::uint64_t busiest_frames;
        bool parts_shown;
        bool busiest_shown;
    };
    // Without measuring, neither the parts nor the busiest piece show. A busiest pass of 0 frames
    // hides only the busiest piece.
    for (const Case& c : {Case{"not measured", false, 128, false, false},
                          Case{"measured, busiest pass empty", true, 0, true, false},
                          Case{"measured with a busiest pass", true, 128, true, true}}) {
        SCOPED_TRACE(c.name);
        player::Snapshot s = measured_period();
        s.measured = c.measured;
        s.busiest_frames = c.busiest_frames;
        const std::string line = stats_line(started().figures_of(Period{s, {}}, two_seconds_on()), "Bellowyn");
        // Cuts the line at the window figures so that only the engine's text is checked.
        const std::string engine = line.substr(0, line.find(" | window"));
        EXPECT_EQ(engine.ends_with("| parts not measured"), !c.measured) << engine;
        EXPECT_EQ(engine.find("strings 0.10") != std::string::npos, c.parts_shown) << engine;
        EXPECT_EQ(engine.find("busiest piece (") != std::string::npos, c.busiest_shown) << engine;
    }
}

TEST(StatsLine, NoTailSoundingReadsNoneInTheLineAndTheColumn) {
    player::Snapshot s = measured_period();
    s.parts.field[15] = s.parts.field[16] = s.parts.field[17] = 0;
    const Figures f = started().figures_of(Period{s, {}}, two_seconds_on());
    EXPECT_NE(stats_line(f, "Bellowyn").find("| tails: none |"), std::string::npos);
    EXPECT_EQ(split(log_row(f), '\t')[22], "none");

    s.parts.field[15] = 9, s.parts.field[17] = 1;
    const Figures all = started().figures_of(Period{s, {}}, two_seconds_on());
    EXPECT_EQ(split(log_row(all), '\t')[22], "body,room");
}

TEST(StatsLine, RetiredEnginesCountEnginesBeyondTheLayersOn) {
    struct Case {
        std::size_t layers_on;
        std::uint64_t peak_count;
        const char* retired;
    };
    // With 1 layer on, 3 engines at most leave 2 retired. With 4 layers on the count stops at 0.
    // With 0 layers on it still reads 2, as if one layer were on.
    for (const Case& c : {Case{1, 3, "2"}, Case{4, 3, "0"}, Case{0, 3, "2"}, Case{0, 0, "0"}}) {
        player::Snapshot s = measured_period();
        s.peak_count = c.peak_count;
        Moment m = two_seconds_on();
        m.layers_on = c.layers_on;
        EXPECT_EQ(split(log_row(started().figures_of(Period{s, {}}, m)), '\t')[8], c.retired)
            << c.layers_on << " layers on, " << c.peak_count << " engines at most";
    }
}

TEST(StatsLine, IntervalTooShortOrBackwardsCountsAsAMillisecond) {
    // Both a 500 µs interval and a backwards one count as 1 ms, so 2 frames give 2000 drawings a
    // second.
    for (const Instant now : {STATS_T0 + 500us, STATS_T0 - 1s}) {
        Moment m = two_seconds_on();
        m.now = now;
        m.frames = 2;
        EXPECT_DOUBLE_EQ(started().figures_of(Period{measured_period(), {}}, m).drawings_per_s, 2000.0);
    }
}

class StatsLog : public ::testing::Test {
protected:
    fs::path scratch;

    void SetUp() override {
        // `mkdtemp` rewrites the XXXXXX in place, so the pattern has to be a writable array, not a
        // string literal.
        char pattern[] = "/tmp/stats-log-test-XXXXXX";
        scratch = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(scratch); }
};

TEST_F(StatsLog, DropoutsOfAPeriodAppearOnceInTheLineAndTheLog) {
    player::Stats shared;
    // At 48 kHz these frames are 1000 and 2000 ms into the take, as the line and the log's column
    // 5 show.
    shared.dropout_frames = {48000, 96000};
    shared.snapshot = measured_period();
    Diagnostics stats = started();
    stats.log = scratch / "stats.tsv";

    const std::optional<Period> period = take_period(shared);
    ASSERT_TRUE(period);
    EXPECT_TRUE(shared.dropout_frames.empty());
    // The vector is emptied but keeps its room, so the next period's dropouts can be pushed
    // without a fresh allocation.
    EXPECT_GE(shared.dropout_frames.capacity(), 4096u);
    stats.add(*period, two_seconds_on(), "Bellowyn");

    // The second period has no dropouts, so its line ends with the core share and its log column 5
    // is empty.
    shared.snapshot = measured_period();
    Moment later = two_seconds_on();
    later.now += 1s;
    stats.add(*take_period(shared), later, "Bellowyn");

    ASSERT_EQ(stats.history.size(), 2u);
    EXPECT_TRUE(stats.history[0].ends_with(" | dropouts at 1000, 2000 ms")) << stats.history[0];
    EXPECT_TRUE(stats.history[1].ends_with("% of a core")) << stats.history[1];
    const std::vector<std::string> rows = split(file_text(*stats.log), '\n');
    ASSERT_EQ(rows.size(), 3u);  // two rows and the empty piece after the last line feed
    EXPECT_EQ(split(rows[0], '\t')[5], "1000.0;2000.0");
    EXPECT_EQ(split(rows[1], '\t')[5], "");
}

TEST_F(StatsLog, NoPeriodWaitingChangesNothing) {
    player::Stats shared;
    shared.dropout_frames = {48000};
    EXPECT_FALSE(take_period(shared));
    EXPECT_EQ(shared.dropout_frames, std::vector<std::uint64_t>{48000});
}

TEST_F(StatsLog, EachLineMovesTheIntervalOn) {
    Diagnostics stats = started();
    stats.add(Period{measured_period(), {}}, two_seconds_on(), "Bellowyn");
    // `add` stores the moment's time, CPU seconds and frame count, so the next figures are
    // measured from here.
    EXPECT_EQ(stats.since, STATS_T0 + 2s);
    EXPECT_EQ(stats.cpu_seconds, 1.5);
    EXPECT_EQ(stats.frames_then, 60u);

    // One second on, 30 frames more and a quarter second of processor time.
    Moment next = two_seconds_on();
    next.now = STATS_T0 + 3s;
    next.frames = 90;
    next.cpu_s = 1.75;
    // 30 more frames in 1 s give 30 drawings a second. 0.25 s of CPU time in 1 s gives 25% of a
    // core.
    const Figures f = stats.figures_of(Period{measured_period(), {}}, next);
    EXPECT_DOUBLE_EQ(f.drawings_per_s, 30.0);
    EXPECT_DOUBLE_EQ(f.process_core_pct, 25.0);
}

TEST_F(StatsLog, HistoryKeepsTheLatest240Lines) {
    Diagnostics stats = started();
    Moment m = two_seconds_on();
    for (std::uint64_t n = 1; n <= 241; ++n) {
        // Line n reads n seconds. Of 241 lines only the latest 240 stay, so the 1.0 s line is
        // dropped and the front one reads 2.0 s.
        m.device_frames = n * 48000;
        m.now += 1s;
        stats.add(Period{measured_period(), {}}, m, "Bellowyn");
    }
    ASSERT_EQ(stats.history.size(), HISTORY_LINES);
    EXPECT_TRUE(stats.history.front().starts_with("    2.0 s")) << stats.history.front();
    EXPECT_TRUE(stats.history.back().starts_with("  241.0 s")) << stats.history.back();
}

TEST_F(StatsLog, HeaderOnlyIntoAMissingOrEmptyFile) {
    const fs::path fresh = scratch / "fresh.tsv";
    start_log(fresh);
    // The second call finds the header already there and writes nothing more.
    start_log(fresh);
    EXPECT_EQ(file_text(fresh), log_header());
    EXPECT_EQ(split(log_header(), '\t').size(), LOG_COLUMNS);
    EXPECT_TRUE(log_header().starts_with("time_s\tload_pct\t"));
    EXPECT_TRUE(log_header().ends_with("\tbusiest_note_ring_ms\n"));

    const fs::path empty = scratch / "empty.tsv";
    std::ofstream(empty).close();
    start_log(empty);
    EXPECT_EQ(file_text(empty), log_header());

    const fs::path kept = scratch / "kept.tsv";
    // A file that already holds rows keeps them unchanged, with no header added.
    std::ofstream(kept) << "earlier rows\n";
    start_log(kept);
    EXPECT_EQ(file_text(kept), "earlier rows\n");
}

TEST_F(StatsLog, LogInAMissingFolderWritesNothingAndTheLineIsStillMade) {
    Diagnostics stats = started();
    stats.log = scratch / "missing" / "stats.tsv";
    start_log(*stats.log);
    ::testing::internal::CaptureStderr();
    stats.add(Period{measured_period(), {}}, two_seconds_on(), "Bellowyn");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists(scratch / "missing"));
    EXPECT_EQ(stats.history.size(), 1u);
}

TEST_F(StatsLog, ALogOnAPipeNobodyReadsDoesNotStopTheLine) {
    Diagnostics stats = started();
    stats.log = scratch / "pipe";
    // A named pipe with no reader: a blocking open for writing would never return. The test
    // finishes only if `start_log` and `add` return anyway.
    ASSERT_EQ(::mkfifo(stats.log->c_str(), 0600), 0);
    start_log(*stats.log);  // would wait for a reader forever if it blocked
    stats.add(Period{measured_period(), {}}, two_seconds_on(), "Bellowyn");
    EXPECT_EQ(stats.history.size(), 1u);
}

TEST(StatsSwitches, ALogTurnsMeasuringOnAndOnlyAnExactOneOtherwise) {
    struct Case {
        const char* stats_log;
        const char* measure;
        bool logged;
        bool measure_on;
    };
    // Any log path that is set and not empty gives a log and turns measuring on, whatever the
    // second value says. Without one, only the exact text "1" turns measuring on.
    for (const Case& c : {Case{nullptr, nullptr, false, false}, Case{"/tmp/s.tsv", nullptr, true, true},
                          Case{"/tmp/s.tsv", "0", true, true}, Case{"", "1", false, true},
                          Case{nullptr, "1", false, true}, Case{nullptr, "01", false, false},
                          Case{nullptr, "true", false, false}, Case{nullptr, "", false, false}}) {
        const StatsSwitches s = stats_switches(c.stats_log, c.measure);
        EXPECT_EQ(s.log.has_value(), c.logged) << (c.stats_log ? c.stats_log : "(unset)");
        EXPECT_EQ(s.measure, c.measure_on) << (c.measure ? c.measure : "(unset)");
    }
}

TEST(ProcessCpuTime, GrowsWithWork) {
    const double before = platform::process_cpu_seconds();
    // `volatile` keeps the loop's work from being removed, so the process really spends processor
    // time between the two readings.
    volatile double sink = 0.0;
    for (int i = 0; i < 20'000'000; ++i) sink = sink + 1e-9 * i;
    const double after = platform::process_cpu_seconds();
    EXPECT_GT(before, 0.0);
    EXPECT_GT(after, before);
}

}  // namespace
}  // namespace tarnvik::live
