#pragma once
// The screen's middle band, below the sound slots, by the sliders view: in
// "All" the engine's heading, its five top panels, the Space row and the
// bottom row; in "Hidden" and "Mix & touch" the Space row and the level
// picture, with the bottom row at the foot in "Mix & touch".
#include <array>
#include <string_view>

#include "tarnvik/live/gui/gui.hpp"

namespace tarnvik::live::gui {

// The engine's heading, its one-line description and its five top panels.
struct EngineTop {
    std::string_view heading;
    std::string_view description;
    std::array<std::string_view, 5> panels;
};
// The edited sound's, as the view shows it (the synthesizer's fifth panel
// is "FM" while its first oscillator plays FM).
EngineTop engine_top(const LiveView& view);

// The band in the screen's rectangle.
void sound_panels(Gui& gui, const LiveView& view, const Rect& screen);
// The two switches in the file row's right end.
void switches(Gui& gui, const LiveView& view, const Rect& screen);

}  // namespace tarnvik::live::gui
