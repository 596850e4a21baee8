// The save-preset box: the name field with its cursor, scrolled so the cursor
// stays inside, or the question before a preset of that name is replaced.
#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/live/gui/box_bodies.hpp"
#include "tarnvik/live/gui/popup.hpp"
#include "tarnvik/live/gui/text.hpp"
#include "tarnvik/live/gui/widgets.hpp"

namespace tarnvik::live::gui {
namespace {

// The field is 4 points narrower than the box's content width.
constexpr float SAVE_BOX_WIDTH = 560.0f;
constexpr float FIELD_WIDTH = 556.0f;
constexpr float FIELD_HEIGHT = 30.0f;
constexpr float NAME_PT = 14.0f;

// Draws the field and its text, clipped to an inner area inset 6 points on the left and 4 on the
// right. The text is shifted left by the scroll amount so that the caret stays inside.
void name_field(const dialog::SavePreset& box) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const Rect field{at.x, at.y, at.x + FIELD_WIDTH, at.y + FIELD_HEIGHT};
    take_room(Rect{field.left, field.top, field.right, field.bottom});
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(ImVec2(field.left, field.top), ImVec2(field.right, field.bottom), faded(palette::SELECTED_ROW), 3.0f);
    list->AddRect(ImVec2(field.left - 1.0f, field.top - 1.0f), ImVec2(field.right + 1.0f, field.bottom + 1.0f),
                  faded(palette::BOX_OUTLINE), 3.0f, 0, 1.5f);
    const Rect area{field.left + 6.0f, field.top, field.right - 4.0f, field.bottom};
    // The room, 556 − 10 = 546, equals the inner area's width.
    const auto [p, scroll] = name_scroll(box.name, box.cursor, field.width() - 10.0f);
    const float cy = (field.top + field.bottom) / 2.0f;
    list->PushClipRect(ImVec2(area.left, area.top), ImVec2(area.right, area.bottom), true);
    draw_text(list, box.name, Family::words, NAME_PT, Anchor::left_centre, {area.left - scroll, cy}, palette::TEXT);
    list->PopClipRect();
    // The caret goes where the text before it ends, moved back by the same scroll as the text.
    const float x = area.left + p - scroll + 0.5f;
    list->AddLine(ImVec2(x, field.top + 4.0f), ImVec2(x, field.bottom - 4.0f), faded(palette::WHITE), 1.5f);
}

}  // namespace

// `cursor` counts characters and is clamped to the name's length, then turned into a byte offset
// to measure the text before it. The scroll is 0 until that width passes the room. For example,
// 600 points before the cursor with a room of 546 gives a scroll of 56, which puts the caret 544
// points in, 2 short of the right edge.
NameScroll name_scroll(std::string_view name, std::size_t cursor, float room) {
    const std::size_t shown = std::min(cursor, base::utf8_characters(name));
    const float before = text_width(name.substr(0, base::utf8_byte_at(name, shown)), Family::words, NAME_PT);
    return {before, std::max(before - room + 2.0f, 0.0f)};
}

// While a name waits for the overwrite question, the question replaces the field. Each branch sets
// `answer.action` only on a press and leaves it alone otherwise.
void save_body(const dialog::SavePreset& box, BoxAnswer& answer) {
    content_width(SAVE_BOX_WIDTH);
    if (box.question) {
        wrapped(fmt::format("Overwrite the preset \u201c{}\u201d with the sound you have now?", *box.question),
                Family::words, NAME_PT, palette::TEXT);
        space(6.0f);
        // `foot_button` keeps the next item on the same line, so Cancel and then the hint follow
        // on this row.
        if (foot_button("Overwrite", PRIMARY_FILL)) answer.action = act::ConfirmDialog{};
        if (foot_button("Cancel", CANCEL_FILL)) answer.action = act::CloseDialog{};
        hint("Enter: overwrite \u00b7 Esc: cancel");
        return;
    }
    name_field(box);
    space(6.0f);
    if (foot_button("OK", PRIMARY_FILL)) answer.action = act::ConfirmDialog{};
    if (foot_button("Cancel", CANCEL_FILL)) answer.action = act::CloseDialog{};
    hint("Enter: OK \u00b7 Esc: cancel");
}

}  // namespace tarnvik::live::gui
