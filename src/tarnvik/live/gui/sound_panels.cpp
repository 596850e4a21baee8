// The screen's middle band: engine heading, top panels, Space row, bottom
// row and the level picture.
#include "tarnvik/live/gui/sound_panels.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>

#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/bottom_row.hpp"
#include "tarnvik/live/gui/level_picture.hpp"
#include "tarnvik/live/gui/setting_panels.hpp"
#include "tarnvik/live/gui/text.hpp"
#include "tarnvik/live/gui/widgets.hpp"
#include "tarnvik_core/selections.hpp"

namespace tarnvik::live::gui {
namespace {

constexpr float HOST_SHIFT = 54.0f;  // inside a host the file row is absent and the band moves up
// The top panels' height. `all_view` puts the Space row 374 pt below the panel tops, which leaves
// a 6 pt gap.
constexpr float PANEL_HEIGHT = 368.0f;
constexpr float BOTTOM_HEIGHT = 186.0f;

// The Space row's box and chooser; `sets`: with the panels and key the list sets.
void space_row(Gui& gui, const LiveView& view, float x0, float y, float chooser_right, bool sets) {
    // A 62 pt Space tag with its chooser starting 6 pt after it. The "sets …" text starts at x0 +
    // 252, which clears a chooser ending at x0 + 238.
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(ImVec2(x0, y), ImVec2(x0 + 62.0f, y + 20.0f), faded(palette::SKY_BLUE), 4.0f);
    draw_text(list, "Space", Family::strong, 13.0f, Anchor::centre, {x0 + 31.0f, y + 10.0f}, palette::BLACK);
    if (chooser("list", 0, {x0 + 68.0f, y, chooser_right, y + 20.0f}, view.panels.space))
        gui.app().run_action(act::ChooseSpace{0});
    if (!sets) return;
    // Joins the Space selection's panel names with ", "; the key shown is always "a".
    std::string panels;
    for (std::string_view p : tarnvik_core::selections::SPACE.panels) {
        if (!panels.empty()) panels += ", ";
        panels += p;
    }
    draw_text(list, fmt::format("sets {}  \u00b7  key {}", panels, "a"), Family::words, 12.0f, Anchor::left_centre,
              {x0 + 252.0f, y + 10.0f}, palette::DIM_TEXT);
}

void all_view(Gui& gui, const LiveView& view, const Rect& screen, float s) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float x0 = screen.left + 8.0f;
    const float y0 = screen.top + 246.0f - s;
    const EngineTop top = engine_top(view);

    // The heading box grows with its text, with a minimum width of 96. For example, a heading 110
    // pt wide gives 130.
    const float box_right = x0 + std::max(text_width(top.heading, Family::strong, 13.0f) + 20.0f, 96.0f);
    list->AddRectFilled(ImVec2(x0, y0), ImVec2(box_right, y0 + 20.0f), faded(palette::ORANGE), 4.0f);
    draw_text(list, top.heading, Family::strong, 13.0f, Anchor::centre, {(x0 + box_right) / 2.0f, y0 + 10.0f},
              palette::BLACK);
    draw_text(list, top.description, Family::words, 12.0f, Anchor::left_centre, {box_right + 10.0f, y0 + 10.0f},
              palette::DIM_TEXT);

    // Five columns: the width less 8 pt margins on each side and four 8 pt gaps, divided by 5.
    const float cw = (screen.width() - 16.0f - 32.0f) / 5.0f;
    for (std::size_t i = 0; i < top.panels.size(); ++i) {
        const float left = x0 + static_cast<float>(i) * (cw + 8.0f);
        const Rect rect{left, y0 + 24.0f, left + cw, y0 + 24.0f + PANEL_HEIGHT};
        panel(gui, view, rect, top.panels[i], palette::ORANGE, panel_names(top.panels[i]));
    }
    const float y2 = y0 + 24.0f + 374.0f;
    space_row(gui, view, x0, y2, x0 + 238.0f, true);
    bottom_row(gui, view, {x0, y2 + 24.0f, screen.right - 8.0f, y2 + 24.0f + BOTTOM_HEIGHT});
}

void other_views(Gui& gui, const LiveView& view, const Rect& screen, float s) {
    const float x0 = screen.left + 8.0f;
    const float y0 = screen.top + 246.0f - s;
    // In these views the Space row sits at the band's top. The level picture starts 28 pt lower
    // and ends 142 pt above the screen's bottom.
    space_row(gui, view, x0, y0, x0 + 258.0f, false);
    float free_bottom = screen.bottom - 142.0f;
    // In the mix view the bottom row takes bottom − 328 to bottom − 142 (`BOTTOM_HEIGHT`), and the
    // picture stops 22 pt above it.
    if (view.sliders == knob_display::SLIDERS_MIX) {
        bottom_row(gui, view, {x0, screen.bottom - 328.0f, screen.right - 8.0f, screen.bottom - 142.0f});
        free_bottom = screen.bottom - 350.0f;
    }
    const Rect free{x0, screen.top + 274.0f - s, screen.right - 8.0f, free_bottom};
    level_picture(gui, view, free);
}

}  // namespace

EngineTop engine_top(const LiveView& view) {
    const auto& top = knob_display::TOP_PANELS;
    // Any engine that is neither `TONEWHEEL` nor `PIPE` gets the synthesizer's heading and panels.
    if (view.panels.engine == knob_display::TONEWHEEL)
        return {"Tonewheel organ", "the drawbars of the two manuals and the pedals, the percussion, the vibrato and chorus",
                top.tonewheel};
    if (view.panels.engine == knob_display::PIPE)
        return {"Pipe organ", "the stops of the Great, the Swell and the Pedal, the couplers and the pipes' voicing",
                top.pipe};
    EngineTop synth{"Synthesizer",
                    "oscillators, voices, the ladder filter, the envelopes and LFO, the organ's drawbars or FM's operators",
                    top.synthesizer};
    // The view lists the FM panel's knobs exactly while the first oscillator plays FM.
    const bool fm = std::ranges::any_of(view.knobs, [](const KnobView& k) { return k.name == "fm_algorithm"; });
    // Replaces the fifth and last of the five panel names.
    if (fm) synth.panels.back() = "FM";
    return synth;
}

void sound_panels(Gui& gui, const LiveView& view, const Rect& screen) {
    const float s = view.output_mode == player::OutputMode::Host ? HOST_SHIFT : 0.0f;
    // Relies on `SLIDERS_ALL` ordering at or below any value that should show the full panels;
    // every smaller value goes to `other_views`.
    if (view.sliders >= knob_display::SLIDERS_ALL) {
        all_view(gui, view, screen, s);
    } else {
        other_views(gui, view, screen, s);
    }
}

// The sliders switch always takes R − 348 to R − 8. In a host the organ switch sits left of it on
// the same row, 16 pt apart; otherwise it sits on the row below.
void switches(Gui& gui, const LiveView& view, const Rect& screen) {
    const float R = screen.right;
    const float T = screen.top;
    sliders_switch(gui, view, {R - 348.0f, T + 88.0f, R - 8.0f, T + 112.0f});
    if (!view.panels.organ_switch) return;
    if (view.output_mode == player::OutputMode::Host) {
        organ_switch(gui, view, {R - 614.0f, T + 88.0f, R - 364.0f, T + 112.0f});
    } else {
        organ_switch(gui, view, {R - 348.0f, T + 114.0f, R - 8.0f, T + 136.0f});
    }
}

}  // namespace tarnvik::live::gui
