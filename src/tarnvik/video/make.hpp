#pragma once
// The video job: one MIDI file into one finished MP4 file in a folder.
//
//   read the song ─► check the encoders ─► make the folder, sweep stale work files
//     ─► painter ─► free space ─► free name claimed by its work file (exclusive)
//     ─► sound (0–250 ‰) ─► encode (250–1000 ‰; once more on the system's own
//        encoder after a hardware failure) ─► index first, into the second work
//        file ─► rename without replacing ─► Made
//
// `make` runs on the calling thread: the tool's main thread, or the window
// program's "video" job (running.hpp). It only writes `permille` and
// `seconds_left` of its Watch and only reads `cancel`. Whatever way it ends,
// both work files are gone; a finished video is the one file it leaves.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnvik/player/touch.hpp"
#include "tarnvik/video/draw.hpp"

namespace tarnvik_core::stream {
class Engine;
}

namespace tarnvik::video::make {

// The cancel sentence: the job and its callers recognise it by its exact text.
inline constexpr std::string_view CANCELLED = "The video was cancelled. Nothing was saved.";

// `seconds_left` before the encoder's first estimate.
inline constexpr std::uint32_t NO_ESTIMATE = 4294967295u;

// Seconds of video after the song: the end card's 3.5, else 2.0.
constexpr double tail_seconds(bool card) noexcept { return card ? 3.5 : 2.0; }

// The progress record shared by the job and its owner; each field on its own.
struct Watch {
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::atomic<std::uint32_t> permille{0};               // the job writes: 0–250 sound, 250–1000 frames
    std::atomic<std::uint32_t> seconds_left{NO_ESTIMATE};  // the job writes: the encoder's estimate
    std::atomic<bool> cancel{false};                       // the owner writes
};

// Builds the video's engine at the rate it is given (48000); called once.
using BuiltEngine = std::expected<std::unique_ptr<tarnvik_core::stream::Engine>, std::string>;
using EngineFactory = std::move_only_function<BuiltEngine(double rate)>;

// Settings only tests turn on: a frame at which the first encode fails, an
// encoder library that answers it has no encoders, the free space, the
// picture's scan budget, and a step run once the frames are made, before the
// video is finished (a test changes what stands at the output meanwhile).
struct TestSettings {
    std::optional<std::uint64_t> fail_first_encode_at;
    bool no_encoder = false;
    std::optional<std::uint64_t> free_space;  // bytes free on the folder's disk, in place of the system's answer
    std::optional<std::uint64_t> most_scan_blocks;  // in place of backdrop::MOST_JPEG_SCAN_BLOCKS
    std::function<void()> before_finish;
};

struct Job {
    std::filesystem::path midi;
    std::filesystem::path folder;
    std::optional<touch::Touch> touch;  // the window program's curve; the tool passes none
    EngineFactory engine;
    draw::Look look;
    bool hardware = false;  // let the graphics hardware's encoder try first
    // The file the finished video becomes, by the whole-file writer's rule (a
    // device or FIFO receives the bytes, a link's target is replaced); none:
    // the first free name in `folder`. The work file is always in `folder`,
    // and the video is saved only while `folder` still leads where it did when
    // the work file was made: else (a link re-pointed meanwhile) the job fails
    // with "The video couldn't be saved ({video}: its folder changed while the
    // video was made)." and neither folder keeps anything of the job. With an
    // output named, `folder` may be the user's, and nothing there is swept.
    // The name is resolved again when the video is finished; a FIFO's reader
    // is waited for then, and a cancel ends the wait.
    std::optional<std::filesystem::path> output;
    // Files the video never replaces (the song, a preset file, the picture),
    // known by who they are when the job starts: should `output` lead to one
    // of them when the video is finished (a link re-pointed meanwhile), the
    // job fails with "The video couldn't be saved ({output}: would overwrite
    // the input)." and nothing is replaced.
    std::vector<std::filesystem::path> inputs;
    TestSettings test{};
};

struct Made {
    std::filesystem::path path;
    std::string level;        // the loudness report of the video's sound
    double seconds = 0.0;     // the song's length plus the tail
    double took = 0.0;        // seconds from the job's start to the rename
    bool software = false;    // the hardware's encoder failed and the system's own made the video
};

// Runs one job to its end on the calling thread: the finished video, or one
// sentence for the user.
std::expected<Made, std::string> make(Job job, Watch& watch);

// Why `path` cannot become a video (the edition's name `edition` in the
// sentence), or nothing when it can.
std::optional<std::string> midi_refused(const std::filesystem::path& path, std::string_view edition);

// Why the song at `midi` cannot become a video (the job's own sentences: it
// cannot be read, it is no song, it is longer than 30 minutes, it has no
// notes), or nothing when it can: the checks a caller makes before any other
// work, such as decoding a picture.
std::optional<std::string> song_refused(const std::filesystem::path& midi);

// Bytes free for this user on the folder's file system; none when unknown.
std::optional<std::uint64_t> free_space(const std::filesystem::path& folder);

}  // namespace tarnvik::video::make
