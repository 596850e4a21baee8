#pragma once
// Render to audio: the loaded MIDI file written as a FLAC file in the
// recordings folder with the sound as it is heard, as a job of its own,
// faster than real time, with a progress value and a cancel.
//
//   FileSide::render_file ─► FileRender (copies of everything) ─► the render's job
//        ─► parse, touch, layer mix, offline render (1024-frame blocks, watched)
//        ─► silent-end trim ─► spill file ─► fade, level (passes over the spill files)
//        ─► "{stem}_{number:03}.flac", claimed without replacing ─► (report, path) ─► the tick
//
// The sound is never held whole: memory stays the same at any length.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tarnvik/base/job.hpp"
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
};

// Runs the render on the calling thread, telling `control` how far it is and
// stopping within one block once it is cancelled.
RenderResult render_file(const FileRender& job, base::JobControl& control);

// The running render, owned by the live state. Letting it go cancels it and
// waits for its job, which stops within one block.
class Rendering {
public:
    explicit Rendering(FileRender job);

    void cancel() noexcept { job_.cancel(); }
    // Thousandths done, 0 to 1000.
    std::uint32_t progress() const noexcept { return job_.progress(); }
    // The result once the job has ended (a render that failed without a
    // reason has an empty one); none before. Never waits.
    std::optional<RenderResult> poll();

private:
    base::Job<RenderResult> job_;
};

// ", without A and C (muted or not soloed)": the slots `on` that are not
// among the `heard` layers (a room slot only lending its room is not heard);
// empty when none.
std::string left_out_text(const std::array<bool, SLOT_COUNT>& on, const Heard& heard);

// The next free number for "{stem}_{number}.*" in `folder`: one more than the
// largest found (any extension), 1 when none is there or the folder cannot be listed.
std::uint64_t numbered(const std::filesystem::path& folder, std::string_view stem);

// "{file word}_{preset word}", cut at a character boundary so that any
// "{stem}_{number}.flac" fits a file name's 255 bytes.
std::string render_stem(const std::filesystem::path& file, std::string_view preset_name);

}  // namespace tarnvik::live
