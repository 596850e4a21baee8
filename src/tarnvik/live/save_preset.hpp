#pragma once
// Saving the sound as the user's own preset file, and deleting such files into
// the "deleted" folder beside them. The live state's part (the overwrite
// question, what a save records) is the preset shelf's (preset_shelf.hpp); what
// needs no live state is here: the file name made from a typed name and the
// name checks.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvik::live {

// The file name (without ".json") a typed preset name is saved under: printable
// characters only, none of \ / : * ? " < > |, no trailing full stops or spaces,
// no white space at either end, and " preset" after the reserved device names
// (CON, PRN, AUX, NUL, COM0-9, LPT0-9) in any case.
std::string preset_file_name(std::string_view typed);

// The typed name trimmed of Unicode white space at both ends.
std::string trim_name(std::string_view typed);

// Why a trimmed name cannot be saved, as the status line's sentence; none when
// it can: it is empty, longer than 100 characters, has no letter or digit of
// any alphabet, holds a direction control (U+061C, U+200E, U+200F,
// U+202A–U+202E, U+2066–U+2069), or its file name with ".json" is too long
// for the system.
std::optional<std::string> name_refusal(std::string_view trimmed);

// Removes the part files that writes killed midway left in the folders the
// live state keeps files in (`home`/presets, the recordings folder, the
// settings file's folder), only those of the files it saves there (presets;
// takes and renders; the settings file), when their writing process is gone
// and they are stale (platform::STALE_SECONDS); a living writer's stay, and
// so does every other program's. For each start of the window program.
void sweep_left_parts(const std::filesystem::path& home, const std::filesystem::path& recordings,
                      const std::optional<std::filesystem::path>& settings);

}  // namespace tarnvik::live
