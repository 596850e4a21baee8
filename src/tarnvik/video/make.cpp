// The video job's seventeen steps, on the calling thread (make.hpp has the map).
//
// Each step that fails ends the job with one sentence and nothing further
// runs. Whatever way it ends, the work file (WorkFile) and the writer's copy
// (PartFile) are deleted as they go out of scope; a finished video is the one
// file left. What escapes a step (memory included) ends the job as a failed
// one, so the window program never loses its unsaved work to a video.
#include "tarnvik/video/make.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fmt/format.h>
#include <system_error>
#include <vector>

#include "tarnvik/platform/write_whole.hpp"
#include "tarnvik/platform/claim.hpp"
#include "tarnvik/sentence.hpp"
#include "tarnvik/video/av_loader.hpp"
#include "tarnvik/video/backdrop.hpp"
#include "tarnvik/video/encode.hpp"
#include "tarnvik/video/mp4_index.hpp"
#include "tarnvik/video/song.hpp"
#include "tarnvik/video/sound.hpp"
#include "tarnvik/video/work_files.hpp"
#include "tarnvik_core/audio.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::video::make {
// The steps' helpers, named for this file: the job's other modules share its namespace.
namespace make_steps {

namespace fs = std::filesystem;

// The longest video made: a stray late event would otherwise ask for hours.
constexpr double MOST_VIDEO_SECONDS = 30.0 * 60.0;

constexpr std::string_view NO_ENCODER =
    "This system's video libraries have no H.264 video encoder, which a video needs: install Debian's FFmpeg "
    "libraries with x264 (libavcodec59), then try again.";

using Answer = std::expected<Made, std::string>;

std::unexpected<std::string> say(std::string sentence) { return std::unexpected(std::move(sentence)); }

// A sentence inside another loses its closing full stops.
std::string inner(std::string_view sentence) { return std::string(without_full_stops(sentence)); }

std::string error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return os_error(error.value());
    return error.message();
}

// Step 6: the folder made absolute (unchanged when it cannot be) and made with its parents.
std::expected<fs::path, std::string> make_folder(const fs::path& given) {
    std::error_code error;
    fs::path folder = fs::absolute(given, error);
    if (error) folder = given;
    error.clear();
    fs::create_directories(folder, error);
    if (!error && !fs::is_directory(folder, error) && !error) error = std::make_error_code(std::errc::not_a_directory);
    if (error) return say(fmt::format("The videos folder {} couldn't be made ({}).", folder.string(), error_text(error)));
    return folder;
}

// Step 14: one encode, and the system's own encoder once more after a hardware failure.
std::expected<bool, std::string> encode_video(const draw::Painter& painter, std::span<const std::int16_t> samples,
                                              WorkFile& work, const Job& job, Watch& watch) {
    EncodeOptions options{job.hardware, job.test.fail_first_encode_at, job.test.no_encoder};
    Encoded first = encode(painter, samples, work.fd(), options, watch);
    if (first.end == Encoded::End::Done) return false;
    if (first.end == Encoded::End::NoEncoder) return say(std::string(NO_ENCODER));
    if (first.failure == CANCELLED) return say(first.failure);
    if (!job.hardware) return say(fmt::format("The video couldn't be made: {}.", inner(first.failure)));
    // The first try's bytes go; the file stays ours (made and locked), emptied rather than made again.
    if (auto emptied = work.empty(); !emptied)
        return say(fmt::format("The video can't be saved in {} ({}).", work.path().parent_path().string(),
                               os_error(emptied.error())));
    options = EncodeOptions{false, std::nullopt, job.test.no_encoder};
    Encoded second = encode(painter, samples, work.fd(), options, watch);
    if (second.end == Encoded::End::Done) return true;
    if (second.end == Encoded::End::NoEncoder) return say(std::string(NO_ENCODER));
    if (second.failure == CANCELLED) return say(second.failure);
    return say(fmt::format("The video couldn't be made: {}.", inner(second.failure)));
}

// The video is saved only where its work file was made: once the job's folder
// leads elsewhere (a link re-pointed meanwhile) it leaves the first folder as
// it was and touches nothing in the other.
std::string folder_changed(const fs::path& video) {
    return fmt::format("The video couldn't be saved ({}: its folder changed while the video was made).", video.string());
}

// Steps 15 and 16: the index first, into the writer's copy in the work file's
// folder, renamed there without replacing. A name taken meanwhile (another
// job, the user) moves the video to the next free name and copies again.
std::expected<fs::path, std::string> finish_video(const WorkFile& work, const fs::path& folder, std::string_view base,
                                                  Candidate name) {
    bool again = false;  // the name was taken between the look and the claim
    return platform::claim_numbered(
        name.n, [&](std::uint64_t n) { return candidate(folder, base, n); },
        [&](const fs::path& path) { return path != name.path && !is_free(path); },
        [&](const fs::path& path) -> std::expected<fs::path, std::string> {
            again = false;
            auto out = platform::PartFile::open_in(work.folder(), path, platform::WriteMode::NoReplace);
            if (!out) {
                again = platform::taken(path);
                return say(fmt::format("The video couldn't be finished ({}).", inner(out.error())));
            }
            if (!work.made_in(folder)) return say(folder_changed(path));
            if (auto moved = mp4::index_first(work.fd(), *out); !moved)
                return say(fmt::format("The video couldn't be finished ({}).", inner(moved.error())));
            if (auto saved = out->finish(); !saved) {
                again = platform::taken(path);
                return say(fmt::format("The video couldn't be saved ({}).", inner(saved.error())));
            }
            return path;
        },
        [&](const fs::path&, const std::string&) { return again; });
}

// The song's bytes and notes.
struct SongRead {
    std::vector<std::uint8_t> midi;
    song::Song song;
};

// Steps 2 to 4: the file read, its notes, their length and their number.
std::expected<SongRead, std::string> read_song(const fs::path& path) {
    // 2.
    auto midi = tarnvik_core::audio::read_whole(path, tarnvik_core::audio::MOST_MIDI_BYTES);
    if (!midi) return say(fmt::format("The MIDI file couldn't be read ({}).", inner(midi.error())));
    // 3. The song itself is bounded, not the tail the video adds after it.
    auto song = song::Song::read(*midi);
    if (!song) return say(song.error());
    if (!(song->length <= MOST_VIDEO_SECONDS)) {
        const auto whole = tarnvik_core::numbers::saturate<std::uint64_t>(std::ceil(song->length));
        return say(fmt::format("This song is {}:{:02} long; a video can be at most 30 minutes.", whole / 60,
                               whole % 60));
    }
    // 4.
    if (song->notes.empty()) return say("This MIDI file has no notes, so there's nothing to make a video of.");
    return SongRead{std::move(*midi), std::move(*song)};
}

// Steps 15 and 16 into the output the caller named, by the whole-file
// writer's rule (a device or FIFO written straight, a link's target replaced),
// given the inputs as they were at the start, so a link re-pointed during the
// job replaces none of them. A write that fails (a pipe's reader gone) is a
// failure to save.
std::expected<fs::path, std::string> finish_output(const WorkFile& work, const fs::path& folder, const fs::path& output,
                                                   std::span<const platform::FileIdentity> inputs, Watch& watch) {
    const auto cancelled = [&watch] { return watch.cancel.load(std::memory_order_relaxed); };
    // The folder looked at before the copy is made (nothing is made in another
    // folder) and once it is (re-pointed in between).
    if (!work.made_in(folder)) return say(folder_changed(output));
    auto out = platform::PartFile::open(output, platform::WriteMode::Replace, cancelled, inputs);
    if (!out && cancelled()) return say(std::string(CANCELLED));
    if (!out) return say(fmt::format("The video couldn't be saved ({}).", inner(out.error())));
    if (!work.made_in(folder)) return say(folder_changed(output));
    if (auto moved = mp4::index_first(work.fd(), *out); !moved) {
        if (out->write_failed()) return say(fmt::format("The video couldn't be saved ({}).", inner(moved.error())));
        return say(fmt::format("The video couldn't be finished ({}).", inner(moved.error())));
    }
    if (auto saved = out->finish(); !saved) return say(fmt::format("The video couldn't be saved ({}).", inner(saved.error())));
    return output;
}

Answer run_steps(Job& job, Watch& watch) {
    // 1. The inputs as they are now: the finish never replaces one of them.
    const auto started = std::chrono::steady_clock::now();
    const std::vector<platform::FileIdentity> inputs = platform::identities_of(job.inputs);
    // 2.–4.
    auto read = read_song(job.midi);
    if (!read) return say(read.error());
    std::vector<std::uint8_t>& midi = read->midi;
    const double seconds = read->song.length + tail_seconds(job.look.card);
    // 5. A module of encoders that cannot be loaded is named with its reason.
    if (auto loaded = av::encoders_table(); !loaded)
        return say(fmt::format("The video couldn't be made: {}.", inner(loaded.error())));
    if (!encoders_present()) return say(std::string(NO_ENCODER));
    // 6.
    auto folder = make_folder(job.folder);
    if (!folder) return say(folder.error());
    // 7. Only in the program's own videos folder: the folder of an output the
    // user names (a downloads folder) holds a browser's "NAME.mp4.part" too.
    if (!job.output) sweep_work_files(*folder);
    // 8.
    const std::string title = job.look.title;
    auto painter = draw::Painter::make(std::move(read->song), std::move(job.look),
                                       job.test.most_scan_blocks.value_or(backdrop::MOST_JPEG_SCAN_BLOCKS));
    if (!painter) return say(painter.error());
    // 9.
    const std::uint64_t need = space_needed(seconds);
    const std::optional<std::uint64_t> free_bytes = job.test.free_space ? job.test.free_space : free_space(*folder);
    if (free_bytes && *free_bytes < need)
        return say(fmt::format(
            "There isn't enough free space on the drive for this video: it needs about {} MB, and {} MB is free.",
            need / 1'000'000, *free_bytes / 1'000'000));
    // 10.–12. The first free name whose work file this job makes: a second job
    // of the same title takes the next.
    auto claimed = claim_name(*folder, title, local_date());
    if (!claimed) return say(fmt::format("The video can't be saved in {} ({}).", folder->string(), os_error(claimed.error())));
    // 13.
    auto audio = sound(std::move(job.engine), midi, job.touch, seconds, watch);
    if (!audio) return say(audio.error());
    std::vector<std::uint8_t>().swap(midi);
    // 14.
    auto software = encode_video(*painter, audio->samples, claimed->work, job, watch);
    if (!software) return say(software.error());
    std::vector<std::int16_t>().swap(audio->samples);
    // 15.–16.
    if (job.test.before_finish) job.test.before_finish();
    auto path = job.output ? finish_output(claimed->work, *folder, *job.output, inputs, watch)
                           : finish_video(claimed->work, *folder, claimed->base, claimed->name);
    if (!path) return say(path.error());
    // 17.
    watch.permille.store(1000, std::memory_order_relaxed);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return Made{std::move(*path), std::move(audio->level), seconds, took, *software};
}

}  // namespace make_steps

std::optional<std::string> song_refused(const std::filesystem::path& midi) {
    try {
        auto read = make_steps::read_song(midi);
        if (!read) return read.error();
        return std::nullopt;
    } catch (const std::exception& e) {
        return fmt::format("The video couldn't be made: {}.", make_steps::inner(e.what()));
    }
}

std::expected<Made, std::string> make(Job job, Watch& watch) {
    try {
        return make_steps::run_steps(job, watch);
    } catch (const std::exception& e) {
        return make_steps::say(fmt::format("The video couldn't be made: {}.", make_steps::inner(e.what())));
    } catch (...) {
        return make_steps::say("The video couldn't be made: an unknown failure.");
    }
}

}  // namespace tarnvik::video::make
