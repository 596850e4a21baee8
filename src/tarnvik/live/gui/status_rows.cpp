// The status rows and the output meters.
#include "tarnvik/live/gui/status_rows.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <imgui.h>

#include "tarnvik/live/actions.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/gui.hpp"
#include "tarnvik/live/gui/text.hpp"
#include "tarnvik/live/gui/widgets.hpp"
#include "tarnvik/live/takes.hpp"

namespace tarnvik::live::gui {
namespace {

constexpr float STATUS_LABEL_PT = 12.0f;
constexpr float STATUS_VALUE_PT = 12.5f;
// 20·log10(0.000001) = −120 dB. Levels at or below this count as silent, which keeps `db_of` away
// from log10(0).
constexpr float SILENCE = 0.000001f;
constexpr std::string_view DROPOUTS_TIP = "Click to set the dropouts back to 0.";

// Gives −infinity for 0 and NaN for a negative level, so callers test against `SILENCE` first.
float db_of(float level) { return 20.0f * std::log10(level); }

// A label and its value from `x`; gives the rectangle both take.
Rect status_item(ImDrawList* list, float x, float y, std::string_view label, const std::string& value, Colour colour) {
    draw_text(list, label, Family::words, STATUS_LABEL_PT, Anchor::left_centre, {x, y}, palette::DIM_TEXT);
    const float value_left = x + text_width(label, Family::words, STATUS_LABEL_PT) + 6.0f;
    draw_text(list, value, Family::mono, STATUS_VALUE_PT, Anchor::left_centre, {value_left, y}, colour);
    const float right = value_left + text_width(value, Family::mono, STATUS_VALUE_PT);
    return Rect{x, y - 8.0f, right, y + 8.0f};
}

// An area with a hover text; true when clicked.
bool tip_area(std::string_view id, const Rect& rect, const std::string& tip) {
    // The ID is hashed from the string within the current ID stack.
    const ImGuiID made = ImGui::GetID(id.data(), id.data() + id.size());
    const Sensed sensed = sense_id(made, rect);
    if (sensed.hovered) ImGui::SetTooltip("%s", tip.c_str());
    return sensed.clicked;
}

// The label sits 76 pt left of the bar, and the peak figure is right-aligned 8 pt left of it.
// Ticks every 88 pt divide the 440 pt bar into fifths, one per 12 dB.
void meter(ImDrawList* list, float x0, float y, std::string_view label, float level, float hold) {
    draw_text(list, label, Family::words, STATUS_LABEL_PT, Anchor::left_centre, {x0 - 76.0f, y}, palette::DIM_TEXT);
    draw_text(list, peak_text(hold), Family::mono, STATUS_LABEL_PT, Anchor::right_centre, {x0 - 8.0f, y},
              palette::TEXT);
    list->AddRectFilled(ImVec2(x0, y - 5.0f), ImVec2(x0 + METER_WIDTH, y + 5.0f), faded(palette::BAR_FILL), 2.0f);
    for (const MeterSpan& span : meter_spans(level))
        list->AddRectFilled(ImVec2(x0 + span.from, y - 5.0f), ImVec2(x0 + span.to, y + 5.0f), faded(span.colour));
    for (const float tick : {88.0f, 176.0f, 264.0f, 352.0f})
        list->AddRectFilled(ImVec2(x0 + tick, y - 5.0f), ImVec2(x0 + tick + 1.0f, y + 5.0f), faded(palette::METER_TICK));
    if (hold > SILENCE) {
        // The 2 pt hold marker is placed along `METER_WIDTH` − 1, so at 0 dB it spans 438 to 440
        // and stays inside the bar. For example, a hold of 0.1 is −20 dB, which places it at about
        // 292.7.
        const float at = x0 + std::clamp((db_of(hold) + 60.0f) / 60.0f, 0.0f, 1.0f) * (METER_WIDTH - 1.0f);
        list->AddRectFilled(ImVec2(at - 1.0f, y - 5.0f), ImVec2(at + 1.0f, y + 5.0f), faded(palette::TEXT));
    }
}

}  // namespace

float meter_fraction(float level) {
    // The negated test also sends NaN to 0. Example: 0.5 is about −6.02 dB, giving about 0.90.
    if (!(level > SILENCE)) return 0.0f;
    return std::clamp((db_of(level) + 60.0f) / 60.0f, 0.0f, 1.0f);
}

// Each span starts where the previous one ends, at 0.8 (−12 dB) and 0.95 (−3 dB) of the width. For
// example, v = 0.9 gives green 0 to 352 and yellow 352 to 396.
std::vector<MeterSpan> meter_spans(float level) {
    const float v = meter_fraction(level);
    std::vector<MeterSpan> spans;
    if (v > 0.0f) spans.push_back({0.0f, std::min(v, 0.8f) * METER_WIDTH, palette::GREEN});
    if (v > 0.8f) spans.push_back({0.8f * METER_WIDTH, std::min(v, 0.95f) * METER_WIDTH, palette::YELLOW});
    if (v > 0.95f) spans.push_back({0.95f * METER_WIDTH, v * METER_WIDTH, palette::DEEP_RED});
    return spans;
}

std::string peak_text(float level) {
    // Silence and anything under −99.9 dB read as "-99.9 dB". A level above 1 shows a positive
    // figure, such as 2.0 giving "6.0 dB".
    const float db = level > SILENCE ? std::max(db_of(level), -99.9f) : -99.9f;
    return fmt::format("{:.1f} dB", db);
}

std::vector<Notice> notices(const LiveView& view) {
    std::vector<Notice> out;
    if (view.meters.limiter_db >= 0.1f)
        out.push_back({fmt::format("limiting {:.1f} dB", view.meters.limiter_db), palette::YELLOW});
    if (view.stats.ringing > 0) out.push_back({"the sound before ringing out", palette::DIM_TEXT});
    if (view.stats.building) out.push_back({"updating the sound\u2026", palette::YELLOW});
    if (view.stats.render_percent)
        out.push_back({fmt::format("rendering to audio {:.0f}%", *view.stats.render_percent), palette::YELLOW});
    if (view.take.record_state == 1) out.push_back({"\u25cf record armed: waiting for the first note", palette::RED});
    if (view.take.record_state == 2)
        out.push_back({"\u25cf RECORDING " + mmss(view.stats.recorded_s), palette::RED});
    return out;
}

std::string dynamic_range_text(const LiveView& view) {
    // A set range above 0 comes first, then the measured own range if present, then the word
    // "own".
    if (view.dynamics_db > 0.0) return fmt::format("{:.0f} dB", view.dynamics_db);
    if (view.own_range_db) return fmt::format("{:.0f} dB", *view.own_range_db);
    return "own";
}

void Gui::status_rows(const LiveView& view, const Rect& screen) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float L = screen.left;
    const float T = screen.top;
    const float y = T + 50.0f;
    const StatsView& stats = view.stats;

    float x = L + 12.0f;
    status_item(list, x, y, "load", fmt::format("{:.1f}% of one core", stats.load_percent), palette::TEXT);
    x += 196.0f;
    status_item(list, x, y, "voices", std::to_string(stats.voices), palette::TEXT);
    x += 96.0f;
    // The shown count is the dropouts since the last reset. If `dropouts_seen` exceeds the total,
    // it shows 0 instead of wrapping the unsigned difference.
    const std::uint64_t dropouts = stats.dropouts > stats.dropouts_seen ? stats.dropouts - stats.dropouts_seen : 0;
    const Rect dropped = status_item(list, x, y, "dropouts", std::to_string(dropouts),
                                     dropouts > 0 ? palette::RED : palette::TEXT);
    // The figure's click: the count starts again from here.
    if (tip_area("dropouts", {dropped.left - 3.0f, dropped.top - 3.0f, dropped.right + 3.0f, dropped.bottom + 3.0f},
                 std::string(DROPOUTS_TIP)))
        app_->run_action(act::DropoutsSeen{stats.dropouts});
    // Items step by fixed amounts rather than measured widths.
    x += 116.0f;
    status_item(list, x, y, "late notes", std::to_string(stats.late_notes), palette::TEXT);
    x += 126.0f;
    status_item(list, x, y, "volume", fmt::format("{:+.0f} dB", view.volume_db), palette::TEXT);

    // Notices run left to right on the second row, 18 pt apart.
    float nx = L + 12.0f;
    for (const Notice& notice : notices(view)) {
        draw_text(list, notice.text, Family::words, STATUS_VALUE_PT, Anchor::left_centre, {nx, T + 70.0f},
                  notice.colour);
        nx += text_width(notice.text, Family::words, STATUS_VALUE_PT) + 18.0f;
    }

    // The meter bars start 506 pt from the right edge and so end 66 pt from it. The two meters
    // share the two status rows' centre lines.
    const float x0 = screen.right - 506.0f;
    meter(list, x0, T + 50.0f, "L", view.meters.level[0], view.meters.hold[0]);
    meter(list, x0, T + 70.0f, "R", view.meters.level[1], view.meters.hold[1]);

    // Volume, mute and the dynamic range: one group, its last click wins.
    std::optional<Action> pressed;
    const auto take = [&](bool clicked, Action action) {
        if (clicked) pressed = std::move(action);
    };
    // The volume group starts at a fixed 656 pt from the left.
    const float X = L + 656.0f;
    const float top = T + 40.0f;
    const float bottom = T + 60.0f;
    take(button("vol-", {X, top, X + 26.0f, bottom}, "\u2212", palette::BUTTON_FILL, palette::TEXT),
         act::VolumeDown{});
    take(button("vol+", {X + 32.0f, top, X + 58.0f, bottom}, "+", palette::BUTTON_FILL, palette::TEXT),
         act::VolumeUp{});
    take(button("mute", {X + 64.0f, top, X + 128.0f, bottom}, view.muted ? "MUTED" : "Mute",
                view.muted ? palette::DEEP_RED : palette::BUTTON_FILL, view.muted ? palette::WHITE : palette::TEXT),
         act::Mute{});

    const float label_left = X + 146.0f;
    const Rect range = status_item(list, label_left, y, "dynamic range", dynamic_range_text(view), palette::TEXT);
    const std::string tip = fmt::format(
        "Dynamic range: how far the softest notes lie under the loudest, for the whole piano, as a loudness meter "
        "reads it. Only each note's level moves; its tone stays. Now: {}.",
        view.dynamics);
    tip_area("dynamic range", {range.left - 3.0f, range.top - 3.0f, range.right + 3.0f, range.bottom + 3.0f}, tip);
    // The dynamics buttons sit at least 132 pt right of the label's start, and further right when
    // the value's text reaches past that.
    const float dx = std::max(label_left + 132.0f, range.right + 8.0f);
    take(button("dyn-", {dx, top, dx + 26.0f, bottom}, "\u2212", palette::BUTTON_FILL, palette::TEXT),
         act::DynamicsDown{});
    take(button("dyn+", {dx + 32.0f, top, dx + 58.0f, bottom}, "+", palette::BUTTON_FILL, palette::TEXT),
         act::DynamicsUp{});
    // Runs only the last button clicked in this group. The dropouts reset runs separately, as soon
    // as its click is seen.
    if (pressed) app_->run_action(*pressed);
}

}  // namespace tarnvik::live::gui
