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
#include "tarnvik/live/dialog.hpp"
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

// The Files list: the level and ending rows, the current ones marked.
dialog::List file_options_list(const tarnvik_core::loudness::FileLevel& level,
                                tarnvik_core::loudness::FileEnding ending);

// The Files list's highlighted row for a level: a loudness other than the
// three offered counts as the first.
std::size_t file_level_row(const tarnvik_core::loudness::FileLevel& level);

// The file box waited for.
struct Boxes {
    std::optional<browse::FileAnswer> file_dialog;  // set while a file-open box is open
};

}  // namespace tarnvik::live
