#pragma once
// What is played, kept: the keyboard's take (keys only, replayed by the
// player) and the recorded take (sound and notes, written as a FLAC file with
// a MIDI file beside it), and the names and texts the files written from the
// live state share.
//
//   render thread ─► Rec (Begin, Audio..., Event..., End) ─► TakeDesk::collect_takes
//                    ─► Take ─► save_take (a worker, or at once at a restart or close)
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnvik/base/job.hpp"
#include "tarnvik/base/time_text.hpp"
#include "tarnvik/keytake/replay.hpp"
#include "tarnvik/keytake/take.hpp"
#include "tarnvik_core/loudness_file.hpp"
#include "tarnvik_core/midi.hpp"

namespace tarnvik::live {

// A take being received or written: blocks of interleaved stereo as they came
// (the first is the second of sound before the first note), and the events
// heard, their frames counted from the take's start.
struct Take {
    struct Event {
        std::uint64_t frame = 0;
        std::uint8_t channel = 0;
        tarnvik_core::midi::EventKind kind;
    };
    std::vector<std::vector<float>> blocks;
    std::vector<Event> events;
};

// The outcome of a background job: a text for the status line, or an error.
using JobResult = std::expected<std::string, std::string>;

// How renders and takes end, as the Files list offers them.
struct FileEndingChoice {
    tarnvik_core::loudness::FileEnding ending;
    std::string_view name;
    std::string_view description;
};
extern const std::array<FileEndingChoice, 2> FILE_ENDINGS;

struct Takes {
    // The keyboard's last finished take, shared read-only with its replay.
    std::shared_ptr<const keytake::Take> take;
    std::shared_ptr<std::atomic<bool>> take_loop = std::make_shared<std::atomic<bool>>(false);
    std::optional<keytake::Playing> playing;  // the running replay

    std::optional<Take> recording;  // the take being received
    std::vector<base::Job<std::string>> jobs;  // take writers; waited for when the live state goes

    tarnvik_core::loudness::FileLevel file_level = tarnvik_core::loudness::FileLevel::at_lufs(-14.0);
    tarnvik_core::loudness::FileEnding file_ending = tarnvik_core::loudness::FileEnding::FadeOut;
};

// A word fit for a take's or a render's file name (`base::file_word`): spaces
// become "_", letters and decimal digits, "-" and "_" stay, the rest goes;
// "untitled" when nothing is left.
std::string file_word(std::string_view text);

using base::mmss;

// The path is free: neither it nor the same path with the extension "mid" exists.
bool unused(const std::filesystem::path& path);

// Writes a take into `folder` as "{date}_{time}_{notes}_notes.flac" (or with
// "_2", "_3", ... when taken, claimed without replacing anything) and its
// notes as a MIDI file beside it. The report line, or the reason it failed.
// Each block is let go once it is in the spill file where the take is ended
// and levelled, so a long take is not held twice.
JobResult save_take(Take take, std::uint64_t cut_frames, double rate_hz,
                    const std::filesystem::path& folder, const tarnvik_core::loudness::FileLevel& level);

// "{n} note{s}, {length:.1} s".
std::string take_summary(const keytake::Take& take);

}  // namespace tarnvik::live
