#pragma once
// The one modal box the live state may have open: a value of `Dialog` (none
// while no box is open). Opening a box replaces whatever was open; confirming
// or closing it sets the live state's box to none or to the next box.
//
// Rows of a list: the key is what choosing the row acts on, the label what is
// shown. A label may hold one tab: the name before it, a description after it.
// A key that begins with "heading:" is a section heading, shown but not chosen.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tarnvik/video/hand.hpp"
#include "tarnvik/video/video_box.hpp"

namespace tarnvik::live {

// Which list a list box holds.
enum class ListKind : std::uint8_t {
    Presets,
    MidiInputs,
    Outputs,
    MidiFiles,
    ReverbTypes,
    VelocityCurves,
    FileOptions,
    Spaces,
    Help,
    CompareWith,
    MidiOutputs,
};

// A section heading's key starts with this.
inline constexpr std::string_view HEADING_KEY = "heading:";

// What OK in a question box does.
namespace then {
struct Quit {};                 // the window closes
struct OpenPreset {             // opens the preset of this key of the preset list
    std::string key;
};
struct DeletePreset {           // moves the user preset's file aside
    std::string path;           // the preset file's path
    std::string name;           // the preset's name, for the status line
};
}  // namespace then
using Then = std::variant<then::Quit, then::OpenPreset, then::DeletePreset>;

// The OK buttons' labels in use.
inline constexpr std::string_view OPEN_PRESET_LABEL = "Open preset";
inline constexpr std::string_view QUIT_LABEL = "Discard and exit";
inline constexpr std::string_view DELETE_LABEL = "Delete";

namespace dialog {

struct Row {
    std::string key;
    std::string label;
};

struct List {
    std::size_t selected = 0;   // the highlighted row
    std::string title;          // a first line, optionally a second after a newline
    std::vector<Row> rows;
    ListKind kind = ListKind::Presets;
    std::size_t selector = 0;   // a Spaces list's selector list
};

struct SavePreset {
    std::size_t cursor = 0;                 // the text cursor, in characters
    std::optional<std::string> question;    // a name awaiting the overwrite question; none while typing
    std::string title;
    std::string name;                       // the typed name
};

struct SlotSettings {
    std::size_t slot = 0;    // 0..3
    std::size_t row = 0;     // the focused row
    std::size_t column = 0;  // the focused column of the channel rows
};

struct KeyCurve {
    std::size_t bar = 0;    // 0..7, the focused bar of the eight
    std::string_view name;  // the parameter's code name
};

struct About {
    bool copied = false;   // the details were copied
    bool credits = false;  // the credits are shown
};

struct Compare {};  // the compare state is the live state's own

struct Confirm {
    std::string_view label;  // the OK button's
    Then then;
    std::string message;     // the question
};

// The make-video box: the video side makes it and changes it; the window
// draws the view's copy and sends its edits as actions.
struct Video {
    video::hand::VideoBox box;
};

struct AudioSaved {
    std::filesystem::path path;  // the written audio file
    std::string text;            // the render's finished text
    std::optional<video::hand::PathCopy> copied{};  // the path's last copy; none until the first
};

}  // namespace dialog

using Dialog = std::variant<dialog::List, dialog::SavePreset, dialog::SlotSettings, dialog::KeyCurve, dialog::About,
                            dialog::Compare, dialog::Confirm, dialog::Video, dialog::AudioSaved>;

// The open box when it is a `Box`; none otherwise, or when no box is open.
template <class Box>
Box* open_as(std::optional<Dialog>& open) {
    return open ? std::get_if<Box>(&*open) : nullptr;
}
template <class Box>
const Box* open_as(const std::optional<Dialog>& open) {
    return open ? std::get_if<Box>(&*open) : nullptr;
}

// Whether a list row is a section heading, which cannot be chosen.
inline bool is_heading(const dialog::Row& row) { return row.key.starts_with(HEADING_KEY); }

}  // namespace tarnvik::live
