#pragma once
// The list boxes the dispatcher opens, the keyboard-shortcut help table, and
// what the Files list offers; and the live state's record of the pending file
// box and the files' level and ending.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tarnvik/browse.hpp"
#include "tarnvik_core/loudness_file.hpp"

namespace tarnvik::live {

// The boxes `App::open_dialog` builds, by the action that asks for them.
enum class OpenBox : std::uint8_t {
    ChoosePreset,
    SavePreset,
    ChooseMidiIn,
    ChooseOutput,
    OpenMidi,
    Help,
    ChooseReverbType,
    ChooseVelocityCurve,
    FileOptions,
    ChooseSpace,
    CompareWith,
};

// One row of the help table.
struct Shortcut {
    std::string_view key;    // empty: no key, done with the mouse
    std::string_view what;
    std::string_view where;  // where the window offers it
};

extern const std::array<Shortcut, 38> SHORTCUTS;

// The key of the one row shown only where an organ can play.
inline constexpr std::string_view ORGAN_SHORTCUT = "F3";

// Whether a shortcut's action is refused while a host plays the instrument.
bool host_refuses(std::string_view key);

struct FileLevelRow {
    tarnvik_core::loudness::FileLevel level;
    std::string_view name;
    std::string_view description;
};
struct FileEndingRow {
    tarnvik_core::loudness::FileEnding ending;
    std::string_view name;
    std::string_view description;
};

extern const std::array<FileLevelRow, 5> FILE_LEVELS;
extern const std::array<FileEndingRow, 2> FILE_ENDINGS;

// The Files list's highlighted row for a level: a loudness other than the
// three offered counts as the first.
std::size_t file_level_row(const tarnvik_core::loudness::FileLevel& level);

// The file box waited for, and how renders and recordings write their files.
struct Boxes {
    std::optional<browse::FileAnswer> file_dialog;  // set while a file-open box is open
    tarnvik_core::loudness::FileLevel file_level = tarnvik_core::loudness::FileLevel::at_lufs(-14.0);
    tarnvik_core::loudness::FileEnding file_ending = tarnvik_core::loudness::FileEnding::FadeOut;
};

}  // namespace tarnvik::live
