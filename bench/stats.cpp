// The live state's tick when the render thread has just published a period:
// the meters, the statistics line with two dropouts, and the log row appended
// to its file (opened and closed each time, as the log is), in a silent live
// state with the edition's starting preset. Also without the log, and the
// statistics alone (no live state around them). Goal: a publishing tick
// within 0.5 ms.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include <benchmark/benchmark.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/stats.hpp"
#include "tarnvik/platform/cpu_time.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/product.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnvik;

// A period with every counter the line and the row show.
player::Snapshot busy_period() {
    player::Snapshot s;
    s.seconds = 1.0;
    s.load = 250;
    s.busiest = 0.6;
    s.limiting_db = 2.0f;
    s.measured = true;
    s.peak_count = 2;
    s.busiest_frames = 128;
    for (std::size_t i = 0; i < tarnvik_core::stream::Parts::COUNT; ++i) {
        s.parts.field[i] = 1'000'000 * (i + 1);
        s.busiest_parts.field[i] = 1000 * (i + 1);
    }
    return s;
}

void publish(player::Stats& shared, const player::Snapshot& period) {
    {
        std::lock_guard hold(shared.dropout_lock);
        shared.dropout_frames.assign({48000, 96000});
    }
    std::lock_guard hold(shared.snapshot_lock);
    shared.snapshot = period;
}

void publishing_tick(benchmark::State& state, bool with_log) {
    product::set(product::ORGAN);
    char pattern[] = "/tmp/bench-stats-XXXXXX";
    const fs::path scratch = ::mkdtemp(pattern);
    ::setenv("HOME", scratch.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    ::setenv("QUORZEL_KEPT_DIR", (scratch / "cache").c_str(), 1);
    if (with_log) {
        ::setenv("TARNVIK_STATS_LOG", (scratch / "stats.tsv").c_str(), 1);
    } else {
        ::unsetenv("TARNVIK_STATS_LOG");
    }
    live::LiveArgs options;
    options.silent = true;
    options.osc_in = 0;
    options.settings = scratch / "settings.json";
    auto app = live::App::open(std::move(options));
    if (!app) {
        state.SkipWithError("the live state could not be built");
        return;
    }
    player::Stats& shared = *(*app)->output().player().stats;
    const player::Snapshot period = busy_period();
    for (auto _ : state) {
        state.PauseTiming();
        publish(shared, period);
        state.ResumeTiming();
        (*app)->tick();
    }
    app->reset();
    fs::remove_all(scratch);
}

void PublishingTickWithLog(benchmark::State& state) { publishing_tick(state, true); }
void PublishingTickNoLog(benchmark::State& state) { publishing_tick(state, false); }
BENCHMARK(PublishingTickWithLog)->Unit(benchmark::kMicrosecond);
BENCHMARK(PublishingTickNoLog)->Unit(benchmark::kMicrosecond);

// The statistics' own share: take the period, read the clock and the
// processor time, make the line and keep it (no log).
void StatsLineAlone(benchmark::State& state) {
    player::Stats shared;
    live::Diagnostics stats;
    stats.since = std::chrono::steady_clock::now();
    const player::Snapshot period = busy_period();
    std::uint64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        publish(shared, period);
        state.ResumeTiming();
        const std::optional<live::Period> taken = live::take_period(shared);
        frames += 30;
        stats.add(*taken,
                  live::Moment{std::chrono::steady_clock::now(), platform::process_cpu_seconds(), frames, 1, 48000.0,
                               frames * 1600, 2, 0},
                  "Bellowyn");
    }
}
BENCHMARK(StatsLineAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
