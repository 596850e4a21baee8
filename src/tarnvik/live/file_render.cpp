/*
 * Carries out one render to audio. It reads the MIDI file within a byte bound and parses it, then
 * shapes its events by the touch. The events play offline through the heard layer mix into a
 * silent-end trim and on into a spill file. That spill file is faded and levelled with a second
 * one, then written as a 24-bit FLAC under the first free "{stem}_{number:03}" name. Each failure
 * returns its reason instead of a path. A cancel is checked during the blocks, after them and
 * before each write attempt. Rendering runs this as a job the tick polls.
 */
#include "tarnvik/live/file_render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <system_error>

#include "tarnvik/audio_out/spilled_flac.hpp"
#include "tarnvik/base/utf8.hpp"
#include "tarnvik/live/part_render.hpp"
#include "tarnvik/live/preset_ids.hpp"
#include "tarnvik/live/takes.hpp"
#include "tarnvik/platform/claim.hpp"
#include "tarnvik/platform/spill_file.hpp"
#include "tarnvik_core/audio.hpp"
#include "tarnvik_core/loudness_spill.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/stream/layers.hpp"
#include "tarnvik_core/stream/offline.hpp"

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;
using tarnvik_core::midi::EventKind;

// A file name holds 255 bytes: "_", a number of up to 20 digits and ".flac" must fit after the stem.
constexpr std::size_t MOST_STEM_BYTES = 255 - 1 - 20 - 5;
// Names taken by another writer between the look and the write before the folder counts as unwritable.
constexpr int MOST_CLAIMS = 1000;

// The number after "{stem}_" in a file's stem: digits, optionally after one "+".
std::optional<std::uint64_t> number_after(std::string_view name, std::string_view stem) {
    // At least one character must follow "{stem}_". For stem "song_piano", the name
    // "song_piano_007" gives 7 and "song_piano_b_3" gives none.
    if (name.size() <= stem.size() + 1 || !name.starts_with(stem) || name[stem.size()] != '_') return std::nullopt;
    std::string_view digits = name.substr(stem.size() + 1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t number = 0;
    // The digits were already checked, so from_chars fails here only when the value overflows 64
    // bits, and such a name is passed over.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

// The render's blocks into the spill file.
class SpillSink final : public tarnvik_core::stream::BlockSink {
public:
    explicit SpillSink(tarnvik_core::loudness::Spill& spill) : spill_(spill) {}
    // Passes on the spill's own success flag for each block, so a store failure reaches the
    // render.
    bool take(std::span<const float> left, std::span<const float> right) override { return spill_.append(left, right); }

private:
    tarnvik_core::loudness::Spill& spill_;
};

// file_side.cpp tells a stop apart by this text's opening words, so the two must stay in step.
RenderResult stopped() { return std::unexpected(std::string("The render was stopped. Nothing was written.")); }

}  // namespace

std::uint64_t numbered(const fs::path& folder, std::string_view stem) {
    std::uint64_t largest = 0;
    std::error_code error;
    // Listing ends quietly at the first error, keeping the largest number found until then.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (auto number = number_after(it->path().stem().string(), stem)) largest = std::max(largest, *number);
    }
    // Saturates instead of wrapping to 0. For stem "x", the files "x_003.flac" and "x_012.wav"
    // give 13.
    return largest == UINT64_MAX ? largest : largest + 1;
}

std::string left_out_text(const std::array<bool, SLOT_COUNT>& on, const Heard& heard) {
    std::array<bool, SLOT_COUNT> heard_slots{};
    // When a room was added, its layer is taken to be the last one and is left out, so it never
    // marks a slot as heard.
    const std::size_t heard_layers = heard.layers.size() - (heard.room_added ? 1 : 0);
    for (std::size_t i = 0; i < heard_layers; ++i) {
        if (heard.layers[i].slot < SLOT_COUNT) heard_slots[heard.layers[i].slot] = true;
    }
    std::vector<std::string> letters;
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        if (on[s] && !heard_slots[s]) letters.push_back(slot_letter(s));
    }
    if (letters.empty()) return "";
    return fmt::format(", without {} (muted or not soloed)", fmt::join(letters, " and "));
}

std::string render_stem(const fs::path& file, std::string_view preset_name) {
    const std::string file_part = file.has_filename() ? file_word(file.stem().string()) : file_word("");
    const std::string stem = fmt::format("{}_{}", file_part, file_word(preset_name));
    return std::string(base::utf8_prefix(stem, MOST_STEM_BYTES));
}

RenderResult render_file(const FileRender& job, base::JobControl& control) {
    const auto started = std::chrono::steady_clock::now();
    auto bytes = tarnvik_core::audio::read_whole(job.file, tarnvik_core::audio::MOST_MIDI_BYTES);
    if (!bytes) return std::unexpected(bytes.error());
    auto song = tarnvik_core::midi::parse(*bytes);
    if (!song) return std::unexpected(song.error());
    std::vector<tarnvik_core::midi::Event>& events = song->events;
    touch::shape_render(job.touch, events);
    // A ring-out ending allows 120 s after the last event and a fade-out 8 s; a file without
    // events counts as ending at 0 s.
    const double tail_s = job.ending == tarnvik_core::loudness::FileEnding::RingOut ? 120.0 : 8.0;
    const double last_event_s = events.empty() ? 0.0 : events.back().at;
    if (auto length = tarnvik_core::stream::check_render_length(last_event_s, tail_s); !length)
        return std::unexpected(length.error());

    auto mix = heard_mix(job.heard, job.spec, job.build, job.rate_hz);
    if (!mix) return std::unexpected(std::move(mix.error()));

    // The sound waits in two unnamed files in the recordings folder while it
    // is ended and levelled (the level needs all of it, a pass at a time).
    std::error_code error;
    fs::create_directories(job.folder, error);
    if (error) return std::unexpected(fmt::format("the recordings folder could not be made: {}", error.message()));
    auto sound = platform::SpillFile::open(job.folder);
    if (!sound) return std::unexpected(sound.error());
    auto scratch = platform::SpillFile::open(job.folder);
    if (!scratch) return std::unexpected(scratch.error());
    const auto store_error = [&] { return sound->error().empty() ? scratch->error() : sound->error(); };

    const auto watch = [&](double fraction) {
        // Progress is floored to thousandths, so 0.4567 gives 456. A negative or not-a-number
        // fraction gives 0, and a huge one is held at the 32-bit maximum. Returning false stops
        // the blocks once cancelled.
        const double thousandths = std::floor(fraction * 1000.0);
        control.progress(thousandths > 0.0 ? static_cast<std::uint32_t>(std::min(thousandths, 4294967295.0)) : 0);
        return !control.cancelled();
    };
    // The trim and the FLAC writer take a whole-number rate: 44100.0 gives 44100.
    const auto rate = static_cast<std::uint32_t>(std::lround(job.rate_hz));
    SpillSink into(*sound);
    tarnvik_core::stream::SilentEndTrim trim(last_event_s, rate, into);
    tarnvik_core::stream::render_offline_blocks(**mix, events, job.rate_hz, tail_s, nullptr, watch, trim);
    // The layer mix is let go once the blocks are done, before the passes over the spill files.
    mix->reset();
    // The cancel is checked before the trim's result, so a stopped render reports its stop and not
    // a store error.
    if (control.cancelled()) return stopped();
    if (!trim.finish()) return std::unexpected(store_error());

    // The fade and level passes report no progress, so the bar shows done while they run.
    control.progress(1000);
    // Empty on a store failure; otherwise the value tells whether a fade was applied, which the
    // report mentions.
    const std::optional<bool> faded = tarnvik_core::loudness::fade_out_spilled(*sound, job.rate_hz, 4.0);
    if (!faded) return std::unexpected(store_error());
    const std::optional<tarnvik_core::loudness::SpilledLevel> level =
        tarnvik_core::loudness::level_spilled(job.level, *sound, *scratch, job.rate_hz);
    if (!level) return std::unexpected(store_error());

    // The number is claimed by the write itself: a take or another render
    // finishing meanwhile under the same name is never replaced.
    fs::path path;
    bool stopped_here = false;
    auto claimed = platform::claim_numbered(
        numbered(job.folder, job.stem), [&](std::uint64_t n) { return job.folder / fmt::format("{}_{:03}.flac", job.stem, n); },
        [](const fs::path&) { return false; },
        [&](const fs::path& candidate) -> std::expected<void, std::string> {
            // Checked before every attempt, so a cancel arriving during the claim stops before
            // another file is begun, with the same stop text.
            stopped_here = control.cancelled();
            if (stopped_here) return std::unexpected(stopped().error());
            path = candidate;
            return audio_out::write_spilled_flac(candidate, *level, *sound, *scratch, rate, 24,
                                                 platform::WriteMode::NoReplace, store_error);
        },
        [&](const fs::path& candidate, const std::string&) { return !stopped_here && platform::taken(candidate); },
        MOST_CLAIMS);
    if (!claimed) return std::unexpected(claimed.error());

    // Counts layers as left_out_text does, leaving out an added room; ", 2 layers" appears only
    // from two layers on.
    const std::size_t layers = job.heard.layers.size() - (job.heard.room_added ? 1 : 0);
    const std::string layers_text = layers >= 2 ? fmt::format(", {} layers", layers) : "";
    const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return std::pair{fmt::format("Rendered {} in the recordings folder ({}{}{}{}). {}. It took {:.0f} s.",
                                 path.filename().string(), mmss(trim.seconds()), layers_text, job.left_out,
                                 *faded ? ", faded out" : "", level->says, took_s),
                     path};
}

Rendering::Rendering(FileRender job)
    : job_(base::Job<RenderResult>::start(
          "the file render", [job = std::move(job)](base::JobControl& control) { return render_file(job, control); })) {}

std::optional<RenderResult> Rendering::poll() {
    std::optional<base::Job<RenderResult>::End> end = job_.poll();
    if (!end) return std::nullopt;
    if (!*end) return RenderResult(std::unexpected(std::string()));  // ended without a value
    return std::move(**end);
}

}  // namespace tarnvik::live
