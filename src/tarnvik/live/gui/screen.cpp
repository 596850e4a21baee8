// The screen: the bands of the instrument window laid out from the panel's
// rectangle, and the top bar. Every click becomes one action; each group of
// controls runs at most one a frame, its later control's winning.
//
// Bands, from the top (s = 54 inside a host, where the file row is absent):
//   top bar T..T+34 · status rows T+40..T+80 · file row T+88..T+136 · action strip T+142..T+168
//   sound slots T+176−s..T+238−s · panels or level picture · hint strip B−136..B−106
//   status line B−106..B−88 · keyboard and pedal B−88..B−4
// The bands below the top bar are drawn by their own modules as they come.
#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "tarnvik/live/actions.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/gui.hpp"
#include "tarnvik/live/gui/sound_panels.hpp"
#include "tarnvik/live/gui/widgets.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live::gui {
namespace {

constexpr float BAR_HEIGHT = 34.0f;
constexpr float LABEL_PT = 12.0f;
constexpr float FIELD_HALF = 11.0f;  // fields are 22 high about the bar's centre line
constexpr float FIELD_GAP = 14.0f;   // from one field's widget to the next field's label
// The right-hand group (Delay, Output, Fine) keeps this much of the bar; inside a host only Fine.
constexpr float RIGHT_GROUP = 380.0f;
constexpr float HOST_RIGHT_GROUP = 52.0f;

// The action a group of controls collected this frame: a later click replaces an earlier one.
struct Group {
    std::optional<Action> action;
    void take(bool clicked, Action pressed) {
        if (clicked) action = std::move(pressed);
    }
};

// Draws a field's label at `x` and gives the rectangle of its widget, `width` wide after it.
Rect field(float x, float cy, std::string_view label, float width) {
    draw_text(ImGui::GetWindowDrawList(), label, Family::words, LABEL_PT, Anchor::left_centre, {x, cy},
              palette::DIM_TEXT);
    const float left = x + text_width(label, Family::words, LABEL_PT) + 6.0f;
    return Rect{left, cy - FIELD_HALF, left + width, cy + FIELD_HALF};
}

bool edited_slot_changed(const LiveView& view) {
    return std::ranges::any_of(view.slots, [](const SlotView& slot) { return slot.edited && slot.changed; });
}

// The top bar, left to right; gives the one action its clicks asked for.
std::optional<Action> top_bar(const LiveView& view, const Rect& panel, bool host, platform::TextureId icon) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float L = panel.left;
    const float R = panel.right;
    const float T = panel.top;
    const float cy = T + BAR_HEIGHT / 2.0f;
    Group bar;

    list->AddRectFilled(ImVec2(L, T), ImVec2(R, T + BAR_HEIGHT), faded(palette::BAR_FILL));
    if (icon != 0) {
        const float half = ICON_SIZE / 2.0f;
        list->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(icon)), ImVec2(L + 23.0f - half, cy - half),
                       ImVec2(L + 23.0f + half, cy + half), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), faded(palette::WHITE));
    }
    const std::string_view name = product::get().name;
    draw_text(list, name, Family::strong, 15.0f, Anchor::left_centre, {L + 41.0f, cy}, palette::TEXT);

    float x = L + 41.0f + text_width(name, Family::strong, 15.0f) + 22.0f;
    const float limit = R - 8.0f - (host ? HOST_RIGHT_GROUP : RIGHT_GROUP);

    const std::string preset = view.top.preset_name + (edited_slot_changed(view) ? " *" : "");
    const Rect preset_field = field(x, cy, "Preset", 170.0f);
    bar.take(chooser("Preset", preset_field, preset, palette::TEXT), act::ChoosePreset{});
    const float arrows = preset_field.right;
    bar.take(arrow_button("previous preset", {arrows + 4.0f, cy - 11.0f, arrows + 26.0f, cy + 11.0f}, -1,
                          view.top.has_previous, "Previous preset (Alt+Page Up)"),
             act::PreviousPreset{});
    bar.take(arrow_button("next preset", {arrows + 30.0f, cy - 11.0f, arrows + 52.0f, cy + 11.0f}, +1,
                          view.top.has_next, "Next preset (Alt+Page Down)"),
             act::NextPreset{});
    x = arrows + 66.0f;

    if (!host) {
        const Rect midi = field(x, cy, "MIDI in", 140.0f);
        bar.take(chooser("MIDI in", midi, view.top.midi_in.empty() ? "None" : view.top.midi_in, palette::TEXT),
                 act::ChooseMidiIn{});
        x = midi.right + FIELD_GAP;

        const bool listening = view.top.osc_port != 0;
        const Rect osc = field(x, cy, "OSC", 50.0f);
        bar.take(button("osc", osc, listening ? std::to_string(view.top.osc_port) : "Off", palette::BUTTON_FILL,
                        listening ? palette::TEXT : palette::YELLOW),
                 act::OscNow{});
        x = osc.right + FIELD_GAP;

        const float file_left = x + text_width("File", Family::words, LABEL_PT) + 6.0f;
        const float file_width = std::max(70.0f, std::min(200.0f, limit - file_left));
        const Rect file = field(x, cy, "File", file_width);
        bar.take(chooser("File", file, view.top.file.empty() ? "No file" : view.top.file, palette::TEXT),
                 act::OpenMidi{});
    }

    const Rect fine{R - 60.0f, cy - FIELD_HALF, R - 8.0f, cy + FIELD_HALF};
    bar.take(button("fine", fine, "Fine", view.fine ? palette::BLUE : palette::BUTTON_FILL,
                    view.fine ? palette::BLACK : palette::DIM_TEXT),
             act::Fine{});

    if (!host) {
        const Rect output{R - 170.0f, cy - FIELD_HALF, R - 74.0f, cy + FIELD_HALF};
        bar.take(chooser("output", output, player::output_mode_name(view.output_mode), palette::TEXT),
                 act::ChooseOutput{});
        draw_text(list, "Output", Family::words, LABEL_PT, Anchor::right_centre, {output.left - 6.0f, cy},
                  palette::DIM_TEXT);
        const float output_label = output.left - 6.0f - text_width("Output", Family::words, LABEL_PT);
        const Rect longer{output_label - 14.0f - 22.0f, cy - FIELD_HALF, output_label - 14.0f, cy + FIELD_HALF};
        bar.take(button("delay+", longer, "+", palette::BUTTON_FILL, palette::TEXT), act::DelayLonger{});
        draw_text(list, fmt::format("{:.0f} ms", view.top.delay_ms), Family::mono, 12.5f, Anchor::centre,
                  {longer.left - 30.0f, cy}, palette::TEXT);
        const Rect shorter{longer.left - 60.0f - 22.0f, cy - FIELD_HALF, longer.left - 60.0f, cy + FIELD_HALF};
        bar.take(button("delay-", shorter, "\u2212", palette::BUTTON_FILL, palette::TEXT), act::DelayShorter{});
        draw_text(list, "Delay", Family::words, LABEL_PT, Anchor::right_centre, {shorter.left - 6.0f, cy},
                  palette::DIM_TEXT);
    }
    return bar.action;
}

}  // namespace

void Gui::screen(const LiveView& view, const Rect& panel) {
    const bool host = view.output_mode == player::OutputMode::Host;
    if (const std::optional<Action> action = top_bar(view, panel, host, icon())) app_->run_action(*action);
    status_rows(view, panel);
    if (!host) file_row(view, panel);
    const float s = host ? 54.0f : 0.0f;  // inside a host there is no file row
    buttons(view, {panel.left + 8.0f, panel.top + 142.0f - s, panel.right - 8.0f, panel.top + 168.0f - s});
    slot_boxes(view, panel);
    switches(*this, view, panel);
    sound_panels(*this, view, panel);
    keyboard_strip(view, panel);
}

}  // namespace tarnvik::live::gui
