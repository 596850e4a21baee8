/*
 * Picks where the MIDI file box opens and what its title says, then asks the desktop portal or the
 * zenity helper for a file, and zenity for a colour. midi_file_kind chooses the start folder from
 * the remembered folder, the song archive (descending two numbered levels with newest_songs), the
 * loaded file and the current folder. ask turns a Kind into a portal request, and falls back to
 * the helper only when no portal took it. open_box, midi_file and colour wrap the blocking askers
 * in jobs that are let run.
 */
#include "tarnvik/browse.hpp"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

#include "tarnvik/platform/desktop.hpp"
#include "tarnvik/platform/portal.hpp"
#include "tarnvik/platform/window.hpp"
#include "tarnvik/platform/spawn.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::browse {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
    std::error_code error;
    // The error_code overload makes a missing or unreadable path read as false instead of
    // throwing.
    return !path.empty() && fs::is_directory(path, error);
}

std::optional<std::uint32_t> song_number(std::string_view name) {
    // "+7" and "7" both read as 7.
    if (name.starts_with('+')) name.remove_prefix(1);
    // Digits only: read_decimal alone takes no "+" but would take a "-" for signed types.
    for (char c : name)
        if (c < '0' || c > '9') return std::nullopt;
    return tarnvik_core::numbers::read_decimal<std::uint32_t>(name);
}

// The path as a box title shows it.
std::string shown(const fs::path& path) { return path.generic_string(); }

}  // namespace

std::optional<fs::path> newest_songs(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return std::nullopt;
    std::optional<fs::path> best;
    std::uint32_t best_number = 0;
    // Iterates a copy and advances with an error code; a listing error midway keeps the best
    // folder found so far.
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        std::error_code entry_error;
        // An entry whose type cannot be read is skipped, not fatal.
        if (!it->is_directory(entry_error) || entry_error) continue;
        const std::optional<std::uint32_t> number = song_number(it->path().filename().string());
        if (!number) continue;
        // Using >= lets the later of two equal numbers win, such as "7" listed after "+7".
        if (!best || *number >= best_number) {
            best = it->path();
            best_number = *number;
        }
    }
    return best;
}

Kind midi_file_kind(const std::optional<fs::path>& remembered, const std::optional<fs::path>& loaded,
                    const fs::path& archive, const fs::path& current) {
    const bool has_archive = is_folder(archive);
    Kind kind;
    kind.filters.assign(MIDI_FILTERS.begin(), MIDI_FILTERS.end());
    // The remembered folder counts only while it still exists as a folder.
    if (remembered && is_folder(*remembered)) {
        kind.start_folder = *remembered;
    } else if (has_archive) {
        const std::optional<fs::path> year = newest_songs(archive);
        // Two numbered levels: with archive folders "3" and "12" holding "1" and "5", the box
        // opens in archive/12/5. When "12" has no numbered subfolder it opens in archive/12, and
        // with no numbered folder at all in the archive itself.
        kind.start_folder = !year ? archive : newest_songs(*year).value_or(*year);
    } else if (loaded && is_folder(loaded->parent_path())) {
        kind.start_folder = loaded->parent_path();
    } else if (!current.empty()) {
        kind.start_folder = current;
    }

    kind.title = "Open MIDI";
    if (has_archive && kind.start_folder) {
        // Both sides are normalised so spellings such as "a/./b" or a trailing separator do not
        // change the relation. "." then means the archive itself, a leading ".." means outside it,
        // and an empty result means no relative path exists.
        const fs::path relative = kind.start_folder->lexically_normal().lexically_relative(archive.lexically_normal());
        const bool inside = !relative.empty() && *relative.begin() != "..";
        if (relative == ".") {
            kind.title = "Open MIDI: Scribbane songs";
        } else if (inside) {
            // For archive/12/5 this reads "Open MIDI: Scribbane songs, 12/5".
            kind.title = fmt::format("Open MIDI: Scribbane songs, {}", shown(relative));
        }
    }
    return kind;
}

fs::path song_archive() {
    const std::optional<fs::path> documents = desktop::known_folder(desktop::Known::Documents);
    // An empty path fails is_folder, so midi_file_kind then ignores the archive.
    return documents ? *documents / "Scribbane" / "midi_archive" : fs::path();
}

namespace {

namespace portal = platform::portal;

// The portal takes each pattern of "*.mid;*.midi" on its own.
portal::Request portal_request(const Kind& kind) {
    portal::Request request{kind.title, {}, kind.start_folder, kind.parent_window};
    for (const Filter& filter : kind.filters) {
        portal::Filter& added = request.filters.emplace_back(portal::Filter{std::string(filter.label), {}});
        std::string_view patterns = filter.pattern;
        while (!patterns.empty()) {
            const std::size_t semicolon = patterns.find(';');
            // Empty pieces, as in "*.mid;;*.midi", are skipped. "*.mid;*.midi" gives the globs
            // "*.mid" and "*.midi".
            if (semicolon != 0) added.globs.emplace_back(patterns.substr(0, semicolon));
            // npos marks the last piece, which substr(0, npos) took whole.
            patterns = semicolon == std::string_view::npos ? std::string_view() : patterns.substr(semicolon + 1);
        }
    }
    return request;
}

// The helper's box: what it prints is the chosen path.
std::expected<std::optional<fs::path>, std::string> ask_helper(const Kind& kind) {
    std::vector<std::string> arguments{"zenity", "--file-selection", "--title=" + kind.title};
    // A trailing separator makes the helper open inside the folder rather than select it.
    if (kind.start_folder) arguments.push_back("--filename=" + (*kind.start_folder / "").string());
    for (const Filter& filter : kind.filters) {
        std::string patterns(filter.pattern);
        // zenity's filter takes patterns separated by spaces: "MIDI files | *.mid *.midi …".
        for (char& c : patterns)
            if (c == ';') c = ' ';
        arguments.push_back(fmt::format("--file-filter={} | {}", filter.label, patterns));
    }
    const std::optional<platform::Finished> finished = platform::run_and_read(arguments);
    if (!finished) return std::unexpected(std::string(NO_FILE_BOX));
    // A non-zero status, whether a cancel or a failure of the box, reads as no file.
    if (finished->status != 0) return std::nullopt;
    std::string printed = finished->output;
    while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) printed.pop_back();
    if (printed.empty()) return std::nullopt;
    return fs::path(printed);
}

}  // namespace

std::expected<std::optional<fs::path>, std::string> ask(const Kind& kind) {
    // The desktop's own box when the desktop offers one; the helper's only
    // when no portal took the request, so the user never sees two boxes.
    auto from_portal = portal::open_file(portal_request(kind));
    std::optional<fs::path> chosen;
    if (from_portal) {
        chosen = *from_portal;
    } else if (from_portal.error().reached) {
        // The portal's own sentence: a box that broke must not read as a cancel.
        return std::unexpected(std::move(from_portal.error().sentence));
    } else {
        auto from_helper = ask_helper(kind);
        if (!from_helper) return std::unexpected(std::move(from_helper.error()));
        chosen = std::move(*from_helper);
    }
    std::error_code error;
    // Both routes end in this check; a path that cannot be checked also gives none.
    if (!chosen || !fs::is_regular_file(*chosen, error)) return std::nullopt;
    return chosen;
}

std::optional<Colour> read_colour(std::string_view printed) {
    // Only trailing whitespace is stripped; leading spaces make the text unreadable.
    while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r' || printed.back() == ' '))
        printed.remove_suffix(1);
    // "#ff8000" gives 255, 128, 0, with each pair of hex digits read separately.
    if (printed.starts_with('#') && printed.size() == 7) {
        std::array<std::uint8_t, 3> parts{};
        for (std::size_t i = 0; i < 3; ++i) {
            unsigned value = 0;
            const char* first = printed.data() + 1 + 2 * i;
            const auto [stop, error] = std::from_chars(first, first + 2, value, 16);
            // Requiring `stop` at two digits rejects pairs such as "f" followed by a non-hex
            // character.
            if (error != std::errc() || stop != first + 2) return std::nullopt;
            parts[i] = static_cast<std::uint8_t>(value);
        }
        return Colour{parts[0], parts[1], parts[2]};
    }
    std::string_view inside;
    if (printed.starts_with("rgb(")) inside = printed.substr(4);
    else if (printed.starts_with("rgba(")) inside = printed.substr(5);
    else return std::nullopt;
    if (!inside.ends_with(')')) return std::nullopt;
    inside.remove_suffix(1);
    std::array<std::uint8_t, 3> parts{};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t comma = inside.find(',');
        // The first two parts need a comma after them. "rgb(1,2)" fails here, while the third part
        // may run to the end. In "rgba(255,128,0,0.5)" the alpha after the third comma is ignored.
        if (comma == std::string_view::npos && i < 2) return std::nullopt;
        const std::optional<std::uint8_t> value = tarnvik_core::numbers::read_decimal<std::uint8_t>(inside.substr(0, comma));
        if (!value) return std::nullopt;
        parts[i] = *value;
        inside = comma == std::string_view::npos ? std::string_view() : inside.substr(comma + 1);
    }
    return Colour{parts[0], parts[1], parts[2]};
}

std::expected<std::optional<Colour>, std::string> ask_colour(Colour start) {
    const std::optional<platform::Finished> finished = platform::run_and_read(
        {"zenity", "--color-selection", "--show-palette",
         fmt::format("--color=rgb({},{},{})", start.red, start.green, start.blue)});
    if (!finished) return std::unexpected(std::string(NO_COLOUR_BOX));
    if (finished->status != 0) return std::nullopt;
    // Output that is not a readable colour also gives none.
    return read_colour(finished->output);
}

FileAnswer open_box(Kind kind) {
    // The job owns its moved copy of `kind`, since the box outlives this call.
    FileAnswer answer = FileAnswer::start("file box", [kind = std::move(kind)](base::JobControl&) { return ask(kind); });
    answer.let_run();
    return answer;
}

FileAnswer midi_file(const std::optional<fs::path>& remembered, const std::optional<fs::path>& loaded) {
    std::error_code error;
    fs::path current = fs::current_path(error);
    // An unreadable current folder becomes empty, which midi_file_kind skips.
    if (error) current.clear();
    Kind kind = midi_file_kind(remembered, loaded, song_archive(), current);
    kind.parent_window = platform::window_handle();  // the box stays above the window it belongs to
    return open_box(std::move(kind));
}

ColourAnswer colour(Colour start) {
    // `start` is captured by value for the job's thread.
    ColourAnswer answer = ColourAnswer::start("colour box", [start](base::JobControl&) { return ask_colour(start); });
    answer.let_run();
    return answer;
}

}  // namespace tarnvik::browse
