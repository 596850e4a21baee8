#pragma once
// The make-video box's remembered choices: one `Choices` value, its defaults,
// its JSON form in "video.json" and the per-picture memory (how each picture's
// note colour was chosen, the colour, and the part of the picture shown in
// either shape).
//
//   video.json ─► read (what fits; a key that does not fit costs only itself)
//              ─► the box edits ─► keep_for_picture / bring_back
//              ─► keep: merged with the file as it is now (other writers'
//                 pictures and unknown keys survive) ─► written whole
//
// Several programs (the window program, plug-ins in hosts) share the file, so
// reading takes what fits and writing merges; no lock is taken between them.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tarnvik/video/draw.hpp"
#include "tarnvik/video/text.hpp"

namespace tarnvik::video::hand {

// How a note colour was chosen; written as "Eyedropper", "Picker", "Theme".
enum class Way : std::uint8_t { Eyedropper = 0, Picker = 1, Theme = 2 };

// A chosen note colour.
struct NoteColour {
    Way way = Way::Theme;
    text::Rgb colour{};
    friend bool operator==(const NoteColour&, const NoteColour&) = default;
};

// One remembered picture.
struct Kept {
    Way way = Way::Theme;
    text::Rgb colour{};
    std::int64_t position_tall = 500;  // 0..1000
    std::int64_t position_wide = 500;  // 0..1000
    friend bool operator==(const Kept&, const Kept&) = default;
};

struct Choices {
    std::uint64_t version = 1;
    std::string second;  // the line under the title
    draw::ThemeName theme = draw::ThemeName::Quillo;
    bool tag = true;
    bool card = true;
    bool bar = true;
    bool landscape = false;
    std::optional<std::filesystem::path> picture;
    std::optional<NoteColour> note;
    std::map<std::string, Kept> colours;  // by picture key, in byte order
    // Only in memory:
    std::array<std::int64_t, 2> position{500, 500};  // 0 tall, 1 wide; 0..1000
    std::set<std::string> touched;                   // picture keys stored since reading

    friend bool operator==(const Choices&, const Choices&) = default;

    // What fits of a parsed JSON object; never fails. `position` is 500 and
    // 500, `touched` empty, whatever the object holds.
    static Choices read(const nlohmann::json& object);
    // The choices remembered in `file` (choices_file()): the default choices
    // when there is no file name, or the file cannot be read, is not JSON or
    // not an object.
    static Choices remembered(const std::optional<std::filesystem::path>& file);
    // The choices the make-video box opens with: remembered(file), then
    // bring_back, with the file's own note colour kept when it has one (the
    // positions always come from the picture's entry, or are 500).
    static Choices for_box(const std::optional<std::filesystem::path>& file);

    // Writes choices_file() merged with what it holds now. Nothing reaches the
    // user; a file there that cannot be read (no permission, not a regular
    // file, too large or nested too deep) is left as it was, and that, like a
    // failed write, is one line "video choices {path}: {reason}" on standard error.
    void keep() const;
    // The same into `file`.
    void keep_at(const std::filesystem::path& file) const;

    Choices clone() const { return *this; }

    // Stores the current picture's note colour and positions under its key
    // (nothing without a picture or a note colour).
    void keep_for_picture();
    // Restores the current picture's note colour and positions (none and 500
    // without a picture or an entry).
    void bring_back();
};

// Where "video.json" is: the roaming application-data folder / MAKER_FOLDER /
// "video.json"; none without that folder. Creates nothing.
std::optional<std::filesystem::path> choices_file();

// A picture's key in the memory: its path as text, what is not valid UTF-8
// replaced by U+FFFD, nothing else changed.
std::string picture_key(const std::filesystem::path& picture);

}  // namespace tarnvik::video::hand
