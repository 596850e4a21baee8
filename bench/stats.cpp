// The live state's statistics tick when the render thread has published a
// period: take it with two dropouts, read the clock and the process's
// processor time, make the history line and append the log row to a file
// (opened and closed each time, as the log is). Without the log, and with no
// period waiting (the tick of every other frame).
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "tarnvik/live/stats.hpp"
#include "tarnvik/platform/cpu_time.hpp"

namespace {

using namespace tarnvik;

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

void publishing_tick(benchmark::State& state, bool with_log, bool published) {
    char pattern[] = "/tmp/bench-stats-XXXXXX";
    const std::filesystem::path scratch = ::mkdtemp(pattern);
    player::Stats shared;
    live::Diagnostics stats;
    stats.since = std::chrono::steady_clock::now();
    if (with_log) {
        stats.log = scratch / "stats.tsv";
        live::start_log(*stats.log);
    }
    const player::Snapshot period = busy_period();
    std::uint64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (published) shared.snapshot = period;
        shared.dropout_frames.assign({48000, 96000});
        state.ResumeTiming();
        if (std::optional<live::Period> taken = live::take_period(shared)) {
            frames += 30;
            stats.add(*taken,
                      live::Moment{std::chrono::steady_clock::now(), platform::process_cpu_seconds(), frames, 1,
                                   48000.0, frames * 1600, 2, 0},
                      "Bellowyn");
        }
        benchmark::DoNotOptimize(stats.history.size());
    }
    std::filesystem::remove_all(scratch);
}

void BM_PublishingTickWithLog(benchmark::State& state) { publishing_tick(state, true, true); }
void BM_PublishingTickNoLog(benchmark::State& state) { publishing_tick(state, false, true); }
void BM_TickWithNothingPublished(benchmark::State& state) { publishing_tick(state, true, false); }

BENCHMARK(BM_PublishingTickWithLog);
BENCHMARK(BM_PublishingTickNoLog);
BENCHMARK(BM_TickWithNothingPublished);

}  // namespace
