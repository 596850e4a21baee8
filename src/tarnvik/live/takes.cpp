/*
 * Turns what was played into files and keeps the small helpers the live state's file writers
 * share: a file-name word, a free-path check that also covers the MIDI file beside a path, the
 * keyboard take's summary line and the two file endings the Files list offers. save_take does the
 * heavy part. It moves a received Take's interleaved blocks into a spill file, dropping the last
 * `cut_frames`, then fades and levels the sound with a second spill file as scratch. It then
 * writes the FLAC under a newly claimed numbered name and writes the MIDI events that fall inside
 * the kept frames beside it. The JobResult is the status-line report or the first error met.
 */
#include "tarnvik/live/takes.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <system_error>

#include "tarnvik/audio_out/spilled_flac.hpp"
#include "tarnvik/base/file_word.hpp"
#include "tarnvik/platform/claim.hpp"
#include "tarnvik/platform/spill_file.hpp"
#include "tarnvik/platform/write_whole.hpp"
#include "tarnvik_core/loudness_spill.hpp"
#include "tarnvik/sentence.hpp"

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;
using tarnvik_core::midi::EventKind;

// Some other writer may claim a name between the look and the write; after
// this many names taken under our hands the folder is not ours to fill.
constexpr int MOST_CLAIMS = 1000;

std::string local_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets; the fields are zero-padded,
    // so the stamps of one folder sort by time.
    return fmt::format("{:04}-{:02}-{:02}_{:02}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

const std::array<FileEndingChoice, 2> FILE_ENDINGS = {{
    {tarnvik_core::loudness::FileEnding::FadeOut, "fade out",
     "8 s after the last note the file is over; what still sounds fades out over the last 4 s"},
    {tarnvik_core::loudness::FileEnding::RingOut, "ring out",
     "the file runs until the sound has died by itself (two minutes at most)"},
}};

std::string file_word(std::string_view text) {
    // Letters and decimal digits: a number such as "²" or "Ⅻ" goes.
    return base::file_word(text, [](char32_t c) { return u_isalnum(static_cast<UChar32>(c)) != 0; }, "untitled");
}

// Both names are checked because save_take writes a ".mid" beside every ".flac" without replacing;
// a free FLAC name whose MIDI sibling exists would fail only after the sound was written.
bool unused(const fs::path& path) {
    fs::path mid = path;
    mid.replace_extension("mid");
    return !platform::taken(path) && !platform::taken(mid);
}

std::string take_summary(const keytake::Take& take) {
    const std::size_t notes = take.notes();
    return fmt::format("{} note{}, {:.1f} s", notes, notes == 1 ? "" : "s", take.length);
}

JobResult save_take(Take take, std::uint64_t cut_frames, double rate_hz, const fs::path& folder,
                    const tarnvik_core::loudness::FileLevel& level) {
    // Blocks are interleaved stereo, so frames are half the floats; the last `cut_frames` are
    // dropped, never below zero. Example: blocks of 960 and 480 floats give 720 frames; a cut of
    // 100 keeps 620, a cut of 800 keeps 0.
    std::uint64_t frames = 0;
    for (const auto& block : take.blocks) frames += block.size() / 2;
    const std::uint64_t kept = frames > cut_frames ? frames - cut_frames : 0;

    // The sound waits in two unnamed files in the recordings folder while it
    // is ended and levelled, each block let go once it is there.
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(fmt::format("the recordings folder could not be made: {}", error.message()));
    auto sound = platform::SpillFile::open(folder);
    if (!sound) return std::unexpected(sound.error());
    auto scratch = platform::SpillFile::open(folder);
    if (!scratch) return std::unexpected(scratch.error());
    // The spill files keep their own error text, so a failed append, fade or level is explained by
    // whichever file holds one.
    const auto store_error = [&] { return sound->error().empty() ? scratch->error() : sound->error(); };
    std::vector<float> left, right;
    for (auto& block : take.blocks) {
        // Only the first `kept` frames go in. Continuing the example: the first block's 480 frames
        // fit, the second block has room for 140 of its 240, and any block after that gets n = 0
        // and is only freed.
        const std::uint64_t room = kept - sound->frames();
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size() / 2, room));
        left.resize(n);
        right.resize(n);
        for (std::size_t f = 0; f < n; ++f) {
            left[f] = block[2 * f];
            right[f] = block[2 * f + 1];
        }
        if (n > 0 && !sound->append(left, right)) return std::unexpected(store_error());
        // Swapping with an empty vector releases the block's memory, which clear() would keep as
        // capacity.
        std::vector<float>().swap(block);
    }
    // nullopt means a store failure; the bool says whether a fade was applied, which the report
    // turns into ", faded out".
    const std::optional<bool> faded = tarnvik_core::loudness::fade_out_spilled(*sound, rate_hz, 4.0);
    if (!faded) return std::unexpected(store_error());
    const std::optional<tarnvik_core::loudness::SpilledLevel> levelled =
        tarnvik_core::loudness::level_spilled(level, *sound, *scratch, rate_hz);
    if (!levelled) return std::unexpected(store_error());
    const auto notes = static_cast<std::uint64_t>(std::ranges::count_if(
        take.events, [](const Take::Event& e) { return e.kind.is<EventKind::NoteOn>(); }));
    // The FLAC takes a whole-number rate; the length is taken from the frames actually stored,
    // after the cut.
    const auto rate = static_cast<std::uint32_t>(std::lround(rate_hz));
    const double seconds = static_cast<double>(sound->frames()) / rate_hz;

    // The name is claimed by the write itself (no replacing), so two takes
    // ending in the same second, or a take and a render, never meet.
    const std::string base = fmt::format("{}_{}_notes", local_stamp(), notes);
    fs::path path;
    // Candidate 1 is "{base}.flac" and candidate n is "{base}_{n}.flac". The lambdas skip names
    // already in use as FLAC or MIDI, write without replacing, and on a write failure say whether
    // the name had meanwhile been taken.
    auto claimed = platform::claim_numbered(
        1, [&](std::uint64_t n) { return folder / (n == 1 ? base + ".flac" : fmt::format("{}_{}.flac", base, n)); },
        [](const fs::path& candidate) { return !unused(candidate); },
        [&](const fs::path& candidate) {
            // Set before the write, so after a successful claim `path` is the name that was
            // written, and the MIDI file follows it.
            path = candidate;
            return audio_out::write_spilled_flac(candidate, *levelled, *sound, *scratch, rate, 24,
                                                 platform::WriteMode::NoReplace, store_error);
        },
        [](const fs::path& candidate, const std::string&) { return platform::taken(candidate); }, MOST_CLAIMS);
    if (!claimed) return std::unexpected(claimed.error());

    std::vector<tarnvik_core::midi::Event> events;
    for (const auto& e : take.events) {
        // Events past the kept frames are left out; frames become seconds, e.g. frame 96000 at
        // 48000 Hz is 2.0 s.
        if (e.frame < kept) events.push_back({e.kind, static_cast<double>(e.frame) / rate_hz, e.channel});
    }
    const std::vector<std::uint8_t> smf = tarnvik_core::midi::to_smf(events);
    fs::path mid = path;
    mid.replace_extension("mid");
    // NoReplace here too: if a ".mid" appeared after the claim, this fails rather than overwrite,
    // and the FLAC already written stays.
    auto written = platform::write_whole(mid, {reinterpret_cast<const char*>(smf.data()), smf.size()},
                                         platform::WriteMode::NoReplace);
    if (!written) return std::unexpected(fmt::format("its MIDI file could not be written: {}", without_full_stops(written.error())));

    // Example: "Recorded {name}.flac and its MIDI file in the recordings folder (01:05, 1 note,
    // faded out). {level text}."
    return fmt::format("Recorded {} and its MIDI file in the recordings folder ({}, {} note{}{}). {}.",
                       path.filename().string(), mmss(seconds), notes, notes == 1 ? "" : "s",
                       *faded ? ", faded out" : "", levelled->says);
}

}  // namespace tarnvik::live
