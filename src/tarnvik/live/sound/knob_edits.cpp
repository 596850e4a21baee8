// The knob edits: setting, stepping and resetting knobs of the edited sound,
// the sliders view and the organ switch. Every edit changes the slot bank's
// edited sound at once and asks for the sound through `SlotBank::update_sound`:
// 250 ms later for slider moves, so that a drag becomes one update, at once for
// whole changes.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "tarnvik/knob_display/label.hpp"
#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/knob_display/reverb_type.hpp"
#include "tarnvik/knob_display/values.hpp"
#include "tarnvik/live/sound/knob_edits.hpp"
#include "tarnvik/live/curves.hpp"
#include "tarnvik/live/settings.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/stream/pipe.hpp"

namespace tarnvik::live {

using namespace std::chrono_literals;
using tarnvik_core::params::Params;

namespace {

// Clamps an asked view into the hidden-to-all range. A value from a kept setting or a caller that
// lies outside it lands on the nearer end, not on a view the panels do not know.
std::uint8_t limited_view(std::uint8_t asked) {
    return std::clamp(asked, knob_display::SLIDERS_HIDDEN, knob_display::SLIDERS_ALL);
}

// Any view that is neither hidden nor mix is named "all". The name is right only because
// `put_sliders` has already clamped `sliders_` through `limited_view`.
std::string_view view_name(std::uint8_t view) {
    return view == knob_display::SLIDERS_HIDDEN ? "hidden"
           : view == knob_display::SLIDERS_MIX  ? "mix & touch (the bottom row)"
                                                : "all";
}

}  // namespace

KnobEdits::KnobEdits(Context context, SlotBank& bank) : ctx_(context), bank_(bank) {}

// The list depends on both the edited sound and the sliders view, so its length can change when
// the sound's engine changes, not only when the view does.
std::vector<std::string_view> KnobEdits::visible() const { return knob_display::visible_knobs(bank_.edited(), sliders_); }

std::optional<std::string_view> KnobEdits::selected() const {
    const auto names = visible();
    if (names.empty()) return std::nullopt;
    // The stored index is clamped when read, not reset. With `chosen_slider_` at 7 and five knobs
    // showing, the fifth is chosen, and the same index comes back into force if the list grows
    // again.
    return names[std::min(chosen_slider_, names.size() - 1)];
}

// Stores the index unchecked; `selected` clamps it on every read.
void KnobEdits::choose(std::size_t index) { chosen_slider_ = index; }

void KnobEdits::set_knob_to(std::string_view name, double value, bool fine) {
    // Checked first so that `known_row` is asked only of a name that is in the parameter table.
    if (!Params::index(name)) return;  // a caller's name that is no knob changes nothing
    // The value is put onto the knob's steps before it is stored. The lambda returns whether `set`
    // accepted it, and only an accepted value schedules an update, with `EDIT_DELAY`, so a run of
    // slider moves ends in one update.
    const double v = knob_display::quantised(knob_display::known_row(name), value, fine);
    // A refused value leaves the knob as it was.
    if (bank_.edit_sound([&](Params& sound) { return static_cast<bool>(sound.set(name, v)); }))
        bank_.update_sound(SlotBank::EDIT_DELAY);
}

void KnobEdits::nudge(double steps) {
    const auto name = selected();
    if (!name) return;
    // Steps are counted from the knob's current edited value. No undo entry is pushed here, so
    // callers record first.
    const double v = knob_display::nudged(knob_display::known_row(*name), bank_.edited().get(*name), steps);
    if (bank_.edit_sound([&](Params& sound) { return static_cast<bool>(sound.set(*name, v)); }))
        bank_.update_sound(SlotBank::EDIT_DELAY);
}

// Works in slider travel, not in knob units. The value becomes a position, `delta` is added, and
// `knob_at` maps the sum back to a value. For example, position 0.4 with delta 0.05 asks for the
// value at 0.45, which `set_knob_to` then quantises.
void KnobEdits::adjust(double delta) {
    const auto name = selected();
    if (!name) return;
    const double position = knob_display::knob_frac(*name, bank_.edited().get(*name)) + delta;
    set_knob_to(*name, knob_display::knob_at(*name, position), false);
}

// Only the first moving frame of a drag pushes an undo entry. Later frames return at once until
// `end_eq_drag` clears the flag.
void KnobEdits::eq_drag_moved() {
    if (eq_drag_) return;
    bank_.push_undo();
    eq_drag_ = true;
}

void KnobEdits::reset_slider() {
    // Goes through `set_knob_to`, so the loaded value is quantised and heard after the slider
    // delay. Like that method, it pushes no undo entry.
    if (const auto name = selected()) set_knob_to(*name, bank_.loaded().get(*name), false);
}

void KnobEdits::reset_all() {
    bank_.push_undo();
    // Undo is pushed first, so this one entry takes back every knob at once. `push_undo` also
    // drops a saved layered layout.
    bank_.set_sound(bank_.edit_slot(), bank_.loaded());
    bank_.update_sound(0ms);
    ctx_.report.set(fmt::format("All sliders are back to the preset {}. Undo takes them back.", bank_.preset_name()));
}

void KnobEdits::flat_eq() {
    // A band counts as flat within 1e-9 of zero. When all eight already are, no undo entry is
    // pushed, so repeated presses do not fill the undo list with entries that change nothing.
    const bool flat = std::ranges::all_of(EQ_KNOBS, [&](std::string_view band) {
        return std::abs(bank_.edited().get(band)) <= 1e-9;
    });
    if (flat) return;
    bank_.push_undo();
    bank_.edit_sound([](Params& sound) {
        // Each band's `set` result is ignored and the lambda returns true, so the update below
        // always follows.
        for (std::string_view band : EQ_KNOBS) (void)sound.set(band, 0.0);
        return true;
    });
    bank_.update_sound(0ms);
    ctx_.report.set("The equalizer is flat.");
}

void KnobEdits::cycle_sliders() {
    // Wraps from the all view back to hidden. It goes through `set_sliders`, so each step is saved
    // and reported.
    set_sliders(sliders_ >= knob_display::SLIDERS_ALL ? knob_display::SLIDERS_HIDDEN : sliders_ + 1);
}

void KnobEdits::put_sliders(std::uint8_t view) {
    // The chosen name is read before `sliders_` changes. If that knob stays visible under the new
    // view it stays chosen at its new index; otherwise the first knob is chosen.
    const auto chosen = selected();
    sliders_ = limited_view(view);
    const auto names = visible();
    const auto at = chosen ? std::ranges::find(names, *chosen) : names.end();
    chosen_slider_ = at == names.end() ? 0 : static_cast<std::size_t>(at - names.begin());
}

void KnobEdits::set_sliders(std::uint8_t view) {
    put_sliders(view);
    // The view is written to the settings file only when a settings path is known.
    if (ctx_.core.settings_path) keep_setting(*ctx_.core.settings_path, "sliders", std::to_string(sliders_));
    ctx_.report.set(fmt::format("Synth settings: {}.", view_name(sliders_)));
}

void KnobEdits::set_organ(std::uint8_t organ) {
    // Nothing changes when the sound already runs the target engine, so no empty undo entry is
    // made.
    const std::uint8_t to = organ_target(organ);
    if (knob_display::engine_of(bank_.edited()) == to) return;
    bank_.push_undo();
    std::string said;
    bank_.edit_sound([&](Params& sound) {
        // `change_organ` switches the sound using the registrations remembered in `organ_sets_`
        // and returns the text reported below.
        said = change_organ(sound, organ_sets_, to, product::get());
        return true;
    });
    ctx_.report.set(said);
    bank_.update_sound(0ms);
}

void KnobEdits::switch_organ() {
    // Toggles between the two organs: a sound that wants the pipe engine goes to the tonewheel,
    // and any other goes to the pipe.
    set_organ(tarnvik_core::stream::pipe::wanted(bank_.edited()) ? knob_display::TONEWHEEL : knob_display::PIPE);
}

void KnobEdits::curve_key() { ctx_.report.set(no_curve_text()); }

void KnobEdits::flat_curve() {
    // Acts only in the key curve box, which no knob opens: no knob takes a curve.
    const auto* box = ctx_.box.open_as<dialog::KeyCurve>();
    if (box == nullptr) return;
    // Sets an empty curve on the box's knob. When `set_curve` refuses, nothing is updated or
    // reported. No undo entry is pushed.
    if (!bank_.edit_sound([&](Params& sound) { return static_cast<bool>(sound.set_curve(box->name, {})); })) return;
    bank_.update_sound(0ms);
    ctx_.report.set(fmt::format("{}: no curve. It is the same on every key.", knob_display::label(box->name)));
}

const std::string& KnobEdits::selections() const { return space_.of(bank_.edited()); }

std::optional<std::string_view> KnobEdits::reverb_type() const { return knob_display::reverb_type(bank_.edited()); }

bool KnobEdits::organ_switch() const {
    // Compares addresses, so only the `ORGAN` product object itself counts as the organ edition.
    if (&product::get() == &product::ORGAN) return true;
    const std::uint8_t engine = knob_display::engine_of(bank_.edited());
    return engine == knob_display::TONEWHEEL || engine == knob_display::PIPE;
}

// [section] the view

std::vector<KnobView> KnobEdits::knob_views() const {
    std::vector<KnobView> knobs;
    // Read once before the loop so that every view entry is marked against the same chosen knob.
    const std::optional<std::string_view> chosen = selected();
    const Params& edited = bank_.edited();
    const Params& loaded = bank_.loaded();
    for (std::string_view name : visible()) {
        const double value = edited.get(name);
        knobs.push_back(KnobView{
            .name = name,
            .label = knob_display::label(name),
            .value = value,
            .position = knob_display::knob_frac(name, value),
            .text = knob_display::fmt_knob(value, knob_display::known_row(name)),
            .chosen = chosen == name,
            .loaded = loaded.get(name),
            .loaded_position = knob_display::knob_frac(name, loaded.get(name)),
        });
    }
    return knobs;
}

}  // namespace tarnvik::live
