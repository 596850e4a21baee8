// Offline render speed, in times real time on one thread, of the demo song and
// of a three-minute four-voice organ piece, with the starting preset (the
// tonewheel organ with its room), two ways:
//   Collected: the whole piece in memory, then the live limiter over it (the
//              road of renders that level the whole piece);
//   Streamed:  block by block through the silent-end trim into the FLAC
//              encoder and a part file (the road of a plain render), with the
//              encoder inline or on its own thread.
// bench/render_vs_fluidsynth.sh sets the tool's figures beside a sample player's.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>
#include <unistd.h>

#include <filesystem>
#include <span>
#include <string>

#include "../examples/songs.hpp"
#include "tarnvik/audio_out/encoded_file.hpp"
#include "tarnvik/audio_out/flac_stream.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik/sound_options.hpp"
#include "tarnvik_core/limiter.hpp"
#include "tarnvik_core/stream/block_queue.hpp"
#include "tarnvik_core/stream/engine.hpp"
#include "tarnvik_core/stream/offline.hpp"

namespace {

constexpr double RATE = 48000.0;
constexpr double TAIL_S = 15.0;

enum class Road { Collected, Streamed, StreamedBeside };

void render_song(benchmark::State& state, const std::vector<tarnvik_core::midi::Event>& events, Road road) {
    static tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    tarnvik::product::set(tarnvik::product::ORGAN);
    tarnvik::SoundArgs sound;  // the starting preset, final quality
    const auto params = sound.params();
    if (!params) {
        state.SkipWithError(params.error().c_str());
        return;
    }
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("bench-render-" + std::to_string(::getpid()) + ".flac");
    double seconds = 0.0;
    for (auto _ : state) {
        auto engine = sound.engine(*params, RATE);
        if (!engine) {
            state.SkipWithError(engine.error().c_str());
            return;
        }
        if (road == Road::Collected) {
            auto raw = tarnvik_core::stream::render_offline_timed(**engine, events, RATE, TAIL_S, nullptr);
            auto signal = tarnvik_core::stream::package(std::move(raw), events.back().at, 0, 48000);
            auto limiter = tarnvik_core::loudness::Limiter::live(RATE);
            for (std::size_t at = 0; at < signal.left.size(); at += 1024) {
                const std::size_t n = std::min<std::size_t>(1024, signal.left.size() - at);
                limiter.process(std::span(signal.left).subspan(at, n), std::span(signal.right).subspan(at, n), 1.0f,
                                1.0f);
            }
            benchmark::DoNotOptimize(signal.left.data());
            seconds += signal.seconds;
            continue;
        }
        auto part = tarnvik::platform::PartFile::open(file);
        if (!part) {
            state.SkipWithError(part.error().c_str());
            return;
        }
        tarnvik::audio_out::EncodedFile out(std::move(*part));
        auto encoder = tarnvik::audio_out::flac_encoder(out, 48000, 24);
        tarnvik_core::stream::SilentEndTrim trim(events.back().at, 48000, **encoder);
        const auto go_on = [](double) { return true; };
        if (road == Road::StreamedBeside) {
            tarnvik_core::stream::BlockQueue queue(trim);
            tarnvik_core::stream::render_offline_blocks(**engine, events, RATE, TAIL_S, nullptr, go_on, queue);
            queue.finish();
        } else {
            tarnvik_core::stream::render_offline_blocks(**engine, events, RATE, TAIL_S, nullptr, go_on, trim);
        }
        if (auto ended = (*encoder)->finish(); !ended) state.SkipWithError(ended.error().c_str());
        out.abandon();
        seconds += trim.seconds();
    }
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
    state.counters["audio_s"] = seconds / static_cast<double>(state.iterations());
}

void BM_RenderDemoSong(benchmark::State& state) { render_song(state, demo::hymn(), Road::Collected); }
void BM_RenderThreeMinuteOrganPiece(benchmark::State& state) {
    render_song(state, demo::long_piece(), Road::Collected);
}
void BM_StreamDemoSongToFlac(benchmark::State& state) { render_song(state, demo::hymn(), Road::Streamed); }
void BM_StreamThreeMinuteOrganPieceToFlac(benchmark::State& state) {
    render_song(state, demo::long_piece(), Road::Streamed);
}
void BM_StreamThreeMinuteOrganPieceToFlacEncoderBeside(benchmark::State& state) {
    render_song(state, demo::long_piece(), Road::StreamedBeside);
}

BENCHMARK(BM_RenderDemoSong)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderThreeMinuteOrganPiece)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_StreamDemoSongToFlac)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamThreeMinuteOrganPieceToFlac)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_StreamThreeMinuteOrganPieceToFlacEncoderBeside)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
