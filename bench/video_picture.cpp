// Background pictures: the small copy and the cover copy of a 24-megapixel
// JPEG (6000 × 4000) and of a 100-megapixel PNG (10,000 × 10,000), the
// painter made over the JPEG (tall, blurred), and the vivid colour of a
// 560 × 240 copy. Each reports its peak memory as `peak_MB` (the peak resident
// size from the benchmark's start, the file's read buffer included); run one
// benchmark to a process for figures of its own (--benchmark_filter).
// Goals: the JPEG's small copy within 100 ms and its cover copy within 250 ms
// on one core; vivid within 10 ms; peak memory at most 150 MB for any JPEG
// the limits allow.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "tarnvik/video/draw.hpp"
#include "tarnvik/video/hand_picture.hpp"
#include "tarnvik/video/palette.hpp"
#include "tarnvik/video/picture_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = tarnvik::video::picture_files;
using namespace tarnvik::video;

// A photo-like picture: smooth gradients with fine detail, so that the
// coders work as on a photo.
files::Rgba8 photo(std::uint32_t width, std::uint32_t height) {
    return files::Rgba8::drawn(width, height, [&](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
        p[0] = static_cast<std::uint8_t>(x * 255 / width);
        p[1] = static_cast<std::uint8_t>(y * 255 / height);
        p[2] = static_cast<std::uint8_t>(((x * 7 + y * 13) & 63) + 96);
        p[3] = 255;
    });
}

// The pictures, written once per process under the temporary folder.
const fs::path& pictures() {
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("tarnvik-bench-pictures-" + std::to_string(::getpid()));
        fs::create_directories(f);
        files::write_bytes(f / "photo.jpg", files::jpeg_bytes(photo(6000, 4000)));
        files::write_bytes(f / "giant.png", files::png_bytes(photo(10'000, 10'000), {.form = files::PngForm::Rgb8}));
        std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("tarnvik-bench-pictures-" + std::to_string(::getpid()))); });
        return f;
    }();
    return folder;
}

// The peak resident size so far, in MB, after resetting it.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

void SmallPicture(benchmark::State& state) {
    const fs::path file = pictures() / (state.range(0) ? "giant.png" : "photo.jpg");
    reset_peak();
    for (auto _ : state) {
        auto small = hand::small_picture(file);
        if (!small) state.SkipWithError(small.error().c_str());
        benchmark::DoNotOptimize(small);
    }
    state.counters["peak_MB"] = peak_mb();
}
BENCHMARK(SmallPicture)->Arg(0)->Arg(1)->ArgNames({"png"})->Unit(benchmark::kMillisecond);

void CoverCopy(benchmark::State& state) {
    const fs::path file = pictures() / (state.range(0) ? "giant.png" : "photo.jpg");
    reset_peak();
    for (auto _ : state) {
        auto cover = hand::cover_copy(file, false, {15, 17, 21});
        if (!cover) state.SkipWithError(cover.error().c_str());
        benchmark::DoNotOptimize(cover);
    }
    state.counters["peak_MB"] = peak_mb();
}
BENCHMARK(CoverCopy)->Arg(0)->Arg(1)->ArgNames({"png"})->Unit(benchmark::kMillisecond);

void PainterWithPicture(benchmark::State& state) {
    draw::Look look{.title = "Over A Photo", .caption = "Made with Bellowyn", .picture = pictures() / "photo.jpg",
                    .picture_look = draw::PictureLook::Blurred};
    reset_peak();
    for (auto _ : state) {
        auto painter = draw::Painter::make({}, look);
        if (!painter) state.SkipWithError(painter.error().c_str());
        benchmark::DoNotOptimize(painter);
    }
    state.counters["peak_MB"] = peak_mb();
}
BENCHMARK(PainterWithPicture)->Unit(benchmark::kMillisecond);

void Vivid(benchmark::State& state) {
    const auto small = hand::small_picture(pictures() / "photo.jpg");
    if (!small) {
        state.SkipWithError(small.error().c_str());
        return;
    }
    // The widest small copy: 560 × 240.
    std::vector<std::uint8_t> pixels(560 * 240 * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = small->pixels[i % small->pixels.size()];
    for (auto _ : state) benchmark::DoNotOptimize(palette::vivid(pixels));
}
BENCHMARK(Vivid)->Unit(benchmark::kMillisecond);

}  // namespace
