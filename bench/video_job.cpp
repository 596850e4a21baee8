// The whole video job, tall, with the starting preset's sound, for the
// three-minute organ piece and a dense song (both hands, chords, about ten
// notes a second, three minutes), and its stages on their own:
//   Job          the seventeen steps, as the window program runs them:
//                times real time (the video's seconds over the job's), the
//                sound's seconds (to 250 ‰), the encoder's frames a second
//                (from 250 ‰ to the end, the index move included), peak RSS
//   FramePrep    one tall frame painted and converted to NV12, on one core
//   IndexMove    a finished file copied with its index first (page cache), GB/s
// Goals: the job ≥ 2.5× real time on 8 cores and ≥ 0.8× on 2, sound included;
// NV12 ≤ 1.5 ms a tall frame on one core; peak RSS ≤ 400 MB; the index move
// ≥ 1 GB/s. Run with bench/video_job.sh (8 and 2 cores, beside the encoder's
// ceiling and the tool's command); not run in CI.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "../examples/songs.hpp"
#include "tarnvik/platform/write_whole.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik/sound_options.hpp"
#include "tarnvik/video/encode.hpp"
#include "tarnvik/video/make.hpp"
#include "tarnvik/video/mp4_index.hpp"
#include "tarnvik/video/nv12.hpp"
#include "tarnvik/video/song.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/stream/engine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnvik::video;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;

// Both hands for three minutes: a chord of three every beat in the left hand,
// a melody note every half beat in the right, at 120 beats a minute.
std::vector<Event> dense_piece() {
    std::vector<Event> events;
    for (int beat = 0; beat < 360; ++beat) {
        const double at = 0.5 * beat;
        const int root = 36 + beat % 12;
        for (const int step : {0, 4, 7}) {
            events.push_back({EventKind::NoteOn{static_cast<std::uint8_t>(root + step), 70}, at, 0});
            events.push_back({EventKind::NoteOff{static_cast<std::uint8_t>(root + step)}, at + 0.45, 0});
        }
        for (const double half : {0.0, 0.25}) {
            const auto key = static_cast<std::uint8_t>(60 + (beat * 5 + (half > 0 ? 3 : 0)) % 28);
            events.push_back({EventKind::NoteOn{key, 100}, at + half, 1});
            events.push_back({EventKind::NoteOff{key}, at + half + 0.2, 1});
        }
    }
    return events;
}

fs::path scratch() {
    static const fs::path folder = fs::temp_directory_path() / ("bench-video-job-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder;
}

// 0: the three-minute organ piece, 1: the dense song, 2: the demo's hymn (35 s).
fs::path song_file(int which) {
    const char* names[] = {"organ_piece.mid", "dense_piece.mid", "hymn.mid"};
    const fs::path path = scratch() / names[which];
    if (!fs::exists(path)) {
        const auto events = which == 0 ? demo::long_piece() : which == 1 ? dense_piece() : demo::hymn();
        const auto bytes = tarnvik_core::midi::to_smf(events);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return path;
}

make::Job job_of(const fs::path& midi) {
    tarnvik::product::set(tarnvik::product::ORGAN);
    make::Job job;
    job.midi = midi;
    job.folder = scratch() / "videos";
    tarnvik::SoundArgs sound;
    auto params = sound.params();
    job.engine = [sound, params = *params](double rate) { return sound.engine(params, rate); };
    job.look = draw::Look{.title = "Bench Piece", .second = "", .caption = "Made with Bellowyn"};
    job.hardware = true;
    return job;
}

double peak_rss_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Job(benchmark::State& state) {
    const fs::path midi = song_file(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        make::Watch watch;
        std::atomic<bool> ended{false};
        std::chrono::steady_clock::time_point sound_done{};
        std::thread watcher([&] {
            while (!ended.load() && watch.permille.load() < 250) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            sound_done = std::chrono::steady_clock::now();
        });
        const auto started = std::chrono::steady_clock::now();
        auto made = make::make(job_of(midi), watch);
        const auto finished = std::chrono::steady_clock::now();
        ended.store(true);
        watcher.join();
        if (!made) {
            state.SkipWithError(made.error().c_str());
            return;
        }
        const double took = std::chrono::duration<double>(finished - started).count();
        const double sound_s = std::chrono::duration<double>(sound_done - started).count();
        const auto frames = static_cast<double>(make::frame_count(made->seconds - make::tail_seconds(true), true));
        state.SetIterationTime(took);
        state.counters["x_real_time"] = made->seconds / took;
        state.counters["sound_s"] = sound_s;
        state.counters["encode_fps"] = frames / std::max(took - sound_s, 1e-9);
        state.counters["software"] = made->software ? 1 : 0;
        state.counters["mb"] = static_cast<double>(fs::file_size(made->path)) / 1e6;
        fs::remove(made->path);
    }
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(Job)->Arg(0)->Arg(1)->ArgNames({"dense"})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// One tall frame of the dense song, painted and converted, as the encoder's feeder does.
void FramePrep(benchmark::State& state) {
    const auto bytes = tarnvik_core::midi::to_smf(dense_piece());
    auto song = song::Song::read(bytes);
    auto painter = draw::Painter::make(std::move(*song), job_of(song_file(1)).look);
    if (!painter) {
        state.SkipWithError(painter.error().c_str());
        return;
    }
    draw::Picture frame = draw::Picture::filled(painter->base.width, painter->base.height, {});
    std::vector<std::uint8_t> out(nv12::bytes_of(frame.width, frame.height));
    const bool convert_only = state.range(0) != 0;
    std::uint64_t j = 0;
    for (auto _ : state) {
        if (!convert_only || j == 0) make::paint_frame(*painter, j, frame);
        nv12::convert(frame, out);
        benchmark::DoNotOptimize(out.data());
        j = (j + 997) % 5400;
    }
}
BENCHMARK(FramePrep)->Arg(0)->Arg(1)->ArgNames({"nv12_only"})->Unit(benchmark::kMillisecond);

// The index move of a finished video (the hymn's, about 40 s), from the page cache.
void IndexMove(benchmark::State& state) {
    make::Watch watch;
    auto made = make::make(job_of(song_file(2)), watch);
    if (!made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    const fs::path copy = scratch() / "moved.mp4";
    for (auto _ : state) {
        auto out = tarnvik::platform::PartFile::open(copy);
        auto moved = mp4::index_first(made->path, *out);
        if (!moved) {
            state.SkipWithError(moved.error().c_str());
            return;
        }
        out->abandon();  // the copy's bytes, not the disk's flush
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(made->path)));
    fs::remove(made->path);
}
BENCHMARK(IndexMove)->Unit(benchmark::kMillisecond);

}  // namespace
