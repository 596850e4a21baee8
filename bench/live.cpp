// The window program's start and its frames: building the live state with
// the edition's starting preset up to its first frame (one tick), with the
// computed-data cache empty (cold: the rooms and level tables are worked out)
// and filled (warm); one tick of a live state with nothing to do, and one
// while a video is made; and Make video opening its box with 10,000
// remembered pictures.
// Goals: a cold start within 2 s; an idle tick and a tick while a video is
// made within 0.1 ms; opening the make-video box within 50 ms.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/scratch_home.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/video/choices.hpp"
#include "tarnvik/video/request.hpp"
#include "tarnvik/video/video_box.hpp"
#include "tarnvik_core/midi.hpp"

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

// A song of `seconds` with a chord every half second, written into `folder`.
fs::path bench_song(const fs::path& folder, double seconds) {
    using tarnvik_core::midi::EventKind;
    std::vector<tarnvik_core::midi::Event> events;
    for (double at = 0.0; at + 0.4 <= seconds; at += 0.5) {
        for (std::uint8_t key : {60, 64, 67}) {
            events.push_back({EventKind::NoteOn{key, 90}, at, 0});
            events.push_back({EventKind::NoteOff{key}, at + 0.4, 0});
        }
    }
    const fs::path path = folder / "song.mid";
    const std::vector<std::uint8_t> bytes = tarnvik_core::midi::to_smf(events);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The tick while the companion's video of a two-minute song is made: the
// job's poll, its progress atomics, the status line and a reply a second.
void TickWhileAVideoIsMade(benchmark::State& state) {
    Scratch scratch;
    scratch.use_cache(scratch.folder / "cache");
    auto app = first_frame(scratch);
    if (!app) {
        state.SkipWithError("the live state could not be built");
        return;
    }
    namespace hand = tarnvik::video::hand;
    hand::Request request;
    request.midi = bench_song(scratch.folder, 120.0);
    request.title = "Bench";
    request.choices = hand::Choices{};
    request.reply = tarnvik::platform::udp::Address{0x7F000001, 9};  // the discard port: nobody listens
    app->video().open_video(std::move(request));
    if (!app->video().making()) {
        state.SkipWithError("the video did not start");
        return;
    }
    for (auto _ : state) {
        app->tick();
        if (!app->video().making()) {
            state.SkipWithError("the video ended during the measurement");
            break;
        }
    }
}
BENCHMARK(TickWhileAVideoIsMade)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Make video for the loaded file with a choices file of 10,000 remembered
// pictures: the file read and parsed, the chosen picture's memory brought
// back, the song read for its length, the box opened. Closed between rounds.
void OpenVideoBox(benchmark::State& state) {
    Scratch scratch;
    scratch.use_cache(scratch.folder / "cache");
    const auto file = tarnvik::video::hand::choices_file();
    if (!file) {
        state.SkipWithError("no choices file");
        return;
    }
    {
        tarnvik::video::hand::Choices kept;
        for (int n = 0; n < 10000; ++n) {
            kept.picture = scratch.folder / "pictures" / ("picture " + std::to_string(n) + ".jpg");
            kept.note = tarnvik::video::hand::NoteColour{tarnvik::video::hand::Way::Picker,
                                                         {static_cast<std::uint8_t>(n), 80, 160}};
            kept.keep_for_picture();
        }
        fs::create_directories(file->parent_path());
        kept.keep_at(*file);
    }
    auto options = scratch.args();
    options.file = bench_song(scratch.folder, 60.0);
    auto app = App::open(options);
    if (!app) {
        state.SkipWithError("the live state could not be built");
        return;
    }
    (*app)->tick();
    for (auto _ : state) {
        (*app)->run_action(tarnvik::live::act::MakeVideo{});
        state.PauseTiming();
        if ((*app)->video().open_box() == nullptr) {
            state.SkipWithError("the box did not open");
            break;
        }
        (*app)->video().video_box(3);  // closed without keeping the choices
        state.ResumeTiming();
    }
}
BENCHMARK(OpenVideoBox)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
