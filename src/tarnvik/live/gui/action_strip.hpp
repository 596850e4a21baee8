#pragma once
// The strip of action buttons under the file row: twelve in the window
// program, eight inside a host (the stand-alone player's four left out, the
// others keeping the ids of their table rows). Drawn by `Gui::buttons`
// (action_strip.cpp); the table is apart so that it can be checked.
#include <cstddef>
#include <string>
#include <vector>

#include "tarnvik/live/actions.hpp"
#include "tarnvik/live/gui/palette.hpp"
#include "tarnvik/live/view.hpp"

namespace tarnvik::live::gui {

inline constexpr float STRIP_GAP = 6.0f;

struct StripButton {
    unsigned index = 0;  // its row in the table: its id
    Action action{};
    std::string label;
    float width = 0.0f;  // 0: the label's width + 26; Record: + 22; Files: the measured width
    Colour fill = 0;
};

// "● Record"; "● ARMED: play"; "● REC {m}:{s:04.1} (stop)", by the record state.
std::string record_label(std::uint8_t record_state, double recorded_s);
// "Files: {level}, {ending}…".
std::string files_label(std::string_view level, std::string_view ending);
// The rows drawn, in order, with `files_width` for the Files button.
std::vector<StripButton> strip_buttons(const LiveView& view, float files_width);
// The widest Files label of the offered levels and endings, + 22.
float files_button_width();

}  // namespace tarnvik::live::gui
