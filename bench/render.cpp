// Offline render speed, in times real time on one thread, of the demo song and
// of a three-minute four-voice organ piece, with the starting preset (the
// tonewheel organ with its room), the live limiter over the result included.
// bench/render_vs_fluidsynth.sh sets these beside a sample player's figures.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>

#include <span>

#include "../examples/songs.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik/sound_options.hpp"
#include "tarnvik_core/limiter.hpp"
#include "tarnvik_core/stream/engine.hpp"
#include "tarnvik_core/stream/offline.hpp"

namespace {

void render_song(benchmark::State& state, const std::vector<tarnvik_core::midi::Event>& events) {
    static tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    tarnvik::product::set(tarnvik::product::ORGAN);
    tarnvik::SoundArgs sound;  // the starting preset, final quality
    const auto params = sound.params();
    if (!params) {
        state.SkipWithError(params.error().c_str());
        return;
    }
    constexpr double RATE = 48000.0;
    double seconds = 0.0;
    for (auto _ : state) {
        auto engine = sound.engine(*params, RATE);
        if (!engine) {
            state.SkipWithError(engine.error().c_str());
            return;
        }
        auto raw = tarnvik_core::stream::render_offline_timed(**engine, events, RATE, 15.0, nullptr);
        auto signal = tarnvik_core::stream::package(std::move(raw), events.back().at, 0, 48000);
        auto limiter = tarnvik_core::loudness::Limiter::live(RATE);
        for (std::size_t at = 0; at < signal.left.size(); at += 1024) {
            const std::size_t n = std::min<std::size_t>(1024, signal.left.size() - at);
            limiter.process(std::span(signal.left).subspan(at, n), std::span(signal.right).subspan(at, n), 1.0f, 1.0f);
        }
        benchmark::DoNotOptimize(signal.left.data());
        seconds += signal.seconds;
    }
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
    state.counters["audio_s"] = seconds / static_cast<double>(state.iterations());
}

void BM_RenderDemoSong(benchmark::State& state) { render_song(state, demo::hymn()); }
void BM_RenderThreeMinuteOrganPiece(benchmark::State& state) { render_song(state, demo::long_piece()); }

BENCHMARK(BM_RenderDemoSong)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderThreeMinuteOrganPiece)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
