// The panels of sliders and the two switches.
//
// Sections: [section] geometry · [section] slider rows · [section] EQ bars · [section] switches
#include "tarnvik/live/gui/setting_panels.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/knob_display/values.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/widgets.hpp"
#include "tarnvik/live/gui/text.hpp"

namespace tarnvik::live::gui {
namespace {

// Also the vertical offset the reverb Type row uses, because it takes its top from slider_row.
constexpr float ROW_TOP = 24.0f;  // the first row starts this far below the panel's top
constexpr float SLIDER_ROW_HEIGHT = 18.0f;
// The same threshold decides whether an EQ band counts as off 0 dB, which sets the Flat button's
// text colour.
constexpr double CHANGED_BY = 1e-9;  // a knob further than this from the preset counts as changed
// The plot's half-height stands for this many dB: db_at and y_of scale by it, so a pointer halfway
// between the centre line and the top reads +6 dB.
constexpr double EQ_RANGE_DB = 12.0;
constexpr float ROW_LABEL_PT = 12.5f;

// The knob of the view at `index`, or none.
struct Found {
    // A null knob means the name was not found; index is meaningful only when knob is set.
    const KnobView* knob = nullptr;
    std::size_t index = 0;
};

// The view's knob named `name`. The panels list their knobs in table order,
// as the view does, so the search starts where the last one ended.
Found find_knob(const LiveView& view, std::string_view name, std::size_t& from) {
    // The search wraps around from `from`. With knobs a, b, c, d, from = 2 and name "a", it checks
    // c, d, then a, and sets from to 1. When the name is missing, `from` is left as it was. An
    // empty view skips the loop, so the modulo never divides by zero.
    const std::size_t n = view.knobs.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t at = (from + k) % n;
        if (view.knobs[at].name == name) {
            from = at + 1;
            return {&view.knobs[at], at};
        }
    }
    return {};
}

// Compares the knob's current value with its loaded one, the value the preset set.
bool changed(const KnobView& knob) { return std::abs(knob.value - knob.loaded) > CHANGED_BY; }

ImVec2 vec(float x, float y) { return ImVec2(x, y); }

}  // namespace

// [section] geometry

std::span<const std::string_view> panel_names(std::string_view title) {
    // Linear scan of the panel table; the first panel with an exactly equal title wins.
    for (const knob_display::Panel& p : knob_display::PANELS)
        if (p.title == title) return p.names;
    return {};
}

// Example: a track from 132 to 300 and x = 216 give 84 / 168 = 0.5. A pointer left of the track
// gives 0. A track of no length would divide by zero, which is why callers check takes_input
// first.
double SliderRow::fraction_at(float x) const {
    return std::clamp(static_cast<double>(x - track_left) / static_cast<double>(track_right - track_left), 0.0, 1.0);
}

SliderRow slider_row(const Rect& panel, std::size_t i) {
    // Example: a panel from x 0 to 400 with top 100 puts row 2 at y 160..178, the track at
    // 132..308 and the centre at 169.
    const float y = panel.top + ROW_TOP + SLIDER_ROW_HEIGHT * static_cast<float>(i);
    const Rect row{panel.left + 6.0f, y, panel.right - 6.0f, y + SLIDER_ROW_HEIGHT};
    return SliderRow{row, panel.left + 132.0f, row.right - 86.0f, y + SLIDER_ROW_HEIGHT / 2.0f};
}

// Both fonts are fitted to VALUE_COLUMN_PT, which works out to 50 points.
std::string value_shown(const KnobView& knob, bool& cut) {
    return fitted(knob.text, knob.chosen ? Family::strong : Family::mono, knob.chosen ? 12.5f : 12.0f, VALUE_COLUMN_PT,
                  cut);
}

std::size_t rows_shown(const Rect& panel, std::size_t count) {
    std::size_t shown = 0;
    while (shown < count && slider_row(panel, shown).row.bottom <= panel.bottom) ++shown;
    return shown;
}

EqPlot eq_plot(const Rect& panel, std::size_t bands) {
    return EqPlot{{panel.left + 34.0f, panel.top + 28.0f, panel.right - 14.0f, panel.bottom - 50.0f}, bands};
}

std::size_t EqPlot::band_at(float x) const {
    // Example: a plot 200 wide with 8 bands has columns 25 wide. A pointer 60 right of the plot's
    // left gives floor(2.4) = 2. A pointer left of the plot gives a negative value, which is
    // clamped to band 0.
    const double at = std::floor(static_cast<double>(x - plot.left) / static_cast<double>(column()));
    return static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(bands - 1)));
}

double EqPlot::db_at(float y) const {
    // Screen y grows downward, so mid − y is positive above the centre line. With a half-height of
    // 50, y 25 above mid gives 0.5 · 12 = +6 dB, and a pointer above the plot is held at +12.
    return std::clamp(static_cast<double>(mid() - y) / static_cast<double>(half()), -1.0, 1.0) * EQ_RANGE_DB;
}

// The inverse of db_at: +12 dB maps to the plot's top (mid − half) and −12 dB to its bottom.
float EqPlot::y_of(double db) const { return mid() - static_cast<float>(db / EQ_RANGE_DB) * half(); }

namespace {

// A knob set to `value` (quantised to fine steps with `fine`), as the pointer
// sets it. The view names only rows of the table, so every name finds its row.
void set_knob(App& app, std::string_view name, double value, bool fine) {
    // A name the parameter table cannot find yields no action, so the edit is dropped without any
    // sign.
    if (const auto row = tarnvik_core::params::Params::row(name))
        app.run_action(act::SetKnob{.row = *row, .value = value, .fine = fine});
}

// [section] slider rows

void slider_rows(Gui& gui, const LiveView& view, const Rect& rect, std::span<const std::string_view> names) {
    App& app = gui.app();
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Shared by every row's lookup, so each find_knob starts just past the previous match.
    std::size_t from = 0;
    // Rows past those that fit are neither sensed nor drawn, so they cannot be edited here.
    const std::size_t shown = rows_shown(rect, names.size());
    for (std::size_t i = 0; i < shown; ++i) {
        const std::string_view name = names[i];
        const Found found = find_knob(view, name, from);
        if (found.knob == nullptr) continue;  // not shown in this view: nothing to edit
        const SliderRow r = slider_row(rect, i);
        // The track is widened by 6 on each side, so the knob circle at either end can still be
        // grabbed.
        const Rect track{r.track_left - 6.0f, r.row.top, r.track_right + 6.0f, r.row.bottom};

        // The track first: where the two overlap, the pointer is the track's.
        const Sensed on_track = sense_area("knob track", name, track);
        const Sensed on_row = sense_area("knob", name, r.row);
        // A wheel step counts only when the track has length, the area is enabled, the pointer is
        // over this row, and the wheel moved this frame.
        const bool wheel = r.takes_input() && area_enabled() && pointer_in(r.row) && gui.wheel != 0;
        // The wheel's NudgeKnob and AdjustKnob actions name no knob; this ChooseKnob runs before
        // them in the same frame.
        if (on_row.clicked || wheel || on_track.held) app.run_action(act::ChooseKnob{found.index});

        const std::optional<Point2> at = pointer();
        // A drag needs the track held, an active pointer, a known pointer position and a track
        // with length. The fraction goes through knob_at to become this knob's value.
        if (on_track.held && gui.pointer_active && at && r.takes_input())
            set_knob(app, name, knob_display::knob_at(name, r.fraction_at(at->x)), false);
        if (wheel) {
            // One action per wheel notch. A wheel of −3 sends three AdjustKnob{−0.02}, or, in the
            // fine view or with the modifier held, three NudgeKnob{−1}.
            const int n = std::abs(gui.wheel);
            const int s = gui.wheel > 0 ? 1 : -1;
            for (int k = 0; k < n; ++k) {
                if (view.fine || modifier_held()) {
                    app.run_action(act::NudgeKnob{static_cast<double>(s)});
                } else {
                    app.run_action(act::AdjustKnob{s * 0.02});
                }
            }
        }

        const KnobView& knob = *found.knob;
        // A moved knob gets the changed fill colour and a tick at the position it was loaded at.
        const bool moved = changed(knob);
        if (knob.chosen)
            list->AddRectFilled(vec(r.row.left, r.row.top), vec(r.row.right, r.row.bottom), faded(palette::CHOSEN_ROW), 3.0f);
        words_in({rect.left + 10.0f, r.row.top, rect.left + 124.0f, r.row.bottom}, knob.label,
                 knob.chosen ? Family::strong : Family::words, ROW_LABEL_PT, knob.chosen ? palette::YELLOW : palette::TEXT);

        // The length is clamped at 0, so on a track without length the fill and the knob sit at
        // track_left.
        const float length = std::max(r.track_right - r.track_left, 0.0f);
        const Colour fill = moved ? palette::CHANGED : palette::BLUE;
        const float x = r.track_left + static_cast<float>(knob.position) * length;
        list->AddLine(vec(r.track_left, r.centre), vec(r.track_right, r.centre), faded(palette::EDGE), 2.0f);
        list->AddRectFilled(vec(r.track_left, r.centre - 2.0f), vec(x, r.centre + 2.0f), faded(fill), 2.0f);
        if (moved) {
            // On a whole point: the toolkit centres a line on the pixel it starts in, so the tick is one pixel wide.
            const float was = std::floor(r.track_left + static_cast<float>(knob.loaded_position) * length);
            list->AddLine(vec(was, r.centre - 5.0f), vec(was, r.centre + 5.0f), faded(palette::DIM_TEXT), 1.0f);
        }
        // The knob shows white while the track is hovered or held; otherwise it shows a lighter
        // shade of the fill.
        const bool lit = on_track.hovered || on_track.held;
        list->AddCircleFilled(vec(x, r.centre), 4.5f, faded(lit ? palette::WHITE : brighter(fill, 40)));
        bool cut = false;
        // Right-aligned at rect.right − 34, the end of the value column that VALUE_COLUMN_PT
        // measures.
        draw_text(list, value_shown(knob, cut), knob.chosen ? Family::strong : Family::mono, knob.chosen ? 12.5f : 12.0f,
                  Anchor::right_centre, {rect.right - 34.0f, r.centre}, palette::TEXT);
    }
}

// Under the reverb's last slider, drawn whether or not it fits: the reverb type chooser.
void reverb_type_row(Gui& gui, const LiveView& view, const Rect& rect, std::size_t row_index) {
    // The Type row takes row index names.size(), the slot just after the last slider, whether or
    // not the sliders above it fit.
    const float top = slider_row(rect, row_index).row.top;
    draw_text(ImGui::GetWindowDrawList(), "Type", Family::words, ROW_LABEL_PT, Anchor::left_centre,
              {rect.left + 10.0f, top + 12.0f}, palette::DIM_TEXT);
    // The width is capped at 150 and shrinks with the panel. Example: a panel 250 wide gives 108.
    const float width = std::min(150.0f, rect.width() - 142.0f);
    const Rect field{rect.left + 130.0f, top + 3.0f, rect.left + 130.0f + width, top + 23.0f};
    // A view without a reverb type shows "custom".
    if (chooser("reverb type", field, view.panels.reverb_type.value_or("custom"), palette::TEXT))
        gui.app().run_action(act::ChooseReverbType{});
}

// [section] EQ bars

// The band's frequency as its information line says it: "63 Hz", "1 kHz".
std::string band_frequency(std::string_view name) {
    // Example: "eq_63" gives "63 Hz", and "eq_1k" gives "1 kHz". A name without '_' makes find
    // return npos, and npos + 1 wraps to 0, so the whole name is used.
    const std::string_view part = name.substr(name.find('_') + 1);
    if (part.ends_with('k')) return fmt::format("{} kHz", part.substr(0, part.size() - 1));
    return fmt::format("{} Hz", part);
}

void eq_bars(Gui& gui, const LiveView& view, const Rect& rect, std::span<const std::string_view> names) {
    App& app = gui.app();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const EqPlot eq = eq_plot(rect, names.size());
    const Sensed on_plot = sense_area("eq", "plot", eq.plot);
    const std::optional<Point2> at = pointer();

    // Every band's knob, in the order of `names`.
    std::vector<Found> bands(names.size());
    std::size_t from = 0;
    // The bands are looked up once per frame, in the order of names, with the same wrapping cursor
    // as the slider rows.
    for (std::size_t b = 0; b < names.size(); ++b) bands[b] = find_knob(view, names[b], from);

    // EqDragEnded is sent on every frame the plot is not held, not only on the frame the button is
    // released.
    if (!on_plot.held) app.run_action(act::EqDragEnded{});
    if (on_plot.held && gui.pointer_active && at && eq.takes_input()) {
        app.run_action(act::EqDragMoved{});
        // While dragging, the band under the pointer is chosen and set to the level at the
        // pointer's height. Sweeping across the plot therefore sets each band in turn.
        const std::size_t band = eq.band_at(at->x);
        if (bands[band].knob != nullptr) app.run_action(act::ChooseKnob{bands[band].index});
        set_knob(app, names[band], eq.db_at(at->y), false);
    }
    if (eq.takes_input() && gui.wheel != 0 && area_enabled() && pointer_in(eq.plot)) {
        const std::size_t band = eq.band_at(at->x);
        if (bands[band].knob != nullptr) {
            app.run_action(act::ChooseKnob{bands[band].index});
            const bool fine = view.fine || modifier_held();
            // Example: a wheel of +2 without fine raises the band's current value by 1.0 dB. The
            // fine flag is also passed on for quantising.
            const double step = fine ? 0.1 : 0.5;
            set_knob(app, names[band], bands[band].knob->value + gui.wheel * step, fine);
        }
    }

    // The grid, +12 to −12 dB.
    constexpr std::array<std::pair<double, Colour>, 5> GRID = {{{12.0, palette::EDGE},
                                                                 {6.0, palette::FAINT_LINE},
                                                                 {0.0, palette::DIM_TEXT},
                                                                 {-6.0, palette::FAINT_LINE},
                                                                 {-12.0, palette::EDGE}}};
    for (const auto& [db, colour] : GRID) {
        const float y = eq.y_of(db);
        list->AddLine(vec(eq.plot.left, y), vec(eq.plot.right, y), faded(colour), 1.0f);
        // The labels are whole numbers with a sign, so the centre line reads "+0".
        draw_text(list, fmt::format("{:+}", static_cast<int>(db)), Family::mono, 10.0f, Anchor::right_centre,
                  {eq.plot.left - 6.0f, y}, palette::DIM_TEXT);
    }

    // any_raised measures each band against 0 dB, not against its loaded value.
    bool any_raised = false;
    const KnobView* chosen = nullptr;
    std::string_view chosen_name;
    for (std::size_t b = 0; b < names.size(); ++b) {
        const KnobView* knob = bands[b].knob;
        if (knob == nullptr) continue;
        any_raised = any_raised || std::abs(knob->value) > CHANGED_BY;
        // If more than one band is marked chosen, the last one supplies the info line.
        if (knob->chosen) {
            chosen = knob;
            chosen_name = names[b];
        }
        const float left = eq.plot.left + eq.column() * static_cast<float>(b);
        const float right = left + eq.column();
        const float y = eq.y_of(knob->value);
        // Colour priority: chosen is yellow, then changed from the preset, then the plain bar
        // colour.
        const Colour colour = knob->chosen ? palette::YELLOW : changed(*knob) ? palette::CHANGED : palette::EQ_BAR;
        // The bar spans from the centre line to the value, inset 4 on each side. The ±1 keeps a
        // band at 0 dB visible as a thin line.
        list->AddRectFilled(vec(left + 4.0f, std::min(y, eq.mid()) - 1.0f), vec(right - 4.0f, std::max(y, eq.mid()) + 1.0f),
                            faded(colour), 2.0f);
        const std::string_view label = names[b].substr(names[b].find('_') + 1);
        draw_text(list, label, knob->chosen ? Family::strong : Family::words, 12.0f, Anchor::centre,
                  {(left + right) / 2.0f, eq.plot.bottom + 12.0f + 6.0f}, knob->chosen ? palette::YELLOW : palette::TEXT);
    }

    const Rect info{rect.left + 12.0f, rect.bottom - 26.0f, rect.right - 68.0f, rect.bottom - 6.0f};
    // Example: a chosen "eq_1k" band at 3.5 reads "1 kHz  +3.5 dB".
    if (chosen != nullptr) {
        words_in(info, fmt::format("{}  {:+.1f} dB", band_frequency(chosen_name), chosen->value), Family::words, 12.5f,
                 palette::TEXT);
    } else {
        words_in(info, "Drag the bars \u00b7 wheel: \u00bd dB", Family::words, 12.5f, palette::DIM_TEXT);
        if (ImGui::IsMouseHoveringRect(vec(info.left, info.top), vec(info.right, info.bottom)) && area_enabled())
            tip("Drag the bars to set them. The wheel moves the bar under the mouse half a dB; with Shift, 0.1 dB.");
    }
    const Rect flat{rect.right - 62.0f, rect.bottom - 26.0f, rect.right - 10.0f, rect.bottom - 6.0f};
    // Flat can be clicked in every state; only its text colour reflects whether any band is
    // raised.
    if (button("flat", flat, "Flat", palette::BUTTON_FILL, any_raised ? palette::TEXT : palette::DIM_TEXT))
        gui.app().run_action(act::FlatEq{});
}

}  // namespace

void panel(Gui& gui, const LiveView& view, const Rect& rect, std::string_view title, std::optional<Colour> accent,
           std::span<const std::string_view> names) {
    frame(rect, title, accent);
    // The EQ returns before the empty check and before the ID push. An "EQ" panel without names
    // draws only its frame.
    if (title == "EQ") {
        if (!names.empty()) eq_bars(gui, view, rect, names);
        return;
    }
    if (names.empty()) return;
    // Everything the slider rows sense is created under the panel's title in the ImGui ID stack,
    // keeping their ids apart per panel.
    ImGui::PushID(title.data(), title.data() + title.size());
    slider_rows(gui, view, rect, names);
    // Only the panel titled exactly "Reverb & output" gets the Type row.
    if (title == "Reverb & output") reverb_type_row(gui, view, rect, names.size());
    ImGui::PopID();
}

// [section] switches

namespace {

struct Segment {
    std::string_view label;
    std::string_view tip;
};

// Draws one segment; true when clicked.
bool segment(std::string_view word, unsigned index, const Rect& rect, const Segment& s, bool current) {
    const Sensed sensed = sense_area(word, index, rect);
    // Fill priority: the current segment, then a hovered one, then the plain button fill.
    const Colour fill = current ? palette::SELECTED_SEGMENT : sensed.hovered ? palette::HOVER_FIELD : palette::BUTTON_FILL;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(vec(rect.left, rect.top), vec(rect.right, rect.bottom), faded(fill), 4.0f);
    draw_text(list, s.label, current ? Family::strong : Family::words, 13.0f, Anchor::centre,
              {(rect.left + rect.right) / 2.0f, (rect.top + rect.bottom) / 2.0f - 1.0f},
              current ? palette::TEXT : palette::DIM_TEXT);
    if (sensed.hovered) tip(s.tip);
    return sensed.clicked;
}

// The switch's label at the rectangle's left; gives where its segments start.
float switch_label(const Rect& rect, std::string_view label) {
    draw_text(ImGui::GetWindowDrawList(), label, Family::words, ROW_LABEL_PT, Anchor::left_centre,
              {rect.left, (rect.top + rect.bottom) / 2.0f}, palette::DIM_TEXT);
    // The segments start 8 points right of the label's measured width.
    return rect.left + text_width(label, Family::words, ROW_LABEL_PT) + 8.0f;
}

// The segment at index i stands for sliders view i + 1.
constexpr std::array<Segment, 3> VIEWS = {{
    {"Hidden", "Hidden: the top bar, the slots, the lists and the keyboard, no settings panels (F2 steps through)"},
    {"Mix & touch",
     "Mix & touch: the bottom row too: mics, reverb and output, your keyboard's velocity curve, EQ, touch and pedals "
     "(F2 steps through)"},
    {"All", "All: every setting, with the Piano and Style rows (F2 steps through)"},
}};

constexpr std::array<Segment, 2> ORGANS = {{
    {"Tonewheel", "The tonewheel organ: drawbars, percussion, vibrato and the rotating speaker (F3 switches)"},
    {"Pipe", "The pipe organ: stops, couplers, the swell box and the wind (F3 switches)"},
}};

}  // namespace

void sliders_switch(Gui& gui, const LiveView& view, const Rect& rect) {
    float x = switch_label(rect, "Synth settings");
    std::array<float, VIEWS.size()> natural{};
    float total = 0.0f;
    for (std::size_t i = 0; i < VIEWS.size(); ++i) {
        natural[i] = text_width(VIEWS[i].label, Family::strong, 13.0f) + 18.0f;
        total += natural[i];
    }
    // The spare width is shared out in thirds, minus 2 for each gap. With segments starting at
    // 100, natural widths summing to 240 and a right edge of 400, the spare is 60 and the last
    // segment ends at 398. With no spare, the segments can run past the right edge.
    const float spare = std::max(rect.right - x - total, 0.0f);
    std::optional<std::uint8_t> asked;
    for (std::size_t i = 0; i < VIEWS.size(); ++i) {
        const float width = natural[i] + spare / 3.0f - 2.0f;
        const auto view_number = static_cast<std::uint8_t>(i + 1);
        const bool current = view.sliders == view_number;
        // A click on the current segment asks for nothing. The request is sent after the loop, so
        // at most one SetSliders runs per frame.
        if (segment("sliders", static_cast<unsigned>(i), {x, rect.top, x + width, rect.bottom}, VIEWS[i], current) &&
            !current)
            asked = view_number;
        x += width + 2.0f;
    }
    if (asked) gui.app().run_action(act::SetSliders{*asked});
}

void organ_switch(Gui& gui, const LiveView& view, const Rect& rect) {
    const float start = switch_label(rect, "Organ");
    // Each of the two segments takes half the room after the label, less a 2 gap, and never less
    // than 40. On a narrow rectangle they can therefore run past its right edge.
    const float width = std::max(40.0f, (rect.right - start) / 2.0f - 2.0f);
    std::optional<std::uint8_t> asked;
    for (std::size_t i = 0; i < ORGANS.size(); ++i) {
        const float left = start + static_cast<float>(i) * (width + 2.0f);
        const auto organ = static_cast<std::uint8_t>(i + 1);  // 1 the tonewheel organ, 2 the pipe organ
        // The engine number from the view is compared with i + 1.
        const bool current = view.panels.engine == organ;
        if (segment("organ", static_cast<unsigned>(i), {left, rect.top, left + width, rect.bottom}, ORGANS[i], current) &&
            !current)
            asked = organ;
    }
    if (asked) gui.app().run_action(act::SetEngine{*asked});
}

}  // namespace tarnvik::live::gui
