#pragma once
// The saved-file panel, for a box that follows a written file (the audio-saved
// box, and the make-video box once its video is saved): a title, a quiet line,
// the file's path in a frame that copies it on a click or Ctrl+C, how the last
// copy went, and the buttons to open the file, show it in the file manager, or close.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tarnvik/video/hand.hpp"

namespace tarnvik::live::gui {

// The panel's answer: a button, or none.
namespace saved_button {
inline constexpr std::uint8_t NONE = 255;
inline constexpr std::uint8_t CLOSE = 3;
inline constexpr std::uint8_t FIRST = 4;    // Play, or Open for a video
inline constexpr std::uint8_t SHOW = 5;     // Open in the file manager
}  // namespace saved_button

struct SavedAnswer {
    std::uint8_t button = saved_button::NONE;
    // The path went to the clipboard this frame: the failure's sentence, or none.
    std::optional<std::optional<std::string>> copied{};
    bool repaint_soon = false;  // the note is to change by itself: draw again in 200 ms
};

// How soon the note of a successful copy is looked at again.
inline constexpr std::chrono::milliseconds COPIED_REPAINT{200};

// The note under the path after `copied`, at `now`; `repaint_soon` set while "Copied." shows.
std::string copy_note(const std::optional<video::hand::PathCopy>& copied, std::chrono::steady_clock::time_point now,
                      bool& repaint_soon);

// Draws the panel at the layout's cursor (in a box 600 wide); copies the path
// on a click on it or when `copy_asked` (the window's copy keys this frame;
// the caller keeps the copy's record).
SavedAnswer saved_ui(std::string_view title, const std::filesystem::path& path, std::optional<std::string_view> detail,
                     const std::optional<video::hand::PathCopy>& copied, std::string_view first_label,
                     std::chrono::steady_clock::time_point now, bool copy_asked);

// Play (`saved_button::FIRST`: the file opened with its program) or Show (in
// the file manager) for a saved file; the file's own bytes go to the desktop,
// so a name that is not UTF-8 is still that file. Other buttons do nothing.
std::expected<void, std::string> open_saved(std::uint8_t button, const std::filesystem::path& path);

// The status line after Play or Show failed: "{}. The file is {}.".
std::string saved_failure(std::string_view error, const std::filesystem::path& path);

}  // namespace tarnvik::live::gui
