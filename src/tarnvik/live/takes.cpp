#include "tarnvik/live/takes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <locale>
#include <system_error>

#include "tarnvik/files.hpp"
#include "tarnvik/platform/write_whole.hpp"
#include "tarnvik_core/render.hpp"

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;
using tarnvik_core::midi::EventKind;

// Some other writer may claim a name between the look and the write; after
// this many names taken under our hands the folder is not ours to fill.
constexpr int MOST_CLAIMS = 1000;

// Unicode letters and digits, by the C.UTF-8 classes (any non-ASCII code
// point counts when that locale is missing).
bool alphanumeric(char32_t c) {
    if (c < 0x80) return std::isalnum(static_cast<unsigned char>(c)) != 0;
    static const std::locale* utf8 = [] () -> const std::locale* {
        try {
            return new std::locale("C.UTF-8");
        } catch (const std::runtime_error&) {
            return nullptr;
        }
    }();
    if (utf8 == nullptr) return true;
    return std::use_facet<std::ctype<wchar_t>>(*utf8).is(std::ctype_base::alnum, static_cast<wchar_t>(c));
}

// The code point starting at `at` and its length in bytes; (0xFFFD, 1) for a stray byte.
std::pair<char32_t, std::size_t> code_point(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) >> 6) != 2) return {0xFFFD, 1};
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    return {c, length};
}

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

std::string without_trailing_dots(std::string text) {
    while (text.ends_with('.')) text.pop_back();
    return text;
}

}  // namespace

std::string file_word(std::string_view text) {
    std::string word;
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, length] = code_point(text, at);
        if (c == U' ' || c == U'_') word += '_';
        else if (c == U'-' || (c != 0xFFFD && alphanumeric(c))) word.append(text.substr(at, length));
        at += length;
    }
    return word.empty() ? "untitled" : word;
}

std::string mmss(double seconds) {
    const double minutes = seconds > 0.0 ? std::floor(seconds / 60.0) : 0.0;
    return fmt::format("{}:{:04.1f}", static_cast<std::uint64_t>(minutes), std::fmod(seconds, 60.0));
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

JobResult save_take(const RecordedTake& take, std::uint64_t cut_frames, double rate_hz, const fs::path& folder,
                    const tarnvik_core::loudness::FileLevel& level) {
    std::uint64_t frames = 0;
    for (const auto& block : take.blocks) frames += block.size() / 2;
    const std::uint64_t kept = frames > cut_frames ? frames - cut_frames : 0;

    tarnvik_core::render::Rendered out;
    out.left.reserve(kept);
    out.right.reserve(kept);
    for (const auto& block : take.blocks) {
        for (std::size_t i = 0; i + 1 < block.size() && out.left.size() < kept; i += 2) {
            out.left.push_back(block[i]);
            out.right.push_back(block[i + 1]);
        }
    }
    const bool faded = tarnvik_core::loudness::fade_out_if_sounding(out.left, out.right, rate_hz, 4.0);
    const std::string level_says = level.apply(out.left, out.right, rate_hz);
    float peak = 0.0f;
    for (const auto* channel : {&out.left, &out.right})
        for (const float s : *channel) peak = std::max(peak, std::fabs(s));
    out.peak_db = peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -INFINITY;
    out.notes = static_cast<std::uint64_t>(std::ranges::count_if(
        take.events, [](const RecordedTake::Event& e) { return e.kind.is<EventKind::NoteOn>(); }));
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
        auto written = write_flac(path, out, 24, platform::WriteMode::NoReplace);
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
    if (!written) return std::unexpected(fmt::format("its MIDI file could not be written: {}", without_trailing_dots(written.error())));

    return fmt::format("Recorded {} and its MIDI file in the recordings folder ({}, {} note{}{}). {}.",
                       path.filename().string(), mmss(out.seconds), out.notes, out.notes == 1 ? "" : "s",
                       faded ? ", faded out" : "", level_says);
}

}  // namespace tarnvik::live
