// The file row: the loaded file's buttons and its position bar.
#include "tarnvik/live/gui/file_row.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "tarnvik/live/actions.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/gui.hpp"
#include "tarnvik/live/gui/text.hpp"
#include "tarnvik/live/gui/widgets.hpp"
#include "tarnvik/live/takes.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::live::gui {
namespace {

using tarnvik_core::numbers::saturate;

// One column every 3 points, each drawn 2 points wide, leaving a 1-point gap between columns.
constexpr float COLUMN_STEP = 3.0f;
constexpr std::string_view NO_FILE_TEXT =
    "no file: File at the top (or the key o) chooses one; how much it plays shows here along its length, and a "
    "click sets where to play from";

// The minimum of 0.001 s keeps every later division by the length away from zero and negative
// values.
double file_length(double length_s) { return std::max(length_s, 0.001); }

}  // namespace

// Squeezes the activity samples into one column per 3 points. Each column takes the largest sample
// in its share, scaled so the loudest sample overall is 1.
std::vector<float> activity_columns(std::span<const float> activity, float usable) {
    // Returns no columns for a missing or NaN width, or for no samples.
    if (!(usable > 0.0f) || activity.empty()) return {};
    // For example, 30 usable points give 10 columns.
    const std::size_t columns = saturate<std::size_t>(std::floor(usable / COLUMN_STEP));
    const std::size_t n = activity.size();
    // The 1e-9 floor keeps the division finite when every sample is zero.
    const float most = std::max(*std::ranges::max_element(activity), 1e-9f);
    std::vector<float> out(columns, 0.0f);
    for (std::size_t i = 0; i < columns; ++i) {
        const std::size_t from = i * n / columns;
        // Each column reads at least one sample. With 4 samples and 10 columns, columns 0 and 1
        // both read sample 0, so samples repeat rather than leaving gaps.
        const std::size_t to = std::min(std::max((i + 1) * n / columns, from + 1), n);
        float largest = 0.0f;
        // largest starts at 0, so a column whose samples are all negative reads 0 and is not
        // drawn.
        for (std::size_t k = from; k < to; ++k) largest = std::max(largest, activity[k]);
        out[i] = largest / most;
    }
    return out;
}

// Maps a screen x on the bar to a time in seconds.
std::optional<double> origin_at(float x, float inner_left, float usable, double length_s) {
    // Returns nothing for a non-positive or NaN width, or a non-finite x or left edge.
    if (!(usable > 0.0f) || !std::isfinite(x) || !std::isfinite(inner_left)) return std::nullopt;
    const double len = file_length(length_s);
    // For example, inner_left 100, usable 400, x 300 and a 120 s file give 0.5 × 120 = 60 s. A
    // pointer left or right of the bar clamps to 0 or to the full length.
    return std::clamp(static_cast<double>((x - inner_left) / usable), 0.0, 1.0) * len;
}

void Gui::file_row(const LiveView& view, const Rect& screen) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float L = screen.left;
    const float R = screen.right;
    const float T = screen.top;
    const std::optional<FileView>& file = view.file;
    std::optional<Action> pressed;

    const Colour words = file ? palette::TEXT : palette::DIM_TEXT;
    const bool playing = file && file->playing;
    // With no file, the button is drawn in the no-file fill; otherwise it is red while playing and
    // green when stopped.
    if (button("play", {L + 8.0f, T + 88.0f, L + 100.0f, T + 112.0f}, playing ? "\u25a0  Stop" : "\u25b6  Play",
               !file ? palette::NO_FILE_FILL : playing ? palette::STOP_RED : palette::PLAY_GREEN, words))
        pressed = act::PlayStop{};
    // While a render runs, the same button shows its percentage and stops it; it sends RenderFile
    // either way.
    const std::string render = view.stats.render_percent
                                   ? fmt::format("Rendering {:.0f}% (stop)", *view.stats.render_percent)
                                   : std::string("Render to audio");
    if (button("render", {L + 106.0f, T + 88.0f, L + 276.0f, T + 112.0f}, render, palette::BUTTON_FILL, words))
        pressed = act::RenderFile{};
    // While a video is made the button shows how far it is (and still shows the box).
    const std::string video = view.video.making_percent
                                  ? fmt::format("Making video {}%\u2026", *view.video.making_percent)
                                  : std::string("Make video\u2026");
    if (button("video", {L + 282.0f, T + 88.0f, L + 452.0f, T + 112.0f}, video, palette::BUTTON_FILL, words))
        pressed = act::MakeVideo{};

    // The bar's right edge is 364 points in from the window's right, so on a narrow window its
    // width can be zero or negative.
    const Rect bar{L + 464.0f, T + 88.0f, R - 364.0f, T + 134.0f};
    if (bar.width() > 0.0f)
        list->AddRectFilled(ImVec2(bar.left, bar.top), ImVec2(bar.right, bar.bottom), faded(palette::BAR_FILL), 4.0f);
    // The bar is inset by 4 points on each side; columns and lines are drawn inside that inset.
    const float usable = bar.width() - 8.0f;
    const float inner = bar.left + 4.0f;
    if (!file) {
        // std::max keeps the clip rectangle from being inverted when the bar has no width.
        list->PushClipRect(ImVec2(bar.left, bar.top), ImVec2(std::max(bar.left, bar.right), bar.bottom), true);
        draw_text(list, NO_FILE_TEXT, Family::words, 12.0f, Anchor::centre,
                  {(bar.left + bar.right) / 2.0f, (bar.top + bar.bottom) / 2.0f}, palette::DIM_TEXT);
        list->PopClipRect();
    } else if (usable > 0.0f) {
        const double len = file_length(file->length_s);
        const std::vector<float> columns = activity_columns(file->activity, usable);
        const float depth = bar.height() - 8.0f;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (!(columns[i] > 0.0f)) continue;
            // The square root lifts quiet passages: 0.25 fills half the depth. Any drawn column is
            // at least 2 points high.
            const float h = std::max(std::sqrt(columns[i]) * depth, 2.0f);
            const float x = inner + COLUMN_STEP * static_cast<float>(i);
            list->AddRectFilled(ImVec2(x, bar.bottom - 4.0f - h), ImVec2(x + 2.0f, bar.bottom - 4.0f),
                                faded(palette::BLUE));
        }
        // Draws a 2-point line at a time's share of the length; times beyond the file are clamped
        // to its ends.
        const auto line = [&](double seconds, Colour colour) {
            const float x = inner + static_cast<float>(std::clamp(seconds / len, 0.0, 1.0)) * usable;
            list->AddRectFilled(ImVec2(x, bar.top), ImVec2(x + 2.0f, bar.bottom), faded(colour));
        };
        if (file->origin_s) line(*file->origin_s, palette::YELLOW);
        // The playing position is drawn after the start point, so it lies on top where they meet.
        line(file->position_s, palette::WHITE);

        // Held down on the bar: the start point follows the pointer, through the file side's clamp.
        const ImGuiID id = ImGui::GetID("position bar");
        // While the bar is held, SetStart is run at once on every frame rather than being saved
        // for the end, so the start point follows the drag.
        if (sense_id(id, bar).held && pointer_active) {
            if (const std::optional<double> at = origin_at(ImGui::GetIO().MousePos.x, inner, usable, file->length_s))
                app_->run_action(act::SetStart{*at});
        }
    }
    if (file) {
        // The length shown also goes through file_length, so it never shows less than 0.001 s.
        const std::string times = mmss(file->position_s) + " / " + mmss(file_length(file->length_s));
        draw_text(list, times, Family::mono, 12.5f, Anchor::left_centre, {L + 10.0f, T + 124.0f}, palette::TEXT);
        // The start-point text begins 12 points after the measured width of the times.
        const float after = L + 10.0f + text_width(times, Family::mono, 12.5f) + 12.0f;
        draw_text(list, file->origin_s ? "start point " + mmss(*file->origin_s) : std::string("no start point"),
                  Family::words, 12.0f, Anchor::left_centre, {after, T + 124.0f}, palette::DIM_TEXT);
    }
    // The buttons' action runs only after the whole row is drawn.
    if (pressed) app_->run_action(*pressed);
}

}  // namespace tarnvik::live::gui
