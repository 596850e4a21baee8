#pragma once
// The make-video box's record (the live state keeps it and carries out its
// answers; the window draws a copy and sends its edits back), and the live
// state's record of the last saved video.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tarnvik/video/choices.hpp"
#include "tarnvik/video/hand.hpp"
#include "tarnvik/video/request.hpp"

namespace tarnvik::video::hand {

namespace stage {
struct Editing {
    friend bool operator==(const Editing&, const Editing&) = default;
};
struct Making {
    std::string text;           // the time left, or empty
    std::uint32_t percent = 0;  // 0..100
    friend bool operator==(const Making&, const Making&) = default;
};
struct Saved {
    std::filesystem::path path;
    std::string text;  // the status sentence that announced it
    friend bool operator==(const Saved&, const Saved&) = default;
};
struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace stage

using Stage = std::variant<stage::Editing, stage::Making, stage::Saved, stage::Failed>;

// What the window's edits change of the box: sent whole, applied only while
// the box is edited.
struct BoxEdit {
    std::string title;
    Choices choices;
    std::optional<std::string> picture_problem;
    friend bool operator==(const BoxEdit&, const BoxEdit&) = default;
};

struct VideoBox {
    std::optional<double> length;  // the song's seconds; none when it cannot be read
    Request request;
    std::string title;  // first the request's, edited in the box
    Choices choices;
    std::optional<std::string> picture_problem;
    std::optional<PathCopy> copied;  // the saved video's path's last copy
    Stage stage{stage::Editing{}};
    // Where its video is saved, and the home folder, both as the box opened:
    // the box says where the video goes.
    std::filesystem::path folder;
    std::optional<std::filesystem::path> home;

    friend bool operator==(const VideoBox&, const VideoBox&) = default;

    // The fields the window edits, as they are now.
    BoxEdit edit() const { return BoxEdit{title, choices, picture_problem}; }
    // Takes the window's edit of those fields.
    void take(BoxEdit edited);
};

// The last saved video, for "show it in the file manager" while the status
// line still announces it.
struct Saved {
    std::optional<std::filesystem::path> path;
    std::string text;

    // The path when `status` is byte for byte the sentence that announced it.
    std::optional<std::filesystem::path> shown(std::string_view status) const;
};

}  // namespace tarnvik::video::hand
