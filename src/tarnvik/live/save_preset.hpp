#pragma once
// Saving the sound as the user's own preset file, and deleting such files into
// the "deleted" folder beside them. The live state's side (the name checks, the
// overwrite question, what a save records) is App's; what needs no live state
// is here: the file name made from a typed name and the name checks.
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
// any alphabet, or its file name with ".json" is too long for the system.
std::optional<std::string> name_refusal(std::string_view trimmed);

}  // namespace tarnvik::live
