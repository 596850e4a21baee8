// Render to audio from the live state: a 3-minute file through four layers
// sharing one room, end to end (parse, render, level, FLAC), and a 3-minute
// part of one layer, reported as times real time (x_real_time); the peak
// memory (peak_mib) of a 10-minute render, of holding and writing a 10-minute
// take, and of a part render whose one line lies an hour away. Each figure is
// its own phase's: the process's peak is set back to what it holds now before
// the phase starts (/proc/self/clear_refs), so an earlier benchmark's peak
// never shows in a later one's.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "tarnvik/live/file_render.hpp"
#include "tarnvik/live/part_render.hpp"
#include "tarnvik/live/takes.hpp"
#include "tarnvik/presets.hpp"
#include "tarnvik_core/midi.hpp"

namespace {

namespace fs = std::filesystem;
using tarnvik_core::midi::EventKind;
constexpr double RATE_HZ = 48000.0;

// The process's peak resident memory since the last `restart_peak`, in MiB;
// -1 where the system does not tell it.
double peak_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return -1.0;
}

// Sets the peak back to the memory held now. False where the system cannot.
bool restart_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// A three-note chord every second, held 0.8 s, for `seconds`.
fs::path song(const fs::path& folder, double seconds) {
    std::vector<tarnvik_core::midi::Event> events;
    for (double t = 0.0; t < seconds; t += 1.0) {
        const auto root = static_cast<std::uint8_t>(48 + static_cast<int>(t) % 12);
        for (std::uint8_t step : {0, 4, 7}) {
            events.push_back({EventKind::NoteOn{static_cast<std::uint8_t>(root + step), 90}, t, 0});
            events.push_back({EventKind::NoteOff{static_cast<std::uint8_t>(root + step)}, t + 0.8, 0});
        }
    }
    const auto bytes = tarnvik_core::midi::to_smf(events);
    const fs::path path = folder / "song.mid";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

tarnvik::live::FileRender job(const fs::path& folder, double seconds) {
    tarnvik::live::FileRender job;
    job.file = song(folder, seconds);
    job.folder = folder / "recordings";
    const auto params = tarnvik::program_preset("default");
    if (!params) throw std::runtime_error(params.error());
    for (std::size_t slot = 0; slot < 4; ++slot) {
        tarnvik::LayerPreset layer;
        layer.params = *params;
        layer.slot = slot;
        layer.room = slot == 0;
        layer.level_db = -6.0f;
        job.heard.layers.push_back(layer);
    }
    job.heard.room_slot = 0;
    job.heard.room_mask = 0b1111;
    job.build = tarnvik::live::build_from_spec();
    job.rate_hz = RATE_HZ;
    job.stem = "bench";
    return job;
}

void BM_RenderThreeMinutesFourLayers(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / "bench_live_render";
    fs::create_directories(folder);
    const tarnvik::live::FileRender render = job(folder, 180.0);
    double seconds = 0.0;
    tarnvik::base::JobControl control;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto result = tarnvik::live::render_file(render, control);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!result) state.SkipWithError(result.error().c_str());
        fs::remove_all(render.folder);
    }
    state.counters["x_real_time"] = (180.0 + 8.0) / seconds;
    fs::remove_all(folder);
}
BENCHMARK(BM_RenderThreeMinutesFourLayers)->Unit(benchmark::kSecond)->Iterations(1);

void BM_RenderTenMinutesPeakMemory(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / "bench_live_render_long";
    fs::create_directories(folder);
    tarnvik::live::FileRender render = job(folder, 600.0);
    render.heard.layers.resize(1);
    render.heard.room_mask = 0;
    tarnvik::base::JobControl control;
    if (!restart_peak()) state.SkipWithError("the peak memory cannot be set back");
    for (auto _ : state) {
        auto result = tarnvik::live::render_file(render, control);
        if (!result) state.SkipWithError(result.error().c_str());
    }
    state.counters["peak_mib"] = peak_mib();
    fs::remove_all(folder);
}
BENCHMARK(BM_RenderTenMinutesPeakMemory)->Unit(benchmark::kSecond)->Iterations(1);

void BM_TakeTenMinutesPeakMemory(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / "bench_live_take";
    if (!restart_peak()) state.SkipWithError("the peak memory cannot be set back");
    for (auto _ : state) {
        // Held as the render thread sends it: 128-frame blocks of stereo.
        tarnvik::live::Take take;
        const std::size_t blocks = static_cast<std::size_t>(600.0 * RATE_HZ / 128.0);
        for (std::size_t b = 0; b < blocks; ++b) take.blocks.emplace_back(256, 0.01f * static_cast<float>(b % 7));
        auto saved = tarnvik::live::save_take(std::move(take), 0, RATE_HZ, folder, tarnvik_core::loudness::FileLevel::at_lufs(-14.0));
        if (!saved) state.SkipWithError(saved.error().c_str());
    }
    state.counters["peak_mib"] = peak_mib();
    fs::remove_all(folder);
}
BENCHMARK(BM_TakeTenMinutesPeakMemory)->Unit(benchmark::kSecond)->Iterations(1);

// A part of one line, "3580 /tq/note_on 60 100", rendered to a WAV file at
// 48 kHz: an hour of sound, almost all of it silence before the note.
void BM_PartRenderOneHourPeakMemory(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / "bench_part_render";
    fs::create_directories(folder);
    const fs::path part = folder / "hour.tqevents";
    std::ofstream(part) << "3580 /tq/note_on 60 100\n";
    const auto params = tarnvik::program_preset("default");
    if (!params) throw std::runtime_error(params.error());
    tarnvik::live::PartJob job;
    job.ask.part = part;
    job.ask.out = folder / "hour.wav";
    tarnvik::LayerPreset layer;
    layer.params = *params;
    job.heard.layers.push_back(layer);
    job.build = tarnvik::live::build_from_spec();
    job.rate_hz = RATE_HZ;
    tarnvik::base::JobControl control;
    if (!restart_peak()) state.SkipWithError("the peak memory cannot be set back");
    for (auto _ : state) {
        const tarnvik::live::PartAnswer answer = tarnvik::live::render_part(job, control);
        if (answer.kind != "done") state.SkipWithError(answer.text.c_str());
    }
    state.counters["peak_mib"] = peak_mib();
    fs::remove_all(folder);
}
BENCHMARK(BM_PartRenderOneHourPeakMemory)->Unit(benchmark::kSecond)->Iterations(1);

// The 3-minute song as a part of one layer of the starting preset, to a WAV file.
void BM_PartRenderThreeMinutes(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / "bench_part_render_speed";
    fs::create_directories(folder);
    const auto params = tarnvik::program_preset("default");
    if (!params) throw std::runtime_error(params.error());
    tarnvik::live::PartJob job;
    job.ask.part = song(folder, 180.0);
    job.ask.out = folder / "part.wav";
    tarnvik::LayerPreset layer;
    layer.params = *params;
    job.heard.layers.push_back(layer);
    job.build = tarnvik::live::build_from_spec();
    job.rate_hz = RATE_HZ;
    tarnvik::base::JobControl control;
    double seconds = 0.0, sound_s = 0.0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        const tarnvik::live::PartAnswer answer = tarnvik::live::render_part(job, control);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (answer.kind != "done") state.SkipWithError(answer.text.c_str());
        sound_s = std::stod(answer.text);  // "{seconds} s, 1 layer"
    }
    state.counters["x_real_time"] = sound_s / seconds;
    fs::remove_all(folder);
}
BENCHMARK(BM_PartRenderThreeMinutes)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
