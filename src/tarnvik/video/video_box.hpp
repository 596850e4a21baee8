#pragma once
// The make-video box's state (the window draws it, the live state carries out
// its answers), its cached picture preview, and the live state's record of the
// last saved video.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tarnvik/base/job.hpp"
#include "tarnvik/video/choices.hpp"
#include "tarnvik/video/hand.hpp"
#include "tarnvik/video/hand_picture.hpp"
#include "tarnvik/video/request.hpp"

namespace tarnvik::video::hand {

// The window's texture of a preview's small copy. The window makes it and
// decides how it is released (on its own thread, while its context lives).
struct Texture {
    virtual ~Texture() = default;
};

// The box's cached preview of the chosen picture.
struct Thumb {
    std::unique_ptr<Texture> texture;  // none until the window first draws it
    std::filesystem::path path;        // the picture it was made from
    RgbPicture small;                  // the small upright copy, over SMALL_BACKGROUND
    CoverCopy cover;                   // covering the picture area, over the theme's background
    bool landscape = false;            // the shape it was made for
    draw::ThemeName theme = draw::ThemeName::Quillo;
};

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

struct VideoBox {
    std::optional<double> length;  // the song's seconds; none when it cannot be read
    // The open picture file box's answer; none while no file box is open.
    std::optional<base::Job<std::optional<std::filesystem::path>>> picture_answer;
    std::optional<Thumb> preview;
    // The open colour box's answer; none while no colour box is open.
    std::optional<base::Job<std::optional<text::Rgb>>> colour_answer;
    Request request;
    std::string title;  // first the request's, edited in the box
    Choices choices;
    std::optional<std::string> picture_problem;
    std::optional<PathCopy> copied;  // the saved video's path's last copy
    Stage stage{stage::Editing{}};

    // The preview of the chosen picture, rebuilt only when the picture, the
    // shape or the theme changed; none without a picture, or when it failed
    // (the picture is then dropped and its sentence kept in picture_problem).
    // Sets a default note colour when none is chosen.
    const Thumb* thumb();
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
