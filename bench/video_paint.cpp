// The song video's frame painter: building the painter (fonts, layers, end
// card) for the tall and the wide shape, and one frame of a dense song
// (both hands, chords, about ten notes a second) of 3 and of 30 minutes,
// reported as mean and 99th percentile per frame.
// Goals: the painter within 100 ms; a 1080 × 1920 frame within 2.5 ms on one
// core (400 frames a second), the 30-minute song within 10 % of the 3-minute one.
#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "tarnvik/video/draw.hpp"

namespace {

using namespace tarnvik::video;

// Both hands: a chord of three in the left hand every beat, a melody note in
// the right every half beat, at 120 beats a minute: about 10 notes a second.
song::Song dense_song(double minutes) {
    song::Song s;
    const double seconds = minutes * 60.0;
    for (double beat = 0.0; beat * 0.5 < seconds; beat += 1.0) {
        const double at = beat * 0.5;
        const int root = 36 + static_cast<int>(beat) % 12;
        for (const int step : {0, 4, 7})
            s.notes.push_back({at, at + 0.45, static_cast<std::uint8_t>(root + step), 0, 70});
        for (const double half : {0.0, 0.25}) {
            const int key = 60 + (static_cast<int>(beat) * 5 + (half > 0 ? 3 : 0)) % 28;
            s.notes.push_back({at + half, at + half + 0.3, static_cast<std::uint8_t>(key), 1, 100});
        }
    }
    std::ranges::stable_sort(s.notes, {}, &song::Note::start);
    s.length = seconds;
    return s;
}

draw::Look look(bool landscape) {
    return draw::Look{.title = "A Dense Song For Both Hands", .second = "Practice take", .caption = "Made with Bellowyn",
                      .landscape = landscape};
}

void PainterMake(benchmark::State& state) {
    const bool landscape = state.range(0) != 0;
    for (auto _ : state) {
        auto painter = draw::Painter::make(dense_song(0.1), look(landscape));
        benchmark::DoNotOptimize(painter);
    }
}
BENCHMARK(PainterMake)->Arg(0)->Arg(1)->ArgNames({"wide"})->Unit(benchmark::kMillisecond);

// Frames at 30 a second through the whole song, each timed on its own.
void Scene(benchmark::State& state) {
    const double minutes = static_cast<double>(state.range(0));
    auto painter = draw::Painter::make(dense_song(minutes), look(false));
    if (!painter) {
        state.SkipWithError("no painter");
        return;
    }
    draw::Picture frame = draw::Picture::filled(painter->base.width, painter->base.height, {});
    std::vector<double> each;
    const auto frames = static_cast<std::size_t>(minutes * 60.0 * 30.0);
    std::size_t i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        painter->scene(static_cast<double>(i) / 30.0, frame);
        each.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(frame.pixels.data());
        i = (i + 997) % frames;  // spread over the song
    }
    std::ranges::sort(each);
    double sum = 0.0;
    for (const double ms : each) sum += ms;
    state.counters["mean_ms"] = sum / static_cast<double>(each.size());
    state.counters["p99_ms"] = each[std::min(each.size() - 1, each.size() * 99 / 100)];
    state.counters["notes"] = static_cast<double>(painter->song.notes.size());
}
BENCHMARK(Scene)->Arg(3)->Arg(30)->ArgNames({"minutes"})->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
