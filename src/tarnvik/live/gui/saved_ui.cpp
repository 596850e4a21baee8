/*
 * Draws the saved-file panel and turns its clicks into an answer. `saved_ui` lays out the title,
 * the optional detail and the path frame. A click on the frame, or `copy_asked`, copies the path
 * to the clipboard, and the outcome goes into `answer.copied`. The note under the path is worked
 * out from the caller's copy record, replaced by this frame's outcome when there is one, so a copy
 * shows at once. `copy_note` asks for a repaint while "Copied." is showing. After a button,
 * `open_saved` and `saved_failure` serve the caller.
 */
#include "tarnvik/live/gui/saved_ui.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/live/gui/popup.hpp"
#include "tarnvik/live/gui/text.hpp"
#include "tarnvik/live/gui/widgets.hpp"
#include "tarnvik/platform/shell.hpp"
#include "tarnvik/sentence.hpp"

namespace tarnvik::live::gui {
namespace {

constexpr float PATH_WIDTH = 544.0f;  // the path frame's content
constexpr float PATH_PT = 13.5f;
constexpr std::chrono::seconds COPIED_SHOWN{2};
constexpr std::string_view COPY_HINT = "A click on the path, or Ctrl+C, copies it.";

// The path in its dark frame, wrapped; true when it was clicked.
bool path_frame(const std::string& shown) {
    ImFont* font = FontAtlas::shared().font(Family::words, PATH_PT);
    // The height of the path wrapped at 544 points; with no font the size is zero and the frame is
    // only its padding, 10 points high.
    const ImVec2 size = font != nullptr ? font->CalcTextSizeA(PATH_PT, FLT_MAX, PATH_WIDTH, shown.c_str()) : ImVec2(0, 0);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The frame pads the text by 8 points on each side and 5 above and below, matching where the
    // text is drawn.
    const Rect frame{at.x, at.y, at.x + PATH_WIDTH + 16.0f, at.y + size.y + 10.0f};
    take_room(frame);
    const Sensed sensed = sense_id(ImGui::GetID("##saved path"), frame);
    const bool clicked = sensed.clicked;
    const bool hovered = sensed.hovered;
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(ImVec2(frame.left, frame.top), ImVec2(frame.right, frame.bottom), faded(palette::PANEL), 4.0f);
    if (font != nullptr)
        list->AddText(font, PATH_PT, ImVec2(at.x + 8.0f, at.y + 5.0f), faded(palette::TEXT), shown.c_str(),
                      shown.c_str() + shown.size(), PATH_WIDTH);
    return clicked;
}

}  // namespace

std::string copy_note(const std::optional<video::hand::PathCopy>& copied, std::chrono::steady_clock::time_point now,
                      bool& repaint_soon) {
    repaint_soon = false;
    // Before any copy, the note explains how to copy.
    if (!copied) return std::string(COPY_HINT);
    // A failure stays in the note however long ago it happened.
    if (copied->failure)
        return fmt::format("The path couldn't be copied: {}.", without_full_stops(*copied->failure));
    // A clock that went backwards counts as just now.
    if (now - copied->at < COPIED_SHOWN) {
        repaint_soon = true;
        return "Copied.";
    }
    return std::string(COPY_HINT);
}

std::expected<void, std::string> open_saved(std::uint8_t button, const std::filesystem::path& path) {
    // Only FIRST and SHOW reach the desktop.
    if (button == saved_button::FIRST) return desktop::open(path.native());
    if (button == saved_button::SHOW) return desktop::show_in_folder(path);
    // CLOSE, NONE and any other value succeed without doing anything.
    return {};
}

std::string saved_failure(std::string_view error, const std::filesystem::path& path) {
    return fmt::format("{}. The file is {}.", without_full_stops(error), base::lossy(path.native()));
}

SavedAnswer saved_ui(std::string_view title, const std::filesystem::path& path, std::optional<std::string_view> detail,
                     const std::optional<video::hand::PathCopy>& copied, std::string_view first_label,
                     std::chrono::steady_clock::time_point now, bool copy_asked) {
    SavedAnswer answer;
    text_line(title, Family::words, 15.0f, palette::TEXT);
    space(6.0f);
    if (detail) {
        wrapped(*detail, Family::words, 13.0f, palette::DIM_TEXT);
        space(4.0f);
    }
    // The lossy form is both what is shown and what is copied, so a path that is not valid UTF-8
    // is copied as displayed.
    const std::string shown = base::lossy(path.native());
    if (path_frame(shown) || copy_asked) {
        const auto done = desktop::copy(shown);
        // The outer optional marks that a copy happened this frame; the inner one is empty on
        // success and holds the error text on failure.
        answer.copied = done ? std::nullopt : std::optional<std::string>(done.error());
    }
    space(2.0f);
    // The note as it reads after this frame's copy.
    std::optional<video::hand::PathCopy> latest = copied;
    // This frame's outcome, stamped now, so that a success reads "Copied." at once.
    if (answer.copied) latest = video::hand::PathCopy{now, *answer.copied};
    text_line(copy_note(latest, now, answer.repaint_soon), Family::words, 12.5f, palette::DIM_TEXT);
    space(8.0f);
    const std::string first(first_label);
    // Each press overwrites `answer.button`; with no press it stays NONE.
    if (foot_button(first.c_str(), PRIMARY_FILL)) answer.button = saved_button::FIRST;
    if (foot_button("Open in the file manager", palette::SELECTED_ROW)) answer.button = saved_button::SHOW;
    if (foot_button("Close", CANCEL_FILL)) answer.button = saved_button::CLOSE;
    hint("Esc: close");
    return answer;
}

}  // namespace tarnvik::live::gui
