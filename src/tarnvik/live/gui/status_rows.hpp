#pragma once
// The two rows under the top bar: load, voices, dropouts, late notes and
// volume (centre line T+50), the notices (T+70), the two output meters with
// their held peaks on the right of both rows, and the volume, mute and
// dynamic-range buttons. Drawn by `Gui::status_rows` (status_rows.cpp).
#include <string>
#include <vector>

#include "tarnvik/live/gui/palette.hpp"
#include "tarnvik/live/view.hpp"

namespace tarnvik::live::gui {

inline constexpr float METER_WIDTH = 440.0f;

// A linear level along the meter, −60 dB to 0 dB as 0 to 1; 0 at 0.000001 or
// below (and for a level that is not a number).
float meter_fraction(float level);
// The meter's coloured spans for a linear level, in points from its left:
// green to −12 dB, yellow to −3 dB, deep red above.
struct MeterSpan {
    float from = 0.0f;
    float to = 0.0f;
    Colour colour = 0;
    friend bool operator==(const MeterSpan&, const MeterSpan&) = default;
};
std::vector<MeterSpan> meter_spans(float level);
// The held peak's figure: "{:.1} dB", −99.9 at the floor.
std::string peak_text(float level);

// The notices that apply, in their order, each with its colour.
struct Notice {
    std::string text;
    Colour colour = 0;
    friend bool operator==(const Notice&, const Notice&) = default;
};
std::vector<Notice> notices(const LiveView& view);

// The dynamic range: "{:.0} dB" set, or the sound's own measured for the
// sound heard now, else "own".
std::string dynamic_range_text(const LiveView& view);

}  // namespace tarnvik::live::gui
