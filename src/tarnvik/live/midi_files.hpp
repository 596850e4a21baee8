#pragma once
// The rows of the Open MIDI file list: browse, the data home's test files, the
// companion program's listening set and the newest files of its archive.
//
//   "browse"                                     Browse for MIDI…
//   <home>/tests/listen/*.mid, by path           test   {stem}
//   <home>/../scribbane/listening_set (walked)   Keys   {stem}
//   <home>/../scribbane/midi_archive (walked)    newest {stem}, the 12 latest first
//
// A walk goes three folder levels down, never through a symbolic link, and
// takes only names ending exactly in ".mid". Folders that cannot be read add
// no rows.
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnvik/live/dialog.hpp"

namespace tarnvik::live {

inline constexpr std::string_view BROWSE_KEY = "browse";
inline constexpr std::size_t NEWEST_FILES = 12;

struct FoundFile {
    std::filesystem::file_time_type written;
    std::filesystem::path path;
};

// Appends the MIDI files under `folder` down to three folder levels below it
// (depth 0 is the folder itself); links to folders are not entered.
void walk_midi_files(const std::filesystem::path& folder, std::vector<FoundFile>& found, int depth = 0);

// Whether a file name ends in the extension "mid", exactly in lower case.
bool is_midi_file_name(const std::filesystem::path& name);

// The list's rows for the data home `home` (empty: only the browse row).
std::vector<dialog::Row> midi_file_rows(const std::filesystem::path& home);

// The Open MIDI file list; row 1 is selected when there is one.
dialog::List midi_file_list(const std::filesystem::path& home);

}  // namespace tarnvik::live
