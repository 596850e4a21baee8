#pragma once
// The make-video box on screen, drawn each frame while it is the open box from
// a copy of the live state's `VideoBox` and the window's own `VideoBoxScreen`:
// the choices while editing (with the picture's position row and its preview),
// the progress while the video is made, the saved-file panel once it is saved,
// and the sentence when it was not made. The box edits the copy's title,
// choices and picture sentence (and the saved panel's copy record), which the
// caller sends back as actions, and gives back at most one answer a frame; it
// starts, stops and saves nothing itself.
//
//   box_ui ─► the screen's file and colour boxes' answers (polled, never waited for)
//          ─► the stage: Editing ─► grid: title … position_row … copy_ui … checks ─► Make / Cancel
//                        Making  ─► progress ─► Cancel video / Close
//                        Saved   ─► saved_ui
//                        Failed  ─► the sentence ─► Close
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tarnvik/base/job.hpp"
#include "tarnvik/browse.hpp"
#include "tarnvik/live/gui/gui.hpp"
#include "tarnvik/platform/frame_services.hpp"
#include "tarnvik/video/draw.hpp"
#include "tarnvik/video/hand_picture.hpp"
#include "tarnvik/video/video_box.hpp"

namespace tarnvik::live::gui {

// The box's answer of a frame when nothing was pressed.
inline constexpr std::uint8_t NO_VIDEO_ANSWER = 255;

// The window's texture of a preview's small copy. The window makes it and
// decides how it is released (on its own thread, while its context lives).
struct Texture {
    virtual ~Texture() = default;
};

// The box's cached preview of the chosen picture (the window's).
struct Thumb {
    std::unique_ptr<Texture> texture;  // none until the window first draws it
    std::filesystem::path path;        // the picture it was made from
    video::hand::RgbPicture small;     // the small upright copy, over SMALL_BACKGROUND
    video::hand::CoverCopy cover;      // covering the picture area, over the theme's background
    bool landscape = false;            // the shape it was made for
    video::draw::ThemeName theme = video::draw::ThemeName::Quillo;
};

// Where a preview's textures go back: the window's services while the window
// lives. A preview may outlive the window that drew it (the live state ends
// after the window closed): once closed, nothing more goes back.
class TextureReturn {
public:
    void use(platform::FrameServices* services) { services_ = services; }  // each frame's
    void close() { services_ = nullptr; }
    void give_back(platform::TextureId texture) const;

private:
    platform::FrameServices* services_ = nullptr;
};

// A preview's texture on the window's device, handed back when its preview goes.
class PreviewTexture final : public Texture {
public:
    PreviewTexture(std::shared_ptr<const TextureReturn> to, platform::TextureId id) : to_(std::move(to)), id_(id) {}
    ~PreviewTexture() override;
    PreviewTexture(const PreviewTexture&) = delete;
    PreviewTexture& operator=(const PreviewTexture&) = delete;
    platform::TextureId id() const { return id_; }

private:
    std::shared_ptr<const TextureReturn> to_;
    platform::TextureId id_ = 0;
};

// The window's own state of the make-video box, kept while the video side has
// the box (open, or put aside while its video is made) and dropped when it has
// none: the open file and colour boxes' answers, and the chosen picture's
// preview with its texture. A file or colour box still open when it goes was
// let run: nothing waits for it, and its answer is dropped.
struct VideoBoxScreen {
    // The open picture file box's answer; none while no file box is open.
    std::optional<browse::FileAnswer> picture_answer;
    // The open colour box's answer; none while no colour box is open.
    std::optional<base::Job<std::optional<video::text::Rgb>>> colour_answer;
    std::optional<Thumb> preview;

    // The preview of `box`'s chosen picture, rebuilt only when the picture,
    // the shape or the theme changed; none without a picture, or when it
    // failed (the picture is then dropped from `box` and its sentence kept in
    // its picture_problem). Sets a default note colour in `box` when none is
    // chosen.
    const Thumb* thumb(video::hand::VideoBox& box);
};

// What the box needs of the window in one frame, and what it asks of it.
struct BoxFrame {
    platform::FrameServices* services = nullptr;  // textures, repaints
    std::shared_ptr<const TextureReturn> textures;
    std::chrono::steady_clock::time_point now{};
    bool copy_asked = false;  // Ctrl+C this frame: the saved panel copies its path
    SliderKeys keys{};        // the position slider's keys of this frame
    std::string parent_window;  // the window the file box belongs to
    bool organ = true;          // the organ edition's words
    // Out: the pointer is to be a crosshair (picking a colour from the preview).
    bool crosshair = false;
};

// Draws the box at the layout's cursor (600 points wide), editing `box` (the
// caller's copy) and `screen`, and gives its answer, or NO_VIDEO_ANSWER.
std::uint8_t box_ui(video::hand::VideoBox& box, VideoBoxScreen& screen, BoxFrame& frame);

// [section] the words

// The video's length: the song's seconds plus the end card's 3.5 or 2.0, as
// "m:ss" in whole seconds (halves up); "unknown" without a length.
std::string video_length(std::optional<double> song_s, bool card);
// "{file} · the whole song: the video is {length} long".
std::string details_line(const std::filesystem::path& midi, std::optional<double> song_s, bool card);
// Where the video goes and what it is for, by shape: "Saved in the videos
// folder in Documents/{edition}, as an .mp4 for {…}." when `folder` is
// Documents/<edition>/videos in the home folder, word for word, else "Saved
// in {folder}, as an .mp4 for {…}." (a Documents folder of another name, a
// data home elsewhere).
std::string folder_hint(bool organ, bool landscape, const std::filesystem::path& folder,
                        const std::optional<std::filesystem::path>& home);
// The tag's and the end card's check box labels, with the edition's caption.
std::string tag_label(bool organ);
std::string card_label(bool organ);
// "Making your video of {file}… {percent}%{, text}".
std::string making_line(const std::filesystem::path& midi, std::uint32_t percent, std::string_view text);

// [section] the picture box

// The picture box's start folder: the chosen picture's folder when it is one,
// else the pictures folder when it is one, else none.
std::optional<std::filesystem::path> picture_start(const std::optional<std::filesystem::path>& picture);
// The picture box: its title, filter, start folder and parent window.
browse::Kind picture_box(const std::optional<std::filesystem::path>& picture, std::string parent_window);

// [section] position row and preview

// The one direction in which the picture overflows the video's picture area.
enum class Overflow : std::uint8_t { none, across, down };
Overflow overflow_of(const video::hand::CoverSizes& sizes);
// The slider's value after a frame's keys, from its value at the frame's start
// (End wins over Home, both over the arrows); not yet clamped.
std::int64_t after_keys(std::int64_t value, const SliderKeys& keys);

// The part of the preview the video uses, as shares of its width and height;
// none when the picture is the area's shape.
struct UsedPart {
    double left = 0.0, top = 0.0, right = 1.0, bottom = 1.0;
};
std::optional<UsedPart> used_part(const video::hand::CoverSizes& sizes, std::int64_t position);
// The cover copy's colour under a point of the preview (shares of its width
// and height): the mean of a square of about 5 covering pixels, pulled inside
// the copy; none when the copy has no pixel.
std::optional<video::text::Rgb> colour_under(const video::hand::CoverCopy& cover, double x, double y);

// The picture position row (only with a preview).
void position_row(video::hand::VideoBox& box, const Thumb& thumb, BoxFrame& frame);
// The screen's preview with its crop marks; with `pick` a click or drag takes the note colour.
void copy_ui(video::hand::VideoBox& box, VideoBoxScreen& screen, bool pick, BoxFrame& frame);

}  // namespace tarnvik::live::gui
