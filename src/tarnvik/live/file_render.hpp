#pragma once
// Render to audio: the loaded MIDI file written as a FLAC file in the
// recordings folder with the sound as it is heard, on a thread of its own,
// faster than real time, with a progress value and a cancel flag.
//
//   App::render_file ─► FileRender (copies of everything) ─► render thread
//        ─► parse, touch, layer mix, offline render (watched), package, fade, level
//        ─► "{stem}_{number:03}.flac", claimed without replacing ─► (report, path) ─► the tick
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "tarnvik/live/slots.hpp"
#include "tarnvik/player/touch.hpp"
#include "tarnvik/recipe.hpp"
#include "tarnvik_core/loudness_file.hpp"

namespace tarnvik::live {

// The report and the written file, or the reason nothing was written.
using RenderResult = std::expected<std::pair<std::string, std::filesystem::path>, std::string>;

// Everything one render needs, copied: changing the sound, the file, the
// level or the ending while it runs does not touch it.
struct FileRender {
    std::filesystem::path file;
    std::filesystem::path folder;  // the recordings folder
    Heard heard;
    touch::Touch touch;
    EngineSpec spec;
    EngineBuilder build;
    double rate_hz = 48000.0;
    tarnvik_core::loudness::FileLevel level;
    tarnvik_core::loudness::FileEnding ending = tarnvik_core::loudness::FileEnding::FadeOut;
    std::string stem;      // the file name's stem before "_{number}"
    std::string left_out;  // ", without A and C (muted or not soloed)", or empty
    std::shared_ptr<std::atomic<std::uint32_t>> progress = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

// Runs the render on the calling thread.
RenderResult render_file(const FileRender& job);

// The running render, owned by the live state. Letting it go cancels it and
// waits for its thread, which stops within one block.
class Rendering {
public:
    explicit Rendering(FileRender job);
    Rendering(const Rendering&) = delete;
    Rendering& operator=(const Rendering&) = delete;
    ~Rendering();

    void cancel() noexcept { cancel_->store(true, std::memory_order_relaxed); }
    // Thousandths done, 0 to 1000.
    std::uint32_t progress() const noexcept { return progress_->load(std::memory_order_relaxed); }
    // The result once the thread has ended; none before (never waits).
    std::optional<RenderResult> poll();

private:
    std::shared_ptr<std::atomic<std::uint32_t>> progress_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::future<RenderResult> result_;
    std::thread thread_;
};

// The next free number for "{stem}_{number}.*" in `folder`: one more than the
// largest found (any extension), 1 when none is there or the folder cannot be listed.
std::uint64_t numbered(const std::filesystem::path& folder, std::string_view stem);

// "{file word}_{preset word}", cut at a character boundary so that any
// "{stem}_{number}.flac" fits a file name's 255 bytes.
std::string render_stem(const std::filesystem::path& file, std::string_view preset_name);

}  // namespace tarnvik::live
