// The action strip: one row of buttons, each running one action.
#include "tarnvik/live/gui/action_strip.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/gui.hpp"
#include "tarnvik/live/gui/text.hpp"
#include "tarnvik/live/gui/widgets.hpp"
#include "tarnvik/live/takes.hpp"
#include "tarnvik_core/loudness_file.hpp"

namespace tarnvik::live::gui {
namespace {

// Padding added to a label's measured width for every row whose table width is 0, so "Undo" is as
// wide as its text plus 26.
constexpr float MEASURED_PAD = 26.0f;
// Padding for the Record button's label and for the widest Files label; it is smaller than
// MEASURED_PAD.
constexpr float RECORD_PAD = 22.0f;

}  // namespace

// State 1 is armed and state 2 is recording, which shows the elapsed time through mmss. Any other
// value, 0 included, gives the plain Record label.
std::string record_label(std::uint8_t record_state, double recorded_s) {
    switch (record_state) {
        case 1: return "\u25cf ARMED: play";
        case 2: return "\u25cf REC " + mmss(recorded_s) + " (stop)";
        default: return "\u25cf Record";
    }
}

std::string files_label(std::string_view level, std::string_view ending) {
    return fmt::format("Files: {}, {}\u2026", level, ending);
}

// Measures every label the Files button could show, for each entry of FILE_LEVELS and both
// endings, and keeps the widest. The button then keeps one width whatever is chosen, so the
// buttons to its right never shift.
float files_button_width() {
    float widest = 0.0f;
    for (const auto& choice : tarnvik_core::loudness::FILE_LEVELS) {
        for (const auto ending : {tarnvik_core::loudness::FileEnding::FadeOut, tarnvik_core::loudness::FileEnding::RingOut}) {
            const std::string label = files_label(choice.level.name(), tarnvik_core::loudness::name(ending));
            widest = std::max(widest, text_width(label, Family::words, WIDGET_TEXT_PT));
        }
    }
    return widest + RECORD_PAD;
}

std::vector<StripButton> strip_buttons(const LiveView& view, float files_width) {
    const std::uint8_t state = view.take.record_state;
    const std::string record = record_label(state, view.stats.recorded_s);
    // The fill follows the record state: 2 gives deep red, 1 gives stop red, and anything else the
    // normal button fill.
    const Colour record_fill = state == 2 ? palette::DEEP_RED : state == 1 ? palette::STOP_RED : palette::BUTTON_FILL;
    // Ids 0 to 11 are fixed here. A width of 0 is filled in below from the label. Record is
    // measured now from its current label, so it grows and shrinks with the elapsed time, and
    // Files takes the width passed in.
    const std::vector<StripButton> table = {
        {0, act::SavePreset{}, "Save preset\u2026", 0.0f, palette::BUTTON_FILL},
        {1, act::DeletePreset{}, "Delete preset", 0.0f, palette::BUTTON_FILL},
        {2, act::CompareWith{}, "Compare\u2026", 0.0f, palette::BUTTON_FILL},
        {3, act::OpenMidi{}, "Open MIDI\u2026", 0.0f, palette::BUTTON_FILL},
        {4, act::Record{}, record, text_width(record, Family::words, WIDGET_TEXT_PT) + RECORD_PAD, record_fill},
        {5, act::FileOptions{}, files_label(view.take.file_level, view.take.file_ending), files_width,
         palette::BUTTON_FILL},
        {6, act::AllNotesOff{}, "All notes off", 0.0f, palette::BUTTON_FILL},
        {7, act::Undo{}, "Undo", 0.0f, palette::BUTTON_FILL},
        {8, act::ResetSlider{}, "Reset slider", 0.0f, palette::BUTTON_FILL},
        {9, act::ResetAll{}, "Reset all", 0.0f, palette::BUTTON_FILL},
        {10, act::Help{}, "Help", 0.0f, palette::BUTTON_FILL},
        {11, act::Quit{}, "Quit", 0.0f, palette::BUTTON_FILL},
    };
    const bool host = view.output_mode == player::OutputMode::Host;
    std::vector<StripButton> shown;
    for (const StripButton& row : table) {
        // Inside a host the rows whose action belongs only to the window program are dropped. The
        // rows kept still carry their table index, so each button's id stays the same in both
        // modes.
        if (host && is_window_program_only(row.action)) continue;
        shown.push_back(row);
        if (shown.back().width == 0.0f)
            shown.back().width = text_width(row.label, Family::words, WIDGET_TEXT_PT) + MEASURED_PAD;
    }
    return shown;
}

void Gui::buttons(const LiveView& view, const Rect& rect) {
    // Zero means not yet measured, so the Files width is computed on the first frame only and then
    // kept on the Gui.
    if (files_width == 0.0f) files_width = files_button_width();
    // The press is only remembered inside the loop and run after it. That way every button is
    // drawn this frame before an action changes the state.
    std::optional<Action> pressed;
    float x = rect.left;
    for (const StripButton& row : strip_buttons(view, files_width)) {
        if (button("row", row.index, {x, rect.top, x + row.width, rect.bottom}, row.label, row.fill, palette::TEXT))
            pressed = row.action;
        // Each button starts STRIP_GAP (6) points after the previous one ends.
        x += row.width + STRIP_GAP;
    }
    if (pressed) app_->run_action(*pressed);
}

}  // namespace tarnvik::live::gui
