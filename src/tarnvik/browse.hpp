#pragma once
// The system's file and colour boxes. Each box runs as a job of its own, which
// the window thread polls without waiting; a box that fails ends its job with
// a failure instead of an answer.
//
// On Linux the file box is the desktop portal's (over the session bus); when
// no portal takes the request, and for colours, a box is the `zenity` helper,
// started with an argument list (never through a shell), whose answer is what
// it prints. A chosen file must exist and be a regular file.
//
// The MIDI file box opens where the user most likely wants it:
//   the remembered MIDI folder, when it still exists
//   else, when the song archive Documents/Scribbane/midi_archive exists:
//        its largest-numbered folder, and in it the largest-numbered one
//   else the folder of the loaded file
//   else the current folder
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnvik/base/job.hpp"

namespace tarnvik::browse {

struct Filter {
    std::string_view label;    // "MIDI files"
    std::string_view pattern;  // "*.mid;*.midi"
};

// One file box.
struct Kind {
    std::optional<std::filesystem::path> start_folder;
    std::vector<Filter> filters;  // the file type choices, in order
    std::string title;
    std::string parent_window;  // the window the box belongs to ("x11:1a00004"), empty for none
};

struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

using FileAnswer = base::Job<std::optional<std::filesystem::path>>;
using ColourAnswer = base::Job<std::optional<Colour>>;

// Patterns match by case on Linux: songs made elsewhere often end in .MID.
inline constexpr std::array<Filter, 2> MIDI_FILTERS{{{"MIDI files", "*.mid;*.midi;*.MID;*.MIDI"}, {"All files", "*"}}};
// Cameras write ".JPG".
inline constexpr Filter PICTURE_FILTER{"Pictures", "*.jpg;*.jpeg;*.png;*.JPG;*.JPEG;*.PNG"};

// The subfolder of `folder` whose name is the largest unsigned 32-bit decimal
// number (digits, an optional leading "+"); of equal numbers the one listed
// later. None when the folder cannot be listed or nothing qualifies.
std::optional<std::filesystem::path> newest_songs(const std::filesystem::path& folder);

// The MIDI file box: its start folder and title, given the remembered folder,
// the loaded file, the song archive's place (counted only when it is a
// folder) and the current folder (empty when it cannot be had).
Kind midi_file_kind(const std::optional<std::filesystem::path>& remembered,
                    const std::optional<std::filesystem::path>& loaded, const std::filesystem::path& archive,
                    const std::filesystem::path& current);

// Where the companion program keeps its songs: Documents/Scribbane/midi_archive
// (empty when there is no Documents folder).
std::filesystem::path song_archive();

// What the user reads when no box of the kind could be shown at all.
inline constexpr std::string_view NO_FILE_BOX = "No file box could be shown: a desktop portal or zenity gives one.";
inline constexpr std::string_view NO_COLOUR_BOX = "No colour box could be shown: zenity gives one.";

// Asks for a file on this thread and waits for the answer: none when cancelled,
// when the helper's box failed, or when the answer is not an existing regular
// file; the portal's own sentence when the portal took the request and failed
// (it left, timed out, answered an error or no usable file); `NO_FILE_BOX`
// when neither a portal took the request nor the helper started.
// Asks the desktop portal, else the helper.
std::expected<std::optional<std::filesystem::path>, std::string> ask(const Kind& kind);

// Asks for a colour on this thread; none when cancelled or the box failed;
// `NO_COLOUR_BOX` when the helper could not be started.
std::expected<std::optional<Colour>, std::string> ask_colour(Colour start);

// Reads a colour helper's answer: "rgb(255,128,0)", "rgba(…,…,…,a)" or "#ff8000".
std::optional<Colour> read_colour(std::string_view printed);

// Starts the box as a job let run: letting the answer go does not wait for the user.
FileAnswer open_box(Kind kind);
FileAnswer midi_file(const std::optional<std::filesystem::path>& remembered,
                     const std::optional<std::filesystem::path>& loaded);
ColourAnswer colour(Colour start);

}  // namespace tarnvik::browse
