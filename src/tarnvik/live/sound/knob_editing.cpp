// The live state's knob side: setting, stepping and resetting knobs of the
// edited sound, Undo, the sliders view and the organ switch. Every edit changes
// the edited sound at once and asks for the sound through `update_sound`: 250 ms
// later for slider moves, so that a drag becomes one update, at once for whole
// changes such as Undo.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "tarnvik/knob_display/label.hpp"
#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/knob_display/reverb_type.hpp"
#include "tarnvik/knob_display/values.hpp"
#include "tarnvik/live/sound/slot_bank.hpp"
#include "tarnvik/live/curves.hpp"
#include "tarnvik/live/settings.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/stream/pipe.hpp"

namespace tarnvik::live {

using namespace std::chrono_literals;
using tarnvik_core::params::Params;

namespace {

// Any number below SLIDERS_HIDDEN or above SLIDERS_ALL lands on the nearer end.
std::uint8_t limited_view(std::uint8_t asked) {
    return std::clamp(asked, knob_display::SLIDERS_HIDDEN, knob_display::SLIDERS_ALL);
}

// Any view other than hidden or mix reads as "all".
std::string_view view_name(std::uint8_t view) {
    return view == knob_display::SLIDERS_HIDDEN ? "hidden"
           : view == knob_display::SLIDERS_MIX  ? "mix & touch (the bottom row)"
                                                : "all";
}

}  // namespace

// The list depends on the edited sound as well as on the view, so an edit such as the organ switch
// can change it.
std::vector<std::string_view> SlotBank::visible() const { return knob_display::visible_knobs(sound_.edited, sound_.sliders); }

// chosen_slider may lie past the end of the list. With 3 visible knobs, a chosen index of 7
// selects the third one.
std::optional<std::string_view> SlotBank::selected() const {
    const auto names = visible();
    if (names.empty()) return std::nullopt;
    return names[std::min(knobs_.chosen_slider, names.size() - 1)];
}

// Stored unchecked: selected() clamps the index when it reads it.
void SlotBank::choose(std::size_t index) { knobs_.chosen_slider = index; }

// No undo entry is pushed here; callers that want one push it first. The value is quantised before
// set, and the delayed update merges a drag into one.
void SlotBank::set_knob_to(std::string_view name, double value, bool fine) {
    const double v = knob_display::quantised(knob_display::known_row(name), value, fine);
    if (sound_.edited.set(name, v)) update_sound(EDIT_DELAY);  // a refused value leaves the knob as it was
}

void SlotBank::nudge(double steps) {
    const auto name = selected();
    if (!name) return;
    // The step is counted in the knob's own display steps, not in raw value units.
    const double v = knob_display::nudged(knob_display::known_row(*name), sound_.edited.get(*name), steps);
    if (sound_.edited.set(*name, v)) update_sound(EDIT_DELAY);
}

// delta is added to the knob's position as knob_frac reports it, not to its value. knob_at maps
// the position back, and set_knob_to then quantises the result.
void SlotBank::adjust(double delta) {
    const auto name = selected();
    if (!name) return;
    const double position = knob_display::knob_frac(*name, sound_.edited.get(*name)) + delta;
    set_knob_to(*name, knob_display::knob_at(*name, position), false);
}

// Clearing layout_before means the next Undo pops this knob entry instead of restoring a whole
// layered layout.
void SlotBank::push_undo() {
    // A layered preset's load can no longer be undone as a whole from here on.
    sound_.layout_before.reset();
    knobs_.undo.push(sound_.edited);
}

// Only the first move while eq_drag is false records an entry, so a whole drag undoes in one step.
void SlotBank::eq_drag_moved() {
    if (knobs_.eq_drag) return;
    push_undo();
    knobs_.eq_drag = true;
}

// The entry is pushed before the change, so Undo returns to the sound as it was before it.
void SlotBank::change_sound(const std::function<void(Params&)>& change) {
    push_undo();
    change(sound_.edited);
    update_sound(0ms);
}

// Each call overwrites the due time. Repeated slider moves keep pushing it later, so only the last
// one is applied, and a 0 ms call makes any pending update due at once.
void SlotBank::update_sound(std::chrono::milliseconds after) { sound_.apply_at = now() + after; }

void SlotBank::undo_edit() {
    // A layered preset's load is undone first and as a whole.
    if (sound_.layout_before) {
        // Moved out and reset before restoring, so the layout is undone only once.
        Layout layout = std::move(*sound_.layout_before);
        sound_.layout_before.reset();
        restore_layout(std::move(layout));
        ctx_.report.set("The slots and layers are back as they were before the layered preset.");
        return;
    }
    auto before = knobs_.undo.pop();
    if (!before) {
        ctx_.report.set("Nothing to undo.");
        return;
    }
    sound_.edited = std::move(*before);
    update_sound(0ms);
    // The message carries the number of entries still left on the undo list.
    ctx_.report.set(undone_text(knobs_.undo.size()));
}

// Goes through set_knob_to, so the preset's value is quantised, applied after the edit delay, and
// pushes no undo entry.
void SlotBank::reset_slider() {
    if (const auto name = selected()) set_knob_to(*name, sound_.loaded.get(*name), false);
}

void SlotBank::reset_all() {
    // The undo entry is pushed even when nothing differs from the preset.
    push_undo();
    sound_.edited = sound_.loaded;
    update_sound(0ms);
    ctx_.report.set(fmt::format("All sliders are back to the preset {}. Undo takes them back.", sound_.preset_name));
}

void SlotBank::flat_eq() {
    // The bands count as flat within 1e-9. A flat EQ pushes no undo entry and asks for no update.
    const bool flat = std::ranges::all_of(EQ_KNOBS, [&](std::string_view band) {
        return std::abs(sound_.edited.get(band)) <= 1e-9;
    });
    if (flat) return;
    push_undo();
    for (std::string_view band : EQ_KNOBS) (void)sound_.edited.set(band, 0.0);
    update_sound(0ms);
    ctx_.report.set("The equalizer is flat.");
}

void SlotBank::cycle_sliders() {
    // SLIDERS_ALL or above wraps round to SLIDERS_HIDDEN; every other view steps to the next one.
    set_sliders(sound_.sliders >= knob_display::SLIDERS_ALL ? knob_display::SLIDERS_HIDDEN : sound_.sliders + 1);
}

// The selection is read before the view changes, so the same knob stays chosen if the new view
// still shows it; otherwise the first knob is chosen.
void SlotBank::put_sliders(std::uint8_t view) {
    const auto chosen = selected();
    sound_.sliders = limited_view(view);
    const auto names = visible();
    const auto at = chosen ? std::ranges::find(names, *chosen) : names.end();
    knobs_.chosen_slider = at == names.end() ? 0 : static_cast<std::size_t>(at - names.begin());
}

void SlotBank::set_sliders(std::uint8_t view) {
    put_sliders(view);
    // The view is saved only when a settings path is set. The message names the clamped view, not
    // the one asked for.
    if (ctx_.core.settings_path) keep_setting(*ctx_.core.settings_path, "sliders", std::to_string(sound_.sliders));
    ctx_.report.set(fmt::format("Synth settings: {}.", view_name(sound_.sliders)));
}

// Asking for the engine the sound already uses does nothing and pushes no undo entry.
void SlotBank::set_organ(std::uint8_t organ) {
    const std::uint8_t to = organ_target(organ);
    if (knob_display::engine_of(sound_.edited) == to) return;
    push_undo();
    ctx_.report.set(change_organ(sound_.edited, knobs_.organ_sets, to, product::get()));
    update_sound(0ms);
}

void SlotBank::switch_organ() {
    // A sound that pipe::wanted reports as pipe switches to tonewheel; any other switches to pipe.
    set_organ(tarnvik_core::stream::pipe::wanted(sound_.edited) ? knob_display::TONEWHEEL : knob_display::PIPE);
}

void SlotBank::curve_key() { ctx_.report.set(no_curve_text()); }

void SlotBank::flat_curve() {
    // Acts only in the key curve box, which no knob opens: no knob takes a curve.
    const auto* box = ctx_.box.open_as<dialog::KeyCurve>();
    // A false from set_curve leaves the report and the sound's update untouched.
    if (box == nullptr || !sound_.edited.set_curve(box->name, {})) return;
    update_sound(0ms);
    ctx_.report.set(fmt::format("{}: no curve. It is the same on every key.", knob_display::label(box->name)));
}

bool SlotBank::changed() const { return sounds_differ(sound_.edited, sound_.loaded); }

const std::string& SlotBank::selections() const { return knobs_.space.of(sound_.edited); }

std::optional<std::string_view> SlotBank::reverb_type() const { return knob_display::reverb_type(sound_.edited); }

bool SlotBank::organ_switch() const {
    // The organ product is told apart by object identity. It always shows the switch; other
    // products show it only for tonewheel or pipe sounds.
    if (&product::get() == &product::ORGAN) return true;
    const std::uint8_t engine = knob_display::engine_of(sound_.edited);
    return engine == knob_display::TONEWHEEL || engine == knob_display::PIPE;
}

// [section] the view

std::vector<KnobView> SlotBank::knob_views() const {
    std::vector<KnobView> knobs;
    const std::optional<std::string_view> chosen = selected();
    for (std::string_view name : visible()) {
        const double value = edited().get(name);
        // Each view also carries the preset's loaded value and position, so the view can show
        // where the preset had the knob.
        knobs.push_back(KnobView{
            .name = name,
            .label = knob_display::label(name),
            .value = value,
            .position = knob_display::knob_frac(name, value),
            .text = knob_display::fmt_knob(value, knob_display::known_row(name)),
            .chosen = chosen == name,
            .loaded = loaded().get(name),
            .loaded_position = knob_display::knob_frac(name, loaded().get(name)),
        });
    }
    return knobs;
}

}  // namespace tarnvik::live
