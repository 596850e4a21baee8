// The compare box: the sliders that differ between yours and the other preset,
// each movable anywhere between the two (or all unlocked ones at once), which
// sound is heard, the loaded file's Play, and the ways to finish. It hangs
// from the window's top without dimming it, so the on-screen keys stay
// playable beside it. Only the rows in view are drawn: with every slider
// differing the box is thirty screens long.
#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "tarnvik/knob_display/label.hpp"
#include "tarnvik/knob_display/values.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/box_bodies.hpp"
#include "tarnvik/live/gui/popup.hpp"
#include "tarnvik/live/gui/text.hpp"
#include "tarnvik/live/gui/widgets.hpp"

namespace tarnvik::live::gui {
namespace compare_box {

using tarnvik_core::params::Params;
using tarnvik_core::params::SPECS;

// Every row, the count text and the box itself are laid out to this width, so the track geometry
// below is fixed rather than following the window.
constexpr float BOX_WIDTH = 1060.0f;
constexpr float ROW_HEIGHT = 26.0f;
constexpr float HEADER_HEIGHT = 24.0f;
constexpr float ALL_HEIGHT = 32.0f;
// With the 1060-point row, the track runs from row.left + 300 to row.right − 230, so it is 530
// points long whatever the window's size.
constexpr float TRACK_START = 300.0f;  // from the row's left edge
constexpr float TRACK_END = 230.0f;    // before the row's right edge
constexpr float LOCK_SIDE = 14.0f;
constexpr float HANDLE_RADIUS = 6.0f;
constexpr float DOT_RADIUS = 3.5f;
constexpr float HEAR_WIDTH = 300.0f;
constexpr float HEAR_HEIGHT = 32.0f;
constexpr float FILE_WIDTH = 120.0f;
// One wheel notch moves a row 5% of the way between the two ends, or 1% when fine. For example,
// 0.40 turned up two notches becomes 0.50.
constexpr double WHEEL_STEP = 0.05;
constexpr double FINE_WHEEL_STEP = 0.01;
// Ends this close count as equal, so compare_position never divides by a span near zero.
constexpr double SAME = 1e-12;  // two ends closer than this leave the position at 0

constexpr Colour YOURS = palette::BLUE;       // rgb(58,150,221)
constexpr Colour OTHER = palette::CHANGED;    // rgb(200,90,210)
constexpr Colour LOCKED = palette::YELLOW;    // rgb(235,200,50)
constexpr Colour TRACK = palette::EDGE;       // rgb(52,58,70)
constexpr Colour HIGHLIGHT = palette::SELECTED_ROW;  // rgb(70,84,112)
constexpr Colour KEEP = palette::PLAY_GREEN;  // rgb(30,92,50)
constexpr Colour STOP = palette::STOP_RED;    // rgb(120,30,20)

// Shown while the pointer is over a row's lock box.
constexpr std::string_view LOCK_TIP = "locked: the row above (All at once) leaves it where you set it";
constexpr std::string_view KEEP_TIP = "The sliders stay as set here. Undo afterwards takes them all back.";
constexpr std::string_view PUT_BACK_TIP = "Every slider back to yours, as when this was opened.";

// A row's place on the screen: the whole row and its track.
struct RowPlace {
    // `row` is the full strip taken from the layout. track_left and track_right are absolute
    // screen x positions, not offsets.
    Rect row;
    float track_left = 0.0f;
    float track_right = 0.0f;
    // Vertical middle of the row; every drawing in a row is centred on it.
    float cy() const { return (row.top + row.bottom) / 2.0f; }
};

// Takes the next `height` points of the layout, the box's width across.
RowPlace next_row(float height) {
    // The row starts at the layout cursor. take_room reserves it, so the next row starts directly
    // below.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const Rect row{at.x, at.y, at.x + BOX_WIDTH, at.y + height};
    take_room(Rect{row.left, row.top, row.right, row.bottom});
    return RowPlace{row, row.left + TRACK_START, row.right - TRACK_END};
}

// Asks the toolkit whether any part of the rectangle lies inside the current clip area, which is
// how scrolled-away rows are recognised.
bool visible(const Rect& rect) { return ImGui::IsRectVisible(ImVec2(rect.left, rect.top), ImVec2(rect.right, rect.bottom)); }

// A track from one end to the other: a bar to `position`, a dot at each end
// and the handle; dragged or wheeled, the position asked for.
std::optional<double> track(std::string_view id, const RowPlace& place, double position, Colour handle, bool fine,
                            std::int32_t wheel) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float cy = place.cy();
    const float left = place.track_left;
    const float right = place.track_right;
    // Handle x: position 0.25 on a 530-point track puts it at left + 132.5.
    const float at = left + static_cast<float>(position) * (right - left);
    list->AddRectFilled(ImVec2(left, cy - 2.0f), ImVec2(right, cy + 2.0f), TRACK, 2.0f);
    // The part of the bar up to the handle takes the other preset's colour, showing how far the
    // row has moved toward it.
    list->AddRectFilled(ImVec2(left, cy - 2.0f), ImVec2(at, cy + 2.0f), OTHER, 2.0f);
    list->AddCircleFilled(ImVec2(left, cy), DOT_RADIUS, YOURS);
    list->AddCircleFilled(ImVec2(right, cy), DOT_RADIUS, OTHER);
    list->AddCircleFilled(ImVec2(at, cy), HANDLE_RADIUS, handle);

    // The sensing area reaches a handle radius past each end, so a handle sitting exactly on an
    // end can still be grabbed.
    const Rect area{left - HANDLE_RADIUS, place.row.top, right + HANDLE_RADIUS, place.row.bottom};
    const Sensed sensed = sense_area("compare track", id, area);
    // The wheel over a row moves it, not the box.
    if (sensed.hovered) keep_wheel();
    // A drag gives an absolute position from the pointer's x. At left + 265 on a 530-point track
    // that is 0.5, and a pointer beyond either end clamps to 0 or 1. The drag is checked before
    // the wheel, so it wins.
    if (sensed.held) {
        if (const std::optional<Point2> pointer_at = pointer())
            return std::clamp(static_cast<double>((pointer_at->x - left) / (right - left)), 0.0, 1.0);
    }
    // The wheel counts only while the pointer is over this track's area. Positive notches move
    // toward the other preset, and the result is clamped to 0…1.
    if (wheel != 0 && pointer_in(area))
        return std::clamp(position + wheel * (fine ? FINE_WHEEL_STEP : WHEEL_STEP), 0.0, 1.0);
    // Nothing was asked this frame, so the caller leaves its answer untouched.
    return std::nullopt;
}

// Right-aligned in three places so the columns line up: 0.456 prints " 46%", and 1.0 prints
// "100%".
std::string percent(double position) { return fmt::format("{:>3.0f}%", position * 100.0); }

// A 300 × 32 button in the strong font; highlighted while its sound is heard.
bool hear_button(std::string_view id, const Rect& rect, std::string_view label, bool heard) {
    const Sensed sensed = sense_area("compare hear", id, rect);
    // The heard sound's button keeps the highlight fill. Hovering brightens the fill by 22 and
    // holding it by 44.
    const Colour fill = heard ? HIGHLIGHT : palette::BUTTON_FILL;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(ImVec2(rect.left, rect.top), ImVec2(rect.right, rect.bottom),
                        sensed.held ? brighter(fill, 44) : sensed.hovered ? brighter(fill, 22) : fill, 4.0f);
    // The clip keeps a long preset name inside its button.
    list->PushClipRect(ImVec2(rect.left, rect.top), ImVec2(rect.right, rect.bottom), true);
    draw_text(list, label, Family::strong, 13.5f, Anchor::centre, {(rect.left + rect.right) / 2.0f, (rect.top + rect.bottom) / 2.0f},
              palette::TEXT);
    list->PopClipRect();
    return sensed.clicked;
}

void hearing_row(const Compare& compare, CompareFile file, CompareAnswer& answer) {
    const RowPlace place = next_row(HEAR_HEIGHT);
    const float x = place.row.left;
    const float top = place.row.top;
    const std::string yours = fmt::format("Hear yours: {}", compare.your_name);
    const std::string other = fmt::format("Hear {}", compare.other_name);
    // compare.hearing true means the other preset is heard, so the yours button is highlighted
    // when it is false.
    const bool yours_clicked = hear_button("yours", {x, top, x + HEAR_WIDTH, top + HEAR_HEIGHT}, yours, !compare.hearing);
    const float other_left = x + HEAR_WIDTH + 10.0f;
    const bool other_clicked =
        hear_button("other", {other_left, top, other_left + HEAR_WIDTH, top + HEAR_HEIGHT}, other, compare.hearing);
    // Only the sound not heard switches.
    if ((yours_clicked && compare.hearing) || (other_clicked && !compare.hearing))
        answer.action = act::CompareHear{};
    // The hint starts after the hear buttons, and moves past the Play file button when a file is
    // loaded.
    float hint_left = other_left + HEAR_WIDTH + 14.0f;
    std::string_view said = "Tab: switch \u00b7 Play the keys below or your keyboard";
    if (file.loaded) {
        const Rect play{hint_left, top, hint_left + FILE_WIDTH, top + HEAR_HEIGHT};
        // A single PlayStop action both starts and stops the file; only the label and colour
        // follow file.playing.
        if (button("compare play file", play, file.playing ? "\u25a0 Stop file" : "\u25b6 Play file",
                   file.playing ? STOP : KEEP, palette::TEXT))
            answer.action = act::PlayStop{};
        hint_left = play.right + 12.0f;
        said = "Tab: switch \u00b7 Space: play the file \u00b7 or play the keys below";
    }
    draw_text(ImGui::GetWindowDrawList(), said, Family::words, 12.5f, Anchor::left_centre, {hint_left, place.cy()},
              palette::DIM_TEXT);
}

void all_at_once_row(const Compare& compare, bool fine, std::int32_t wheel, CompareAnswer& answer) {
    const RowPlace place = next_row(ALL_HEIGHT);
    // The std::min keeps the unsigned subtraction from wrapping if more names are locked than
    // there are rows. For example, 5 rows with 2 locked gives 3.
    const std::size_t not_locked = compare.rows.size() - std::min(compare.locked.size(), compare.rows.size());
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float cy = place.cy();
    draw_text(list, fmt::format("All at once ({} not locked)", not_locked), Family::strong, 14.0f, Anchor::left_centre,
              {place.row.left, cy}, palette::TEXT);
    draw_text(list, "yours", Family::words, 13.0f, Anchor::right_centre, {place.track_left - 12.0f, cy}, YOURS);
    draw_text(list, compare.other_name, Family::words, 13.0f, Anchor::left_centre, {place.track_right + 12.0f, cy}, OTHER);
    draw_text(list, percent(compare.all), Family::mono, 13.0f, Anchor::right_centre, {place.row.right, cy}, palette::TEXT);
    // answer.all is set only when the track was dragged or wheeled. Its handle is drawn in the
    // text colour, not yellow.
    if (const auto moved = track("all at once", place, compare.all, palette::TEXT, fine, wheel)) answer.all = *moved;
}

// One differing slider: its lock, label, both ends' values, the track, and where it stands.
void slider_row(const Compare& compare, const Params& edited, std::string_view name, bool fine, std::int32_t wheel,
                CompareAnswer& answer) {
    const RowPlace place = next_row(ROW_HEIGHT);
    // The row's room is taken before this check, so the scroll length stays the full list. Only
    // drawing and sensing are skipped for rows out of view.
    if (!visible(place.row)) return;
    // The same index reaches SPECS, both presets' values and the edited values.
    const std::size_t index = *Params::index(name);
    const auto& spec = SPECS[index];
    const double yours = compare.yours.values[index];
    const double other = compare.other.values[index];
    const double current = edited.values[index];
    // The position is not stored; it is recomputed from the edited value each frame. For example,
    // yours 2, other 6 and edited 3 give 0.25.
    const double position = compare_position(current, yours, other);
    const bool locked = std::ranges::find(compare.locked, name) != compare.locked.end();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float cy = place.cy();
    const float left = place.row.left;

    // A 14-point square at the row's left edge, centred on the row's middle.
    const Rect lock{left, cy - LOCK_SIDE / 2.0f, left + LOCK_SIDE, cy + LOCK_SIDE / 2.0f};
    const Sensed lock_sensed = sense_area("compare lock", name, lock);
    const Colour lock_fill = locked ? LOCKED : palette::BUTTON_FILL;
    list->AddRectFilled(ImVec2(lock.left, lock.top), ImVec2(lock.right, lock.bottom),
                        lock_sensed.hovered ? brighter(lock_fill, 22) : lock_fill, 3.0f);
    if (lock_sensed.hovered) tip(LOCK_TIP);
    // Only the row's name is reported; apply_compare turns it into a CompareLock for that row.
    if (lock_sensed.clicked) answer.lock = name;

    const float yours_right = place.track_left - 12.0f;
    // The label is confined between the lock box and 70 points before yours' value. Locked rows
    // show it in yellow.
    words_in({left + 24.0f, place.row.top, yours_right - 70.0f, place.row.bottom}, knob_display::label(name),
             Family::words, 13.5f, locked ? LOCKED : palette::TEXT);
    draw_text(list, knob_display::fmt_knob(yours, spec), Family::words, 13.0f, Anchor::right_centre, {yours_right, cy}, YOURS);
    draw_text(list, knob_display::fmt_knob(other, spec), Family::words, 13.0f, Anchor::left_centre,
              {place.track_right + 12.0f, cy}, OTHER);
    // The current value with its position. It is dimmed while the row is exactly at yours (0%).
    draw_text(list, fmt::format("{}  {}", knob_display::fmt_knob(current, spec), percent(position)), Family::words, 13.0f,
              Anchor::right_centre, {place.row.right, cy}, position == 0.0 ? palette::DIM_TEXT : palette::TEXT);
    // answer.row holds a single pair, so if several rows answered in one frame only the last one's
    // request survives.
    if (const auto moved = track(name, place, position, locked ? LOCKED : palette::TEXT, fine, wheel))
        answer.row = std::make_pair(name, *moved);
}

void header(std::string_view title) {
    // A header takes 24 points, with its title placed 60% of the way down.
    const RowPlace place = next_row(HEADER_HEIGHT);
    draw_text(ImGui::GetWindowDrawList(), title, Family::strong, 13.0f, Anchor::left_centre,
              {place.row.left, place.row.top + HEADER_HEIGHT * 0.6f}, palette::TEXT);
}

// The knobs on no panel (the character seed among them): one side or the other.
void off_panels_row(const Compare& compare, const Params& edited, CompareAnswer& answer) {
    header("Not on the screen");
    const RowPlace place = next_row(ROW_HEIGHT + 4.0f);
    const float cy = place.cy();
    draw_text(ImGui::GetWindowDrawList(), "Character seed, and the settings not on the panels", Family::words, 13.5f,
              Anchor::left_centre, {place.row.left + 24.0f, cy}, palette::TEXT);
    // true when the off-panel settings already equal the other preset's; that side's button gets
    // the highlight.
    const bool others = off_panels_match(edited, compare.other);
    const std::string other_label = fmt::format("{}'s", compare.other_name);
    // The second button fits "<name>'s" plus 26 points of padding, but is never narrower than 80.
    const float width = std::max(text_width(other_label, Family::words, WIDGET_TEXT_PT) + 26.0f, 80.0f);
    const Rect yours{place.track_left, cy - 13.0f, place.track_left + 80.0f, cy + 13.0f};
    const Rect theirs{yours.right + 8.0f, yours.top, yours.right + 8.0f + width, yours.bottom};
    // off_panels false asks for yours and true for the other's. There is no position in between,
    // unlike the slider rows.
    if (button("compare off panels yours", yours, "Yours", others ? palette::BUTTON_FILL : HIGHLIGHT, palette::TEXT))
        answer.off_panels = false;
    if (button("compare off panels other", theirs, other_label, others ? HIGHLIGHT : palette::BUTTON_FILL, palette::TEXT))
        answer.off_panels = true;
    draw_text(ImGui::GetWindowDrawList(), "One or the other: a seed has no in-between.", Family::words, 12.5f,
              Anchor::left_centre, {theirs.right + 14.0f, cy}, palette::DIM_TEXT);
}

}  // namespace compare_box

std::string compare_title(const Compare& compare) {
    return fmt::format("Compare {} with {}", compare.your_name, compare.other_name);
}

std::string compare_count(const Compare& compare) {
    // The off-panel settings count as one more differing slider. So 4 rows with hidden set give "5
    // sliders differ".
    const std::size_t n = compare.rows.size() + (compare.hidden ? 1 : 0);
    if (n == 0) return "No slider differs: the two are the same piano.";
    // The plural endings follow n: 1 gives "1 slider differs", 3 gives "3 sliders differ".
    return fmt::format("{} slider{} differ{}. Each row goes from yours on the left to {}'s on the right: drag it, or "
                       "turn the wheel over it.",
                       n, n == 1 ? "" : "s", n == 1 ? "s" : "", compare.other_name);
}

double compare_position(double current, double yours, double other) {
    const double span = other - yours;
    // Equal ends report 0, so such a row reads as being at yours.
    if (std::abs(span) < compare_box::SAME) return 0.0;
    // For example, yours 2, other 6 and current 5 give t = 0.75. A falling span works the same
    // way: yours 6, other 2 and current 3 also give 0.75.
    const double t = (current - yours) / span;
    // + 0.0 turns the −0.0 of yours over a falling span into 0, printed "0%", never "-0%".
    return std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0) + 0.0;
}

void compare_body(const Compare& compare, const tarnvik_core::params::Params& edited, CompareFile file, bool fine, std::int32_t wheel,
                  CompareAnswer& answer) {
    content_width(compare_box::BOX_WIDTH);
    // A layered other preset is compared through its first layer only, and this says so above the
    // count.
    if (compare.layered) {
        text_line(fmt::format("{} has layers: compared with its first layer.", compare.other_name), Family::words, 13.0f,
                  palette::DIM_TEXT);
    }
    text_lines(compare_count(compare), Family::words, 13.5f, palette::TEXT, compare_box::BOX_WIDTH);
    space(6.0f);
    compare_box::hearing_row(compare, file, answer);
    space(8.0f);
    compare_box::all_at_once_row(compare, fine, wheel, answer);
    text_line("Tick a row's lock box to keep it where you set it by hand.", Family::words, 12.5f, palette::DIM_TEXT);
    space(4.0f);

    // Rows keep their place without the toolkit's item spacing: a row is exactly 26 points.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
    // A header is drawn whenever a row's panel title differs from the row before, so rows of one
    // panel must be adjacent or their header repeats.
    std::string_view panel;
    for (const auto& [title, name] : compare.rows) {
        if (title != panel) compare_box::header(title);
        panel = title;
        compare_box::slider_row(compare, edited, name, fine, wheel, answer);
    }
    // The off-panels section appears only when those settings differ, matching the extra one in
    // compare_count.
    if (compare.hidden) compare_box::off_panels_row(compare, edited, answer);
    // Pops the zero item spacing so the buttons below get the usual gap.
    ImGui::PopStyleVar();

    space(10.0f);
    // Closing changes nothing further; the sliders keep their moved values.
    if (box_button("Keep and close", compare_box::KEEP, compare_box::KEEP_TIP)) answer.action = act::CloseDialog{};
    if (box_button("Put all back", palette::BUTTON_FILL, compare_box::PUT_BACK_TIP)) answer.put_back = true;
    if (box_button("Save as new preset\u2026", palette::BUTTON_FILL)) answer.save_new = true;
    if (box_button("Compare with another\u2026", palette::BUTTON_FILL))
        answer.action = act::CompareWith{};
    box_hint("Esc: keep and close");
}

// Each request becomes its own action, run in a fixed order: row, all, lock, off-panels, put back,
// save, then the button's action. Because the button's action runs last, Keep and close applies
// after this frame's slider changes.
void apply_compare(App& app, const CompareAnswer& answer) {
    // The box's rows are the comparison's, all rows of the table.
    using tarnvik_core::params::Params;
    if (answer.row) {
        // A name that Params::row does not find runs nothing.
        if (const auto row = Params::row(answer.row->first))
            app.run_action(act::CompareSet{.row = *row, .position = answer.row->second});
    }
    if (answer.all) app.run_action(act::CompareAll{*answer.all});
    if (answer.lock) {
        if (const auto row = Params::row(*answer.lock)) app.run_action(act::CompareLock{*row});
    }
    if (answer.off_panels) app.run_action(act::CompareOffPanels{*answer.off_panels});
    if (answer.put_back) app.run_action(act::ComparePutBack{});
    if (answer.save_new) {
        // The comparison is ended before the save is asked for.
        app.run_action(act::EndCompare{});
        app.run_action(act::SavePreset{});
    }
    if (answer.action) app.run_action(*answer.action);
}

}  // namespace tarnvik::live::gui
