// The Help box: what the edition is, the buttons to the user guide and to
// About, and every keyboard shortcut in a striped table of three columns
// (the key, what it does, where the same command is on the screen), in a
// scroll area of its own. Each cell's text is broken to its column before
// drawing, so every row's height, and the table's, is known beforehand.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <imgui.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/box_bodies.hpp"
#include "tarnvik/live/gui/popup.hpp"
#include "tarnvik/live/gui/text.hpp"
#include "tarnvik/live/gui/widgets.hpp"
#include "tarnvik/platform/shell.hpp"

namespace tarnvik::live::gui {
namespace help_box {

constexpr float BOX_WIDTH = 980.0f;
constexpr float CELL_PT = 13.0f;
constexpr float HEADER_PT = 12.5f;
constexpr float LINE_STEP = 16.0f;      // from one line of a cell to the next
constexpr float LEAST_ROW = 18.0f;
constexpr float ACROSS = 18.0f;         // between columns
constexpr float DOWN = 6.0f;            // between rows
constexpr float NARROWEST = 96.0f;
constexpr float WIDEST = 520.0f;
constexpr float WHERE_WIDTH = 300.0f;
constexpr float SMALLEST_GRID = 80.0f;  // the table's least height, however little the window leaves
constexpr Colour KEY_GOLD = palette::YELLOW;        // rgb(235,200,50)
constexpr Colour STRIPE = rgba(255, 255, 255, 10);  // every other row

constexpr std::string_view INTRO =
    "Play it from a MIDI keyboard (MIDI in at the top), from Scribbane, or from a MIDI file. Press User guide for "
    "the whole guide, in your browser.";

// One row of the table, broken into the lines of its three cells.
struct GridRow {
    std::vector<std::string> key, what, where;
    float height = LEAST_ROW;
};

struct Grid {
    float key_width = NARROWEST;
    float what_width = NARROWEST;
    float where_width = NARROWEST;
    std::vector<GridRow> rows;  // the header first
    float height = 0.0f;        // every row with the space under it
    float width() const { return key_width + what_width + where_width + 2.0f * ACROSS; }
};

std::vector<std::string> cell(std::string_view text, Family family, float size_pt, float width) {
    if (text.empty()) return {};
    return broken_lines(text, family, size_pt, width);
}

Grid grid_of(std::span<const Shortcut> rows) {
    Grid grid;
    float widest_key = 0.0f;
    for (const Shortcut& row : rows) widest_key = std::max(widest_key, text_width(row.key, Family::mono, CELL_PT));
    grid.key_width = std::clamp(widest_key, NARROWEST, WIDEST);
    grid.where_width = std::clamp(WHERE_WIDTH, NARROWEST, WIDEST);
    grid.what_width = std::clamp(BOX_WIDTH - grid.key_width - grid.where_width - 2.0f * ACROSS, NARROWEST, WIDEST);
    const auto add = [&](GridRow row) {
        const std::size_t lines = std::max({row.key.size(), row.what.size(), row.where.size(), std::size_t{1}});
        row.height = std::max(LEAST_ROW, static_cast<float>(lines) * LINE_STEP);
        grid.height += row.height + DOWN;
        grid.rows.push_back(std::move(row));
    };
    add(GridRow{{"Key"}, {"What it does"}, {"On the screen"}});
    for (const Shortcut& row : rows) {
        add(GridRow{cell(row.key, Family::mono, CELL_PT, grid.key_width),
                    cell(row.what, Family::words, CELL_PT, grid.what_width),
                    cell(row.where, Family::words, CELL_PT, grid.where_width)});
    }
    return grid;
}

// The grid of the rows last shown, kept while the same rows are shown with
// the same fonts: breaking every cell into lines is most of a frame's work.
const Grid& grid_for(std::span<const Shortcut> rows) {
    static std::vector<Shortcut> shown_rows;
    static std::uint64_t shown_generation = 0;
    static Grid grid;
    const std::uint64_t generation = FontAtlas::shared().generation();
    const auto same_row = [](const Shortcut& a, const Shortcut& b) {
        return a.key == b.key && a.what == b.what && a.where == b.where;
    };
    if (generation != shown_generation || !std::ranges::equal(rows, shown_rows, same_row)) {
        grid = grid_of(rows);
        shown_generation = generation;
        shown_rows.assign(rows.begin(), rows.end());
    }
    return grid;
}

void draw_cell(ImDrawList* list, const std::vector<std::string>& lines, float left, float top, Family family,
               float size_pt, Colour colour) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        draw_text(list, lines[i], family, size_pt, Anchor::left_centre,
                  {left, top + LINE_STEP * static_cast<float>(i) + LINE_STEP / 2.0f}, colour);
    }
}

// The height the box leaves the table, at most `shortcuts_height`: the box's
// largest height less its margins and everything else in it, which is the
// content's height of the last frame less the table's of that frame (neither
// depends on the other). Before the box has been laid out once, the estimate.
float room_for_grid(float last_grid_height) {
    const float estimate = shortcuts_height(ImGui::GetIO().DisplaySize.y);
    const WindowLayout box = last_layout();
    if (box.content_height <= 0.0f || last_grid_height <= 0.0f) return estimate;
    const float others = box.content_height - last_grid_height;
    const float room = box_height_limit(ImGui::GetIO().DisplaySize.y) - 2.0f * box.padding_y - others;
    return std::clamp(std::floor(room), SMALLEST_GRID, estimate);
}

// The table in a scroll area as high as its rows, up to what the box leaves,
// so the box itself never scrolls: one scroll bar. Every row is drawn, in
// view or not: there are few, and the area clips them.
void draw_grid(const Grid& grid) {
    // The table's last height is kept with the box, so each window (a host may show several) has its own.
    ImGuiStorage* kept = ImGui::GetStateStorage();
    const ImGuiID last_height_key = ImGui::GetID("##shortcuts height");
    const float most = room_for_grid(kept->GetFloat(last_height_key, 0.0f));
    const bool scrolls = grid.height > most;
    const float width = std::max(grid.width() + (scrolls ? ImGui::GetStyle().ScrollbarSize : 0.0f), 64.0f);
    const float height = std::min(grid.height, most);
    kept->SetFloat(last_height_key, height);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, palette::CLEAR);
    ImGui::BeginChild("##shortcuts", ImVec2(width, height), false, ImGuiWindowFlags_NoNav);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    take_room(Rect{at.x, at.y, at.x + grid.width(), at.y + grid.height});
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float what_left = at.x + grid.key_width + ACROSS;
    const float where_left = what_left + grid.what_width + ACROSS;
    float top = at.y;
    for (std::size_t i = 0; i < grid.rows.size(); ++i) {
        const GridRow& row = grid.rows[i];
        const bool header = i == 0;
        if (i % 2 == 0 && !header)
            list->AddRectFilled(ImVec2(at.x, top - DOWN / 2.0f), ImVec2(at.x + grid.width(), top + row.height + DOWN / 2.0f),
                                STRIPE);
        if (header) {
            draw_cell(list, row.key, at.x, top, Family::strong, HEADER_PT, palette::DIM_TEXT);
            draw_cell(list, row.what, what_left, top, Family::strong, HEADER_PT, palette::DIM_TEXT);
            draw_cell(list, row.where, where_left, top, Family::strong, HEADER_PT, palette::DIM_TEXT);
        } else {
            draw_cell(list, row.key, at.x, top, Family::mono, CELL_PT, KEY_GOLD);
            draw_cell(list, row.what, what_left, top, Family::words, CELL_PT, palette::TEXT);
            draw_cell(list, row.where, where_left, top, Family::words, CELL_PT, palette::DIM_TEXT);
        }
        top += row.height + DOWN;
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
}

}  // namespace help_box

float shortcuts_height(float window_height) {
    return std::clamp(scroll_height(window_height) - 110.0f, help_box::SMALLEST_GRID, 790.0f);
}

bool help_body(std::span<const Shortcut> rows, std::string_view description, BoxAnswer& answer) {
    content_width(help_box::BOX_WIDTH);
    text_lines(description, Family::words, 13.5f, palette::TEXT, help_box::BOX_WIDTH);
    text_lines(help_box::INTRO, Family::words, 13.5f, palette::TEXT, help_box::BOX_WIDTH);
    space(6.0f);
    bool guide = false;
    if (box_button("User guide", palette::SELECTED_ROW)) guide = true;
    if (box_button("About", palette::BUTTON_FILL)) answer.action = act::About{};
    ImGui::NewLine();
    space(4.0f);
    help_box::draw_grid(help_box::grid_for(rows));
    space(8.0f);
    if (box_button("Close", CANCEL_FILL)) answer.action = act::CloseDialog{};
    box_hint("Enter or Esc: close \u00b7 A: About");
    // The guide opens, and the box closes whatever it answered.
    if (guide) answer.action = act::CloseDialog{};
    return guide;
}

void open_user_guide(App& app, bool host) {
    if (const std::optional<std::string> said = desktop::open_guide(host)) {
        app.run_action(act::Report{*said});
    }
}

}  // namespace tarnvik::live::gui
