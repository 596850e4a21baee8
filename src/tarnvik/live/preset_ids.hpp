#pragma once
// Preset ids and the preset list. An id says where a preset comes from:
//
//   "builtin:default"   the edition's starting preset (no other base exists)
//   "set:" + n          built-in number n of the edition's table (the list form)
//   "set:" + name       the same built-in by its name (the kept form, in the settings file)
//   "file:" + path      a user preset file; any other text is read as a path
//
// Paths stay the system's own bytes inside ids, so that an id names the same
// file from one call to the next; only names shown to the user are made valid
// text. The preset list and the order Previous and Next walk are built afresh
// each time from the built-ins and the files of the data home's "presets".
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnvik/live/dialog.hpp"
#include "tarnvik/presets.hpp"

namespace tarnvik::live {

inline constexpr std::string_view STARTING_ID = "builtin:default";

// The number of a built-in in "set:" + n: an optional "+", then digits only,
// below the count of built-ins; none otherwise.
std::optional<std::size_t> builtin_number(std::string_view text);

// The kept form: "set:" + n becomes "set:" + that built-in's name; others unchanged.
std::string kept_preset_id(std::string_view id);
// The list form of a kept or list id, or none when no such preset exists
// ("set:" + a number is not accepted here: only the kept form is).
std::optional<std::string> list_preset_id(std::string_view id);
// Whether `key` is one the preset list offers: the starting preset, a built-in
// by name ("set:" + name), or "file:" + a regular file among the user's
// presets in `home`. Any other text would let a peer read files of its
// choosing, or learn which exist.
bool offered_key(std::string_view key, const std::filesystem::path& home);
// The name shown for an id.
std::string preset_name_of(std::string_view id);
// The file an id names ("file:" + path, or a bare path).
std::filesystem::path preset_path(std::string_view id);

// A file's name without its last extension, as text to show.
std::string shown_stem(const std::filesystem::path& file);

// The user's preset files: "presets" of the data home, extension exactly
// "json", sorted byte by byte (so "B" before "a"); none when it cannot be read.
std::vector<std::filesystem::path> preset_files(const std::filesystem::path& home);
// The number of layers of a layered preset file, read through the bounded
// preset reader; none when it cannot be read or has no layers.
std::optional<std::size_t> layers_in(const std::filesystem::path& file);

// One entry of the order that Previous and Next walk.
struct PresetEntry {
    std::string id;
    std::string name;
};
// The preset list's rows: the starting preset, the built-ins under their family
// headings, then "Your presets".
std::vector<dialog::Row> preset_rows(const std::filesystem::path& home);
// The starting preset, every built-in, every user file: the list without headings.
std::vector<PresetEntry> preset_entries(const std::filesystem::path& home);
// The same with the user files already read by `preset_files`.
std::vector<PresetEntry> preset_entries(const std::vector<std::filesystem::path>& files);
// The id before or after the current preset in `order`: found by the preset last
// opened when it is still the edited one, else by name; none at either end.
// An unknown current preset steps to the first (forward) or the last.
std::optional<std::string> step_in(const std::vector<PresetEntry>& order,
                                   const std::optional<PresetEntry>& opened, std::string_view preset_name,
                                   bool forward);

// The first and last rows that can be chosen (not headings).
std::optional<std::size_t> first_selectable(const std::vector<dialog::Row>& rows);
std::optional<std::size_t> last_selectable(const std::vector<dialog::Row>& rows);
// Moves the selection to the next row, after the selected one and wrapping
// round, whose label (past any choice marks) begins with `typed` in either case.
void select_by_letter(dialog::List& list, char32_t typed);

// A preset read by its id: its layers and the name it is shown by.
struct ReadPreset {
    PresetLayers layers;
    std::string name;
};

}  // namespace tarnvik::live
