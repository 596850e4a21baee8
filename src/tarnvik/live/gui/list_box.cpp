// The list chooser: rows in a scroll area of their own, where only the rows in
// view are laid out (a row is 24 points high, a heading 34, so every row's
// place is known without drawing it), section headings, tick marks, a grey
// detail column, and for the preset list a pane with the pointed-at preset's
// description.
#include <algorithm>
#include <string>
#include <vector>

#include <imgui.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/live/gui/box_bodies.hpp"
#include "tarnvik/live/gui/popup.hpp"
#include "tarnvik/live/gui/text.hpp"
#include "tarnvik/live/gui/widgets.hpp"

namespace tarnvik::live::gui {
namespace {

constexpr float LIST_ROW_HEIGHT = 24.0f;
constexpr float HEADING_HEIGHT = 34.0f;
constexpr float MOST_ROWS_HEIGHT = 640.0f;  // at most this much of the rows shows at once
constexpr float LEAST_ROOM = 72.0f;
constexpr float NARROW_WIDTH = 600.0f;       // the preset list, with its description pane
constexpr float WIDE_WIDTH = 1180.0f;
constexpr float HEADING_INDENT = 16.0f;
constexpr float ROW_TEXT_PT = 13.5f;
constexpr float DETAIL_PT = 13.0f;
constexpr float HEADING_PT = 11.0f;
constexpr std::string_view TICKED = "(\u2022) ";
constexpr std::string_view UNTICKED = "( ) ";
constexpr std::string_view FOOT_HINT = "Enter or click: choose \u00b7 Esc: cancel \u00b7 A letter: the next entry beginning with it";

// A label's name and, after its first tab, its detail.
struct Label {
    std::string_view name;
    std::optional<std::string_view> detail;
};

Label split(std::string_view label) {
    const std::size_t tab = label.find('\t');
    if (tab == std::string_view::npos) return {label, std::nullopt};
    return {label.substr(0, tab), label.substr(tab + 1)};
}

// The grey column's offset from the name: the widest name among rows with a detail, kept within 80..320, plus 24.
float key_column(const std::vector<dialog::Row>& rows) {
    float widest = 0.0f;
    for (const dialog::Row& row : rows) {
        const Label label = split(row.label);
        if (label.detail) widest = std::max(widest, text_width(label.name, Family::words, ROW_TEXT_PT));
    }
    return std::min(std::max(widest, 80.0f), 320.0f) + 24.0f;
}

// A heading: its name in capitals, letter by letter, and a rule to the row's end.
void draw_heading(ImDrawList* list, std::string_view name, const Rect& row) {
    const float y = row.bottom - 11.0f;
    float x = row.left + 8.0f;
    const std::string text = base::valid_utf8(name) ? std::string(name) : base::lossy(name);
    for (std::int32_t at = 0; at < static_cast<std::int32_t>(text.size());) {
        UChar32 c = 0;
        U8_NEXT(text.data(), at, static_cast<std::int32_t>(text.size()), c);
        const std::string letter = base::utf8_of(static_cast<char32_t>(c < 0 ? 0xFFFD : u_toupper(c)));
        draw_text(list, letter, Family::strong, HEADING_PT, Anchor::left_centre, {x, y}, palette::HEADING_TEXT);
        x += text_width(letter, Family::strong, HEADING_PT) + 1.2f;
    }
    list->AddLine(ImVec2(x + 9.0f, y), ImVec2(row.right - 8.0f, y), faded(palette::EDGE), 1.0f);
}

struct RowsDrawn {
    std::optional<std::size_t> hovered;
    std::optional<std::size_t> clicked;
};

// One selectable row: fill, tick mark, name and (wide lists) the detail.
void draw_row(const dialog::Row& row, std::size_t index, const Rect& rect, bool selected, float indent, float column,
              bool narrow, RowsDrawn& drawn) {
    const Sensed sensed = sense_id(item_id(static_cast<unsigned>(index)), rect);
    if (sensed.clicked) drawn.clicked = index;
    const bool hovered = sensed.hovered;
    if (hovered) drawn.hovered = index;
    const ImVec2 top_left(rect.left, rect.top);
    const ImVec2 bottom_right(rect.right, rect.bottom);
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (selected) {
        list->AddRectFilled(top_left, bottom_right, faded(palette::SELECTED_ROW), 3.0f);
    } else if (hovered) {
        list->AddRectFilled(top_left, bottom_right, faded(palette::HOVERED_ROW), 3.0f);
    }
    const float cy = (rect.top + rect.bottom) / 2.0f;
    float x = rect.left + 8.0f + indent;
    Label label = split(row.label);
    const bool ticked = label.name.starts_with(TICKED);
    if (ticked || label.name.starts_with(UNTICKED)) {
        label.name.remove_prefix(ticked ? TICKED.size() : UNTICKED.size());
        tick_mark(list, {x, cy - 7.0f}, ticked, hovered);
        x += 24.0f;
    }
    const bool wide_detail = label.detail && !narrow;
    const float name_right = wide_detail ? x + column - 12.0f : rect.right - 8.0f;
    words_in({x, rect.top, name_right, rect.bottom}, label.name, Family::words, ROW_TEXT_PT, palette::TEXT);
    if (!wide_detail) return;
    const float x2 = x + column;
    bool cut = false;
    const std::string detail = fitted(*label.detail, Family::words, DETAIL_PT,
                                      std::max(rect.right - 8.0f - x2, 10.0f), cut);
    draw_text(list, detail, Family::words, DETAIL_PT, Anchor::left_centre, {x2, cy}, palette::DIM_TEXT);
    if (cut && hovered) {
        const std::string whole = base::lossy(*label.detail);
        ImGui::SetTooltip("%s", whole.c_str());
    }
}

// The description pane's text on at most three lines, the last ending in "…" when cut short.
void draw_description(std::string_view text, const Rect& pane) {
    const std::string clean = base::lossy(text);
    ImFont* font = FontAtlas::shared().font(Family::words, ROW_TEXT_PT);
    if (font == nullptr) return;
    const float scale = ROW_TEXT_PT / font->FontSize;
    const char* at = clean.data();
    const char* end = clean.data() + clean.size();
    ImDrawList* list = ImGui::GetWindowDrawList();
    for (int line = 0; line < 3 && at < end; ++line) {
        const char* wrap = font->CalcWordWrapPositionA(scale, at, end, pane.width());
        if (wrap == at) wrap = at + std::max<std::size_t>(base::utf8_length({at, static_cast<std::size_t>(end - at)}), 1);
        std::string shown(at, wrap);
        const char* next = wrap;
        while (next < end && (*next == ' ' || *next == '\n')) ++next;
        if (line == 2 && next < end) {
            bool cut = false;
            shown = fitted(std::string(at, end), Family::words, ROW_TEXT_PT, pane.width(), cut);
        }
        while (!shown.empty() && shown.back() == '\n') shown.pop_back();
        draw_text(list, shown, Family::words, ROW_TEXT_PT, Anchor::left_centre,
                  {pane.left, pane.top + ROW_TEXT_PT * (static_cast<float>(line) + 0.5f)},
                  palette::TEXT);
        at = next;
    }
}

}  // namespace

std::pair<std::string_view, std::string_view> title_lines(std::string_view title) {
    const std::size_t newline = title.find('\n');
    if (newline == std::string_view::npos) return {title, {}};
    return {title.substr(0, newline), title.substr(newline + 1)};
}

void list_body(const dialog::List& box, std::optional<std::size_t>& shown_row, BoxAnswer& answer) {
    const bool narrow = box.kind == ListKind::Presets;
    const bool bring_into_view = shown_row != box.selected;
    shown_row = box.selected;
    const float width = narrow ? NARROW_WIDTH : WIDE_WIDTH;
    content_width(width);
    if (const std::string_view second = title_lines(box.title).second; !second.empty()) {
        wrapped(second, Family::words, 13.0f, palette::DIM_TEXT);
        space(4.0f);
    }

    const std::size_t count = box.rows.size();
    const bool any_heading = std::ranges::any_of(box.rows, is_heading);
    const float indent = any_heading ? HEADING_INDENT : 0.0f;
    const float column = key_column(box.rows);
    // Rows lie edge to edge: a row's place is the sum of the heights above it.
    const float spacing = 0.0f;
    // Where each row starts in the scroll area; the last entry is the rows' whole height.
    std::vector<float> tops(count + 1, 0.0f);
    for (std::size_t i = 0; i < count; ++i)
        tops[i + 1] = tops[i] + (is_heading(box.rows[i]) ? HEADING_HEIGHT : LIST_ROW_HEIGHT) + spacing;
    const float content = std::min(tops[count], MOST_ROWS_HEIGHT);
    const float reserve = narrow ? about_height() + 132.0f : 130.0f;
    const float room = std::max(scroll_height(ImGui::GetIO().DisplaySize.y) - reserve, LEAST_ROOM);
    const float height = std::min({content, room, MOST_ROWS_HEIGHT});

    RowsDrawn drawn;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, palette::CLEAR);
    ImGui::BeginChild("##rows", ImVec2(width, height), false, ImGuiWindowFlags_NoNav);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, spacing));
    const float view_height = ImGui::GetWindowHeight();
    if (bring_into_view && box.selected < count) {
        const float middle = (tops[box.selected] + tops[box.selected + 1] - spacing) / 2.0f;
        ImGui::SetScrollY(std::max(middle - view_height / 2.0f, 0.0f));
    }
    const float scroll = ImGui::GetScrollY();
    const float row_width = ImGui::GetContentRegionAvail().x;
    const float origin_y = ImGui::GetCursorPosY();
    // Only the rows in view are laid out.
    std::size_t first = static_cast<std::size_t>(std::upper_bound(tops.begin(), tops.end() - 1, scroll) - tops.begin());
    first = first == 0 ? 0 : first - 1;
    for (std::size_t i = first; i < count && tops[i] < scroll + view_height; ++i) {
        ImGui::SetCursorPosY(origin_y + tops[i]);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float row_height = is_heading(box.rows[i]) ? HEADING_HEIGHT : LIST_ROW_HEIGHT;
        const Rect rect{at.x, at.y, at.x + row_width, at.y + row_height};
        take_room(Rect{at.x, at.y, rect.right, rect.bottom});
        if (is_heading(box.rows[i])) {
            draw_heading(ImGui::GetWindowDrawList(), split(box.rows[i].label).name, rect);
        } else {
            draw_row(box.rows[i], i, rect, i == box.selected, indent, column, narrow, drawn);
        }
    }
    // The whole height, so the scroll bar knows the rows not laid out.
    ImGui::SetCursorPosY(origin_y + tops[count]);
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::PopStyleColor();

    if (narrow) {
        space(4.0f);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, at.y + 0.5f), ImVec2(at.x + width, at.y + 0.5f),
                                            faded(palette::EDGE), 1.0f);
        ImGui::Dummy(ImVec2(width, 1.0f));
        space(6.0f);
        const ImVec2 pane_at = ImGui::GetCursorScreenPos();
        const float pane_height = about_height();
        const std::size_t described = drawn.hovered.value_or(box.selected);
        if (described < count) {
            if (const auto detail = split(box.rows[described].label).detail)
                draw_description(*detail, {pane_at.x, pane_at.y, pane_at.x + width, pane_at.y + pane_height});
        }
        ImGui::Dummy(ImVec2(width, pane_height));
    }
    space(8.0f);
    if (foot_button("Cancel", CANCEL_FILL)) answer.action = act::CloseDialog{};
    hint(FOOT_HINT);
    if (drawn.clicked) answer = BoxAnswer{.chosen = drawn.clicked};
}

}  // namespace tarnvik::live::gui
