// Pieces the compare, About and Help boxes share: text broken into lines by
// its measured width, and the foot row's buttons and hint, all drawn as the
// window draws its words (so each line and label is one text a check can read).
#include <string>
#include <vector>

#include <imgui.h>

#include "tarnvik/live/gui/box_bodies.hpp"
#include "tarnvik/live/gui/popup.hpp"
#include "tarnvik/live/gui/text.hpp"
#include "tarnvik/live/gui/widgets.hpp"

namespace tarnvik::live::gui {

// Each newline-separated paragraph yields at least one line, even an empty one, so blank lines are
// kept and empty text gives one empty line. Words split at single blanks, and runs of blanks add
// nothing.
std::vector<std::string> broken_lines(std::string_view text, Family family, float size_pt, float width) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The <= lets a trailing newline produce a final empty line: "a\n" gives "a" and "".
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view paragraph = text.substr(start, end - start);
        std::string line;
        std::size_t at = 0;
        while (at < paragraph.size()) {
            const std::size_t blank = std::min(paragraph.find(' ', at), paragraph.size());
            const std::string_view word = paragraph.substr(at, blank - at);
            at = blank + 1;
            if (word.empty()) continue;
            std::string longer = line.empty() ? std::string(word) : line + " " + std::string(word);
            // A word starts a new line only when the current line is not empty, so no empty line
            // is pushed mid-paragraph, and an over-wide word still gets its own line.
            if (!line.empty() && text_width(longer, family, size_pt) > width) {
                lines.push_back(std::move(line));
                line = std::string(word);
            } else {
                line = std::move(longer);
            }
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

void text_lines(std::string_view text, Family family, float size_pt, Colour colour, float width) {
    for (const std::string& line : broken_lines(text, family, size_pt, width)) text_line(line, family, size_pt, colour);
}

bool box_button(std::string_view label, Colour fill, std::string_view tip_text) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The button is laid out at the layout cursor, 26 points high and as wide as its label plus
    // 26.
    const Rect rect{at.x, at.y, at.x + text_width(label, Family::words, WIDGET_TEXT_PT) + 26.0f, at.y + 26.0f};
    // Reserves the rectangle in the layout so the next item is placed after it.
    take_room(Rect{rect.left, rect.top, rect.right, rect.bottom});
    const bool pressed = button(label, rect, label, fill, palette::TEXT);
    if (!tip_text.empty() && ImGui::IsItemHovered()) tip(tip_text);
    // Keeps the next foot-row item on the same line.
    ImGui::SameLine();
    return pressed;
}

void box_hint(std::string_view text) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = text_width(text, Family::words, 12.5f);
    // Centred 13 points down, so the hint sits level with a 26-high box_button.
    draw_text(ImGui::GetWindowDrawList(), text, Family::words, 12.5f, Anchor::left_centre, {at.x, at.y + 13.0f},
              palette::DIM_TEXT);
    // Reserves the hint's width and the row's 26-point height in the layout.
    take_room(Rect{at.x, at.y, at.x + width, at.y + 26.0f});
}

}  // namespace tarnvik::live::gui
