// The bottom row and its velocity-curve editor.
//
// Sections: [section] plot and handles · [section] editor · [section] the row
#include "tarnvik/live/gui/bottom_row.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/widgets.hpp"
#include "tarnvik/live/gui/setting_panels.hpp"

namespace tarnvik::live::gui {

using touch::Shape;
using touch::Touch;

namespace {

ImVec2 im(Point2 p) { return ImVec2(p.x, p.y); }
ImVec2 im(float x, float y) { return ImVec2(x, y); }

// Rounds first, then clamps to 1..127 before narrowing, so 0.4 gives 1 and 200.0 gives 127.
std::uint8_t velocity(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 1.0, 127.0)); }

}  // namespace

// [section] plot and handles

EnginePanels engine_panels(std::uint8_t engine) {
    // Only the tonewheel and pipe engines have panel names of their own. Every other engine value
    // gets "Playing" and "Chorus & echo".
    if (engine == knob_display::TONEWHEEL) return {"Tone", "Speaker"};
    if (engine == knob_display::PIPE) return {"Wind", "Swell box"};
    return {"Playing", "Chorus & echo"};
}

// The side is the smaller of height minus 34 and 0.45 of the width. A 200×186 column gives
// min(152, 90) = 90. A column under 34 high gives a side of 0 or less, which the editor neither
// draws nor lets drag.
CurvePlot curve_plot(const Rect& column) {
    return CurvePlot{column.left + 10.0f, column.top + 26.0f,
                     std::min(column.height() - 34.0f, 0.45f * column.width())};
}

// Maps velocity 1..127 linearly across the side: 1 sits at the left or bottom edge and 127 at the
// right or top. With a side of 90, an input of 64 lands 45 points right of left.
Point2 CurvePlot::at(double in, double out) const {
    return {left + static_cast<float>((in - 1.0) / 126.0) * side, bottom() - static_cast<float>((out - 1.0) / 126.0) * side};
}

// Inverts at() for height. With a side of 90, a y that is 45 above bottom gives 0.5×126+1 = 64.
// Heights beyond the plot are clamped to 1 or 127 by velocity().
std::uint8_t CurvePlot::velocity_at(float y) const {
    return velocity(static_cast<double>(bottom() - y) / static_cast<double>(side) * 126.0 + 1.0);
}

void drag_softest(Touch& curve, std::uint8_t a) { curve.softest = std::min(curve.loudest, a); }

// Dragging the loudest handle also puts the last knot at the top, 1.0.
void drag_loudest(Touch& curve, std::uint8_t a) {
    curve.loudest = std::max(curve.softest, a);
    curve.points[7] = 1.0;
}

// A non-Custom curve first copies its drawn points, so the knots not being dragged stay where they
// were shown.
void drag_knot(Touch& curve, std::size_t knot, std::uint8_t a) {
    if (curve.shape != Shape::Custom) {
        curve.points = curve.as_drawn();
        curve.shape = Shape::Custom;
    }
    const double lo = std::min(curve.softest, curve.loudest);
    const double hi = std::max(curve.softest, curve.loudest);
    // A knot is stored as a fraction between softest and loudest: with softest 20, loudest 120 and
    // a = 70, the knot becomes 0.5. An equal pair gives 1.0 rather than dividing by zero.
    curve.points[knot] = lo >= hi ? 1.0 : std::clamp((a - lo) / (hi - lo), 0.0, 1.0);
}

// A default Touch that differs only in the all-notes flag. It serves both as the Reset target and
// as the test for whether Reset is offered.
Touch default_curve(bool all_notes) {
    Touch curve;
    curve.all = all_notes;
    return curve;
}

namespace {

// [section] editor

constexpr std::string_view KNOT_TIP = "Drag up or down to draw your own curve (Custom).";
constexpr std::string_view ALL_NOTES_TIP =
    "All notes: the curve shapes every note, not only this keyboard's: the screen's keys, files as they play and as "
    "Render to audio and Make video write them, and Scribbane's notes. Off: this keyboard's only.";

enum class Handle : std::uint8_t { softest, knot, loudest };

std::string_view shape_name(Shape shape) {
    for (const touch::ShapeName& s : touch::SHAPES)
        if (s.shape == shape) return s.name;
    // A shape missing from SHAPES shows an empty name.
    return "";
}

// The handles on the plot, dragged up or down; gives whether the copy changed.
bool handles(const CurvePlot& plot, Touch& copy) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const Touch shown = copy;  // every handle is placed by the curve as the frame began
    bool changed = false;
    // Nine handles are spaced 126/8 apart in input velocity: handle 4 sits at input 64.
    for (unsigned i = 0; i <= 8; ++i) {
        const bool fixed = shown.shape == Shape::Fixed;
        // Handle 8 is always Loudest. Handle 0 is Softest unless the shape is Fixed, where it
        // becomes a knot. All the others are knots.
        const Handle kind = i == 8 ? Handle::loudest : (i == 0 && !fixed) ? Handle::softest : Handle::knot;
        // For the Fixed shape, handle 0 is placed at position 1, input 17, instead of at input 1.
        const unsigned place = (i == 0 && fixed) ? 1 : i;
        const auto in = velocity(static_cast<double>(place) / 8.0 * 126.0 + 1.0);
        const Point2 c = plot.at(in, shown.out(in));
        // The Fixed shape's first knot has an identifier of its own: once its
        // drag has made the curve Custom, handle 0 is the Softest handle, which
        // must not take the drag over.
        const unsigned id = (i == 0 && fixed) ? 9 : i;
        const Sensed s = sense_area("touch handle", id, {c.x - 8.0f, c.y - 8.0f, c.x + 8.0f, c.y + 8.0f});
        const std::optional<Point2> at = pointer();
        // A drag applies only while the handle is held, the pointer is known and the plot has a
        // size. Only the pointer's height matters.
        if (s.held && at && plot.takes_input()) {
            const std::uint8_t a = plot.velocity_at(at->y);
            if (kind == Handle::softest) drag_softest(copy, a);
            if (kind == Handle::loudest) drag_loudest(copy, a);
            // Handle 0 and handles 1 to 7 drive knots 0 to 6. Knot 7 is set only through
            // drag_loudest.
            if (kind == Handle::knot) drag_knot(copy, i == 0 ? 0 : i - 1, a);
            changed = true;
        }
        const bool lit = s.hovered || s.held;
        if (kind == Handle::knot) {
            list->AddCircleFilled(im(c), lit ? 4.5f : 3.0f, faded(lit ? palette::WHITE : palette::KNOT));
            if (s.hovered) tip(KNOT_TIP);
        } else {
            const float h = lit ? 5.625f : 4.5f;
            list->AddRectFilled(im(c.x - h, c.y - h), im(c.x + h, c.y + h), faded(lit ? palette::WHITE : palette::BLUE),
                                1.5f);
            if (s.hovered) {
                tip(kind == Handle::softest
                        ? fmt::format("Softest: {}. Drag up or down: the softest note your keyboard sends.", shown.softest)
                        : fmt::format("Loudest: {}. Drag up or down: the loudest note your keyboard sends.", shown.loudest));
            }
        }
    }
    return changed;
}

// Text on one line in `rect`, left-centre, with the whole text on hover when it does not fit.
void line_with_tip(const Rect& rect, std::string_view text, Colour colour) {
    words_in(rect, text, Family::words, 12.0f, colour);
    // The full text is offered as a tip only when it is measured wider than the rectangle and the
    // area takes input.
    if (text_width(text, Family::words, 12.0f) > rect.width() && area_enabled() &&
        ImGui::IsMouseHoveringRect(im(rect.left, rect.top), im(rect.right, rect.bottom)))
        tip(text);
}

// The "All notes" tick; true when clicked.
bool all_notes_tick(const Rect& area, bool on) {
    // When on, draws a filled box with a check mark; when off, an outline. The label starts 6
    // points past the 12-point box.
    const Sensed s = sense_area("touch", "all notes", area);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float cy = (area.top + area.bottom) / 2.0f;
    const float x = area.left + 1.0f;
    const Colour text = s.hovered ? palette::WHITE : palette::TEXT;
    if (on) {
        list->AddRectFilled(im(x, cy - 6.0f), im(x + 12.0f, cy + 6.0f), faded(palette::BLUE), 2.0f);
        list->AddLine(im(x + 2.5f, cy), im(x + 5.0f, cy + 3.0f), faded(palette::BLACK), 2.0f);
        list->AddLine(im(x + 5.0f, cy + 3.0f), im(x + 9.5f, cy - 3.5f), faded(palette::BLACK), 2.0f);
    } else {
        list->AddRect(im(x, cy - 6.0f), im(x + 12.0f, cy + 6.0f), faded(text), 0.0f, 0, 1.0f);
    }
    draw_text(list, "All notes", Family::words, 12.5f, Anchor::left_centre, {x + 12.0f + 6.0f, cy}, text);
    if (s.hovered) tip(ALL_NOTES_TIP);
    return s.clicked;
}

void velocity_curve(Gui& gui, const LiveView& view, const Rect& col) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    frame(col, "Velocity Curve");
    // Every edit in this frame goes to this copy. The copy reaches the MIDI side once, at the end,
    // and only if something changed.
    Touch copy = view.panels.touch;
    bool changed = false;

    // The keyboard whose curve this is, right-aligned after the title.
    const std::string keyboard =
        "Keyboard: " + (view.output_mode == player::OutputMode::Host ? std::string("the host's notes")
                        : view.panels.touch_input.empty()            ? std::string("none chosen")
                                                                     : view.panels.touch_input);
    const Rect keyboard_space{col.left + 124.0f, col.top + 4.0f, col.right - 8.0f, col.top + 20.0f};
    // The keyboard name is clipped to its space so a long name cannot run under the title. Because
    // it is right-aligned, it loses its left part first; the tip below then shows it whole.
    list->PushClipRect(im(keyboard_space.left, keyboard_space.top), im(keyboard_space.right, keyboard_space.bottom), true);
    draw_text(list, keyboard, Family::words, 12.0f, Anchor::right_centre, {col.right - 8.0f, col.top + 12.0f},
              palette::DIM_TEXT);
    list->PopClipRect();
    if (text_width(keyboard, Family::words, 12.0f) > keyboard_space.width() && area_enabled() &&
        ImGui::IsMouseHoveringRect(im(keyboard_space.left, keyboard_space.top),
                                   im(keyboard_space.right, keyboard_space.bottom)))
        tip(keyboard);

    // The plot: output = input along the diagonal, the curve in gold.
    const CurvePlot plot = curve_plot(col);
    if (plot.side > 0.0f) {
        list->AddRectFilled(im(plot.left, plot.top), im(plot.right(), plot.bottom()), faded(palette::PLOT_FILL), 2.0f);
        list->AddRect(im(plot.left, plot.top), im(plot.right(), plot.bottom()), faded(palette::EDGE), 2.0f, 0, 1.0f);
        list->AddLine(im(plot.left, plot.bottom()), im(plot.right(), plot.top), faded(palette::EDGE), 1.0f);
        // The curve is sampled at the 64 odd inputs 1, 3, … 127, the last at k = 63.
        std::array<ImVec2, 64> points;
        for (std::size_t k = 0; k < points.size(); ++k) {
            const auto in = static_cast<std::uint8_t>(1 + 2 * k);
            points[k] = im(plot.at(in, copy.out(in)));
        }
        list->AddPolyline(points.data(), static_cast<int>(points.size()), faded(palette::YELLOW), 0, 2.0f);
    }
    // handles() is written first so the || never skips it. It runs even for a plot of no size,
    // where takes_input() refuses every drag.
    changed = handles(plot, copy) || changed;

    // last_note is packed as follows: the low byte is the output velocity, the next byte the
    // input, and any bit from 16 up marks that a note was played. For example, 0x14050 gives in
    // 64, out 80, played.
    const std::uint32_t last = view.panels.last_note;
    const unsigned last_out = last & 0xFF;
    const unsigned last_in = (last >> 8) & 0xFF;
    const bool played = (last >> 16) != 0;
    if (played) list->AddCircleFilled(im(plot.at(last_in, last_out)), 5.0f, faded(palette::BLUE));

    // The rows right of the plot.
    const float left = plot.right() + 10.0f;
    const float right = col.right - 8.0f;
    // Row n starts 26 + 22n below the column top and is 20 high. Row 0 is the shape, rows 1 to 3
    // the sliders, row 4 the last note, and row 5 Reset and the tick.
    const auto row = [&](int n) {
        const float top = col.top + 26.0f + 22.0f * static_cast<float>(n);
        return Rect{left, top, right, top + 20.0f};
    };
    const Rect shape_row = row(0);
    const float cy = (shape_row.top + shape_row.bottom) / 2.0f;
    draw_text(list, "Shape", Family::words, 12.5f, Anchor::left_centre, {left, cy}, palette::TEXT);
    // Picking a shape runs an action instead of changing the copy.
    if (chooser("touch shape", {left + 50.0f, shape_row.top, right, shape_row.bottom}, shape_name(copy.shape),
                palette::TEXT))
        gui.app().run_action(act::ChooseVelocityCurve{});

    const bool light_or_heavy = copy.shape == Shape::Light || copy.shape == Shape::Heavy;
    // The Amount slider takes input only for the Light and Heavy shapes.
    if (const auto amount = small_slider("touch amount", row(1), "Amount", copy.amount, 0.0, 1.0,
                                         fmt::format("{:.2f}", copy.amount), light_or_heavy)) {
        copy.amount = *amount;
        changed = true;
    }
    // The Softest slider is off for the Fixed shape and, like drag_softest, never goes above
    // loudest.
    if (const auto softest = small_slider("touch softest", row(2), "Softest", copy.softest, 1.0, 127.0,
                                          std::to_string(copy.softest), copy.shape != Shape::Fixed)) {
        copy.softest = std::min(copy.loudest, velocity(*softest));
        changed = true;
    }
    if (const auto loudest = small_slider("touch loudest", row(3), "Loudest", copy.loudest, 1.0, 127.0,
                                          std::to_string(copy.loudest), true)) {
        copy.loudest = std::max(copy.softest, velocity(*loudest));
        changed = true;
    }
    if (played) {
        line_with_tip(row(4), fmt::format("Last note: {} in, {} out", last_in, last_out), palette::BLUE);
    } else {
        line_with_tip(row(4), "Play a key to test.", palette::DIM_TEXT);
    }
    const Rect last_row = row(5);
    // Reset is drawn only when the curve differs from the default with the same all-notes flag, so
    // the tick alone never brings Reset up. The && also keeps the button from being drawn at all
    // otherwise.
    if (copy != default_curve(copy.all) &&
        button("touch reset", {left, last_row.top, left + 64.0f, last_row.bottom}, "Reset", palette::BUTTON_FILL,
               palette::TEXT)) {
        copy = default_curve(copy.all);
        changed = true;
    }
    // A click flips the flag and reports the new scope on the status line. The flag itself reaches
    // the MIDI side through the SetTouch below.
    if (all_notes_tick({plot.right() + 82.0f, last_row.top, right, last_row.bottom}, copy.all)) {
        copy.all = !copy.all;
        gui.app().run_action(
            act::Report{fmt::format("Velocity curve: {}.", copy.all ? "for all notes" : "for this keyboard only")});
        changed = true;
    }
    if (changed) gui.app().run_action(act::SetTouch{copy});
}

}  // namespace

// [section] the row

void bottom_row(Gui& gui, const LiveView& view, const Rect& rect) {
    // There are five columns with four 8-point gaps between them: a 1032-wide row gives columns
    // 200 wide.
    const float w = (rect.width() - 32.0f) / 5.0f;
    const auto column = [&](int k) {
        const float left = rect.left + static_cast<float>(k) * (w + 8.0f);
        return Rect{left, rect.top, left + w, rect.bottom};
    };
    const EnginePanels engine = engine_panels(view.panels.engine);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The captions above the columns sit 14 points above the row.
    const float above = rect.top - 14.0f;

    panel(gui, view, column(0), engine.a, palette::ORANGE, panel_names(engine.a));
    panel(gui, view, column(1), "Reverb & output", palette::SKY_BLUE, panel_names("Reverb & output"));
    std::size_t on = 0;
    std::size_t room = 0;
    bool room_edited = false;
    // Counts the slots that are on and keeps the last slot marked as the room, along with whether
    // that slot was edited.
    for (std::size_t s = 0; s < view.slots.size(); ++s) {
        on += view.slots[s].on ? 1 : 0;
        if (view.slots[s].room) {
            room = s;
            room_edited = view.slots[s].edited;
        }
    }
    // The note appears when two or more slots are on and the room slot is unedited. The slot
    // letter is 'A' plus its index, so index 2 shows 'C'.
    if (on >= 2 && !room_edited) {
        draw_text(list, fmt::format("Not heard: the layers play in slot {}'s room", static_cast<char>('A' + room)),
                  Family::words, 12.0f, Anchor::left_centre, {column(1).left + 2.0f, above}, palette::SKY_BLUE);
    }
    // Columns 2 to 4 each get the same caption before their own content is drawn.
    for (int k = 2; k <= 4; ++k) {
        draw_text(list, "not set by the lists", Family::words, 12.0f, Anchor::left_centre, {column(k).left + 2.0f, above},
                  palette::DIM_TEXT);
        if (k == 2) velocity_curve(gui, view, column(2));
        if (k == 3) panel(gui, view, column(3), "EQ", std::nullopt, panel_names("EQ"));
        if (k == 4) panel(gui, view, column(4), engine.b, std::nullopt, panel_names(engine.b));
    }
}

}  // namespace tarnvik::live::gui
