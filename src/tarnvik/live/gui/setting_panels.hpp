#pragma once
// The panels of sliders: one panel per group of the sound's knobs (the panel
// table, knob_display/panels.hpp), each a column of slider rows or, for "EQ",
// eight bars; and the two segmented switches, the sliders view and the organ.
// Everything is drawn from the live view each frame; edits go to the sound
// slots' knob operations, every other command becomes an action.
//
// The geometry is plain functions, so that what fits and where the pointer
// lands is checked without a window.
#include <cstddef>
#include <optional>
#include <string>
#include <span>
#include <string_view>

#include "tarnvik/live/gui/gui.hpp"
#include "tarnvik/live/gui/palette.hpp"

namespace tarnvik::live::gui {

// [section] geometry

// The code names of the panel titled exactly `title`, as the table holds
// them; empty for a title that is not in it.
std::span<const std::string_view> panel_names(std::string_view title);

// One slider row of a panel: row i spans 18 points from 24 + 18·i below the
// panel's top, and is drawn only while it ends inside the panel.
struct SliderRow {
    Rect row;           // x0 + 6 .. x1 − 6
    float track_left;   // x0 + 132
    float track_right;  // (x1 − 6) − 86: not longer than 0 in a panel 224 wide or less
    float centre;       // the row's vertical centre
    // A track of no length takes no drag and no wheel (a fraction of it would be NaN).
    bool takes_input() const { return track_right - track_left > 0.0f; }
    // The pointer's fraction of the track, limited to 0..1.
    double fraction_at(float x) const;
};
SliderRow slider_row(const Rect& panel, std::size_t i);

// The value column of a slider row: from 8 right of the track's end (clear of
// its knob) to x1 − 34, where the value text ends.
inline constexpr float VALUE_COLUMN_PT = 86.0f + 6.0f - 8.0f - 34.0f;
// The knob's value text as its row shows it, in the row's font (the chosen
// knob's strong 12.5, else monospace 12): whole when it fits the column,
// else cut with "…" (`cut` set), the whole text then on the hint line.
std::string value_shown(const KnobView& knob, bool& cut);
// How many of `count` rows fit the panel.
std::size_t rows_shown(const Rect& panel, std::size_t count);

// The EQ's plot: x0 + 34 .. x1 − 14, y0 + 28 .. y1 − 50, a column per band,
// +12 dB at the top and −12 dB at the bottom.
struct EqPlot {
    Rect plot;
    std::size_t bands = 0;
    // A plot without width or height takes no drag and no wheel.
    bool takes_input() const { return bands > 0 && plot.width() > 0.0f && plot.height() > 0.0f; }
    float column() const { return plot.width() / static_cast<float>(bands); }
    float mid() const { return (plot.top + plot.bottom) / 2.0f; }
    float half() const { return plot.height() / 2.0f; }
    // The band under x: the first left of the plot, the last right of it.
    std::size_t band_at(float x) const;
    // The level for a pointer at y, limited to ±12 dB.
    double db_at(float y) const;
    float y_of(double db) const;
};
EqPlot eq_plot(const Rect& panel, std::size_t bands);

// [section] drawing

// A panel: its frame, then the slider rows of `names` (or the EQ's bars for
// "EQ"), applying this frame's pointer and wheel to the knobs.
void panel(Gui& gui, const LiveView& view, const Rect& rect, std::string_view title, std::optional<Colour> accent,
           std::span<const std::string_view> names);
// The sliders-view switch, "Hidden", "Mix & touch", "All".
void sliders_switch(Gui& gui, const LiveView& view, const Rect& rect);
// The organ switch, "Tonewheel" and "Pipe".
void organ_switch(Gui& gui, const LiveView& view, const Rect& rect);

}  // namespace tarnvik::live::gui
