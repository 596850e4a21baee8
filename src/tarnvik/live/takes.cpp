#include "tarnvik/live/takes.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <system_error>

#include "tarnvik/audio_out/flac_file.hpp"
#include "tarnvik/platform/write_whole.hpp"
#include "tarnvik_core/render.hpp"
#include "tarnvik/sentence.hpp"

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;
using tarnvik_core::midi::EventKind;

// Some other writer may claim a name between the look and the write; after
// this many names taken under our hands the folder is not ours to fill.
constexpr int MOST_CLAIMS = 1000;

// Anything there, a dangling link too; a name whose metadata cannot be read counts as free.
bool found(const fs::path& path) {
    std::error_code error;
    const fs::file_type type = fs::symlink_status(path, error).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

std::string local_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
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
    std::string word;
    const auto size = static_cast<std::int32_t>(text.size());
    for (std::int32_t at = 0; at < size;) {
        const std::int32_t from = at;
        UChar32 c = 0;
        U8_NEXT(text.data(), at, size, c);  // a broken sequence gives c < 0 and is dropped
        if (c == ' ' || c == '_') word += '_';
        else if (c == '-' || (c >= 0 && u_isalnum(c))) word.append(text.substr(from, at - from));
    }
    return word.empty() ? "untitled" : word;
}

bool unused(const fs::path& path) {
    fs::path mid = path;
    mid.replace_extension("mid");
    return !found(path) && !found(mid);
}

std::string take_summary(const keytake::Take& take) {
    const std::size_t notes = take.notes();
    return fmt::format("{} note{}, {:.1f} s", notes, notes == 1 ? "" : "s", take.length);
}

JobResult save_take(Take take, std::uint64_t cut_frames, double rate_hz, const fs::path& folder,
                    const tarnvik_core::loudness::FileLevel& level) {
    std::uint64_t frames = 0;
    for (const auto& block : take.blocks) frames += block.size() / 2;
    const std::uint64_t kept = frames > cut_frames ? frames - cut_frames : 0;

    tarnvik_core::render::Rendered out;
    out.left.reserve(kept);
    out.right.reserve(kept);
    for (auto& block : take.blocks) {
        for (std::size_t i = 0; i + 1 < block.size() && out.left.size() < kept; i += 2) {
            out.left.push_back(block[i]);
            out.right.push_back(block[i + 1]);
        }
        std::vector<float>().swap(block);
    }
    const bool faded = tarnvik_core::loudness::fade_out_if_sounding(out.left, out.right, rate_hz, 4.0);
    const std::string level_says = level.apply(out.left, out.right, rate_hz);
    float peak = 0.0f;
    for (const auto* channel : {&out.left, &out.right})
        for (const float s : *channel) peak = std::max(peak, std::fabs(s));
    out.peak_db = peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -INFINITY;
    out.notes = static_cast<std::uint64_t>(std::ranges::count_if(
        take.events, [](const Take::Event& e) { return e.kind.is<EventKind::NoteOn>(); }));
    out.rate = static_cast<std::uint32_t>(std::lround(rate_hz));
    out.seconds = static_cast<double>(out.left.size()) / rate_hz;

    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(fmt::format("the recordings folder could not be made: {}", error.message()));

    // The name is claimed by the write itself (no replacing), so two takes
    // ending in the same second, or a take and a render, never meet.
    const std::string base = fmt::format("{}_{}_notes", local_stamp(), out.notes);
    fs::path path;
    std::uint64_t number = 1;
    for (int claims = 0;; ++claims) {
        do {
            path = folder / (number == 1 ? base + ".flac" : fmt::format("{}_{}.flac", base, number));
            ++number;
        } while (!unused(path));
        auto written = audio_out::write_flac(path, out, 24, platform::WriteMode::NoReplace);
        if (written) break;
        if (!found(path) || claims == MOST_CLAIMS) return std::unexpected(written.error());
    }

    std::vector<tarnvik_core::midi::Event> events;
    for (const auto& e : take.events) {
        if (e.frame < kept) events.push_back({e.kind, static_cast<double>(e.frame) / rate_hz, e.channel});
    }
    const std::vector<std::uint8_t> smf = tarnvik_core::midi::to_smf(events);
    fs::path mid = path;
    mid.replace_extension("mid");
    auto written = platform::write_whole(mid, {reinterpret_cast<const char*>(smf.data()), smf.size()},
                                         platform::WriteMode::NoReplace);
    if (!written) return std::unexpected(fmt::format("its MIDI file could not be written: {}", without_full_stops(written.error())));

    return fmt::format("Recorded {} and its MIDI file in the recordings folder ({}, {} note{}{}). {}.",
                       path.filename().string(), mmss(out.seconds), out.notes, out.notes == 1 ? "" : "s",
                       faded ? ", faded out" : "", level_says);
}

}  // namespace tarnvik::live
