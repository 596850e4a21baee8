#pragma once
// video/: the video maker: the song video job, and what hands it a video from the
// window program (its command line, the companion's requests, the make-video box).
//
// What hands a song video to the video maker from outside the make-video box:
// the window program's make-video command line, and the colour words such a
// request carries. The request it becomes (request.hpp), the remembered
// choices (choices.hpp) and the box itself (video_box.hpp) are the video
// maker's.
#include "tarnvik/video/request.hpp"
#include "tarnvik/video/text.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvik::video::hand {

// The make-video box's state while it is open (the video maker's).
struct VideoBox;

// The last copy of a saved file's path to the clipboard, kept by the box that
// shows the file: when it was made, and the failure's sentence (none: it worked).
struct PathCopy {
    std::chrono::steady_clock::time_point at;
    std::optional<std::string> failure;
    friend bool operator==(const PathCopy&, const PathCopy&) = default;
};

// The make-video options of the window program, each absent when not given.
// Every option but --make-video, --shape and --reply-port is taken only with
// --make-video; the words and the picture are checked when the request is opened.
struct MakeVideoArgs {
    std::optional<std::filesystem::path> make_video;  // the MIDI file, never empty
    std::optional<std::string> title;
    std::optional<std::string> second_line;
    std::optional<std::string> colors;
    std::optional<std::string> shape;
    std::optional<std::string> folder;
    std::optional<std::string> tag;
    std::optional<std::string> end_card;
    std::optional<std::string> progress_bar;
    std::optional<std::filesystem::path> picture;  // never empty
    std::optional<std::int64_t> picture_position;
    std::optional<std::string> note_color;
    std::optional<std::uint16_t> reply_port;
    // No option fills it: with --make-video, the --preset typed on the command
    // line goes to the video, and the window starts on the edition's own sound.
    std::optional<std::string> preset;

    friend bool operator==(const MakeVideoArgs&, const MakeVideoArgs&) = default;

    // The request these options make: none without --make-video; the words
    // are checked here, a refusal kept in the request for its opening.
    std::optional<Request> request() const;
};

// The colour a word spells as "#RRGGBB": exactly seven bytes, "#" and six
// hexadecimal digits in either case (red, green, blue, two digits each). None
// for anything else: no "#", another length, a sign, another character.
std::optional<text::Rgb> hex_colour(std::string_view word);

// A picture's vivid colour, the notes' colour over it: the picture checked
// (backdrop::allowed), read upright and small (small_picture), its most vivid
// colour (palette::vivid); or the refusal's sentence.
std::expected<text::Rgb, std::string> picture_colour(const std::filesystem::path& picture);

}  // namespace tarnvik::video::hand
