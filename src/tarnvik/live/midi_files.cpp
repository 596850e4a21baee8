/*
 * Gathers the MIDI files offered in the Open MIDI file list. midi_file_rows starts with a browse
 * row. It then adds files from home/tests/listen, one level deep and sorted by path, and from the
 * companion folder's listening_set, walked down through folders and sorted by path. Last come the
 * NEWEST_FILES most recently written files of its midi_archive. Each row pairs the full path with
 * a label prefix and the file's stem. midi_file_list wraps the rows and preselects the first file.
 */
#include "tarnvik/live/midi_files.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;

// Folders are entered while the walk's depth is below this.
constexpr int DEEPEST = 3;  // folder levels below the starting folder that are entered

std::vector<dialog::Row> rows_of(const std::vector<FoundFile>& files, std::string_view label) {
    std::vector<dialog::Row> rows;
    for (const FoundFile& file : files) {
        rows.push_back({file.path.string(), fmt::format("{}{}", label, file.path.stem().string())});
    }
    return rows;
}

void by_path(std::vector<FoundFile>& files) {
    std::ranges::sort(files, [](const FoundFile& a, const FoundFile& b) { return a.path < b.path; });
}

}  // namespace

bool is_midi_file_name(const fs::path& name) {
    const std::string text = name.filename().string();
    if (text == "..") return false;
    const std::size_t dot = text.rfind('.');
    // For example, "song.mid" has its dot at 4 and extension "mid"; the match is case-sensitive,
    // so "song.MID" is not taken.
    if (dot == std::string::npos || dot == 0) return false;  // ".mid" alone has no extension
    return std::string_view(text).substr(dot + 1) == "mid";
}

void walk_midi_files(const fs::path& folder, std::vector<FoundFile>& found, int depth) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return;
    // An error while advancing ends this folder's walk, keeping what was already found.
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) return;
        const fs::directory_entry& entry = *entries;
        std::error_code unreadable;
        // Links are not followed here; an entry whose status cannot be read is skipped.
        const fs::file_status own = entry.symlink_status(unreadable);
        if (unreadable) continue;
        if (depth < DEEPEST && fs::is_directory(own)) {
            walk_midi_files(entry.path(), found, depth + 1);
            continue;
        }
        // Folders deeper down, and links to folders, are not entered.
        if (fs::is_directory(own) || (fs::is_symlink(own) && entry.is_directory(unreadable))) continue;
        if (!is_midi_file_name(entry.path())) continue;
        const fs::file_time_type written = entry.last_write_time(unreadable);
        if (unreadable) continue;
        found.push_back({written, entry.path()});
    }
}

std::vector<dialog::Row> midi_file_rows(const fs::path& home) {
    std::vector<dialog::Row> rows{{std::string(BROWSE_KEY), "Browse for MIDI…"}};
    // An empty home yields only the browse row.
    if (home.empty()) return rows;

    std::vector<FoundFile> tests;
    std::error_code error;
    fs::directory_iterator listen(home / "tests" / "listen", error);
    if (!error) {
        for (; listen != fs::directory_iterator(); listen.increment(error)) {
            if (error) break;
            std::error_code unreadable;
            if (listen->is_directory(unreadable) || !is_midi_file_name(listen->path())) continue;
            tests.push_back({listen->last_write_time(unreadable), listen->path()});
        }
    }
    by_path(tests);

    // The companion folder is a sibling of home, named scribbane.
    const fs::path companion = home / ".." / "scribbane";
    std::vector<FoundFile> listening;
    walk_midi_files(companion / "listening_set", listening);
    by_path(listening);

    std::vector<FoundFile> archive;
    walk_midi_files(companion / "midi_archive", archive);
    // Only the first newest entries are ordered, newest written first, and the rest are dropped.
    const std::size_t newest = std::min(archive.size(), NEWEST_FILES);
    std::ranges::partial_sort(archive, archive.begin() + static_cast<std::ptrdiff_t>(newest),
                              [](const FoundFile& a, const FoundFile& b) { return a.written > b.written; });
    archive.resize(newest);

    for (auto part : {rows_of(tests, "test   "), rows_of(listening, "Keys   "), rows_of(archive, "newest ")}) {
        rows.insert(rows.end(), part.begin(), part.end());
    }
    return rows;
}

dialog::List midi_file_list(const fs::path& home) {
    dialog::List list;
    list.title = "Open MIDI file";
    list.rows = midi_file_rows(home);
    list.kind = ListKind::MidiFiles;
    // The first file row is selected when any file was found, otherwise the browse row.
    list.selected = list.rows.size() > 1 ? 1 : 0;
    return list;
}

}  // namespace tarnvik::live
