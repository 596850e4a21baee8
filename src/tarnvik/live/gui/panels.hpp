#pragma once
// The panel table of the instrument window: every panel's title and the code
// names of the sliders it shows, top to bottom. The window draws from it, the
// arrow keys walk it, and the tool's parameter listing names each parameter's
// panel from it.
#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace tarnvik::live {

struct Panel {
    std::string_view title;                  // unique; the key a panel is found by
    std::span<const std::string_view> names; // parameter code names, in slider order
};

// 24 panels in screen order; 177 of the 181 parameters stand in it (not
// reverb_character, space_level, dynamics and engine, which other controls set).
extern const std::array<Panel, 24> PANELS;

// The title of the first panel that lists `name` (compared exactly), or none.
std::optional<std::string_view> panel_of(std::string_view name);

namespace gui {

// The top row of the all-settings view: each engine's five panels, left to
// right. The synthesizer shows "FM" in place of its fifth, "Organ", while its
// first oscillator plays FM (osc1_wave rounds to 5).
struct TopPanels {
    std::array<std::string_view, 5> synthesizer;
    std::array<std::string_view, 5> pipe;
    std::array<std::string_view, 5> tonewheel;
};
extern const TopPanels TOP_PANELS;

}  // namespace gui

}  // namespace tarnvik::live
