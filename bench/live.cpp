// The window program's start and its frames: building the live state with
// the edition's starting preset up to its first frame (one tick), with the
// computed-data cache empty (cold: the rooms and level tables are worked out)
// and filled (warm); and one tick of a live state with nothing to do.
// Goals: a cold start within 2 s; an idle tick within 0.1 ms.
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "support/scratch_home.hpp"
#include "tarnvik/live/app.hpp"

namespace {

namespace fs = std::filesystem;
using tarnvik::live::App;

// The benchmark's starts, each with its own computed-data cache folder.
struct Scratch : ScratchHome {
    Scratch() : ScratchHome("live-bench") {}
    void use_cache(const fs::path& cache) const { ::setenv("QUORZEL_KEPT_DIR", cache.c_str(), 1); }
};

std::unique_ptr<App> first_frame(const Scratch& scratch) {
    auto app = App::open(scratch.args());
    if (!app) return nullptr;
    (*app)->tick();
    return std::move(*app);
}

void StartToFirstFrameCold(benchmark::State& state) {
    Scratch scratch;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path cache = scratch.folder / ("cache" + std::to_string(round++));
        scratch.use_cache(cache);
        state.ResumeTiming();
        auto app = first_frame(scratch);
        if (!app) state.SkipWithError("the live state could not be built");
        state.PauseTiming();
        app.reset();
        fs::remove_all(cache);
        state.ResumeTiming();
    }
}
BENCHMARK(StartToFirstFrameCold)->Unit(benchmark::kMillisecond)->Iterations(5);

void StartToFirstFrameWarm(benchmark::State& state) {
    Scratch scratch;
    scratch.use_cache(scratch.folder / "cache");
    first_frame(scratch).reset();  // fills the cache
    for (auto _ : state) {
        auto app = first_frame(scratch);
        if (!app) state.SkipWithError("the live state could not be built");
        state.PauseTiming();
        app.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(StartToFirstFrameWarm)->Unit(benchmark::kMillisecond)->Iterations(5);

void IdleTick(benchmark::State& state) {
    Scratch scratch;
    scratch.use_cache(scratch.folder / "cache");
    auto app = first_frame(scratch);
    if (!app) {
        state.SkipWithError("the live state could not be built");
        return;
    }
    for (auto _ : state) app->tick();
}
BENCHMARK(IdleTick)->Unit(benchmark::kMicrosecond);

}  // namespace
