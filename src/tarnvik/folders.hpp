#pragma once
// Where the programs keep their files: the data home (the folder with the
// `presets` folder), the edition's folder in Documents (recordings, videos), a
// fallback under the local application-data folder, and the notice shown when
// the fallback is in use. Every call looks again; nothing is cached.
#include "tarnvik/base/maker.hpp"  // MAKER_FOLDER, MAKER_DOMAIN

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik {

// Documents/<edition>, or none when there is no Documents folder. Not created.
std::optional<std::filesystem::path> documents_folder();

// <local app data>/Mirelund/<edition>, or <temporary folder>/Mirelund/<edition>
// when there is no local app-data folder. Not created.
std::filesystem::path fallback_folder();

// documents_folder, else fallback_folder.
std::filesystem::path user_folder();

// The status-line notice when the data home is the fallback folder because no
// Documents folder exists; none otherwise.
std::optional<std::string> fallback_note(const std::filesystem::path& data_home);

// The data home the window program moves into, or none to stay where it is:
// the current folder when it qualifies (none), else the program's folder or one
// of its four parents, else TARNVIK_HOME (made absolute), Documents/<edition> or
// the fallback, whose `presets` folder is then created. A folder that qualifies
// is passed over when it, or its `presets` (`tests/listen`), belongs to
// another user or is writable by others.
std::optional<std::filesystem::path> home();

// The same search from a given current folder and program file.
std::optional<std::filesystem::path> home_from(const std::filesystem::path& current,
                                               const std::filesystem::path& program);

// What the search came to, with its sentences for `-v`: each folder passed
// over ("Passed over {folder} as the data home: {folder or presets} belongs to
// another user." or "… is writable by others."), then the choice ("The data
// home is {what}.") or why there is none.
struct HomeChoice {
    std::optional<std::filesystem::path> home;  // as `home` gives it
    std::vector<std::string> said;
};
HomeChoice home_choice();
HomeChoice choose_home(const std::filesystem::path& current, const std::filesystem::path& program);

// Whether a folder holds `presets`, or `tests/listen`.
bool qualifies_as_home(const std::filesystem::path& folder);

}  // namespace tarnvik
