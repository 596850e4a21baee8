// The live state's knob side: setting, stepping and resetting knobs of the
// edited sound, Undo, the sliders view and the organ switch. Every edit changes
// `sound.edited` at once and asks for the sound through `update_sound`: 250 ms
// later for slider moves, so that a drag becomes one update, at once for whole
// changes such as Undo.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "tarnvik/knob_display/label.hpp"
#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/knob_display/reverb_type.hpp"
#include "tarnvik/knob_display/values.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/curves.hpp"
#include "tarnvik/live/settings.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/stream/pipe.hpp"

namespace tarnvik::live {

using namespace std::chrono_literals;
using tarnvik_core::params::Params;

namespace {

// A slider edit reaches the sound this long after the last move.
constexpr auto EDIT_DELAY = 250ms;

std::uint8_t limited_view(std::uint8_t asked) {
    return std::clamp(asked, knob_display::SLIDERS_HIDDEN, knob_display::SLIDERS_ALL);
}

std::string_view view_name(std::uint8_t view) {
    return view == knob_display::SLIDERS_HIDDEN ? "hidden"
           : view == knob_display::SLIDERS_MIX  ? "mix & touch (the bottom row)"
                                                : "all";
}

}  // namespace

std::vector<std::string_view> App::visible() const { return knob_display::visible_knobs(sound.edited, sound.sliders); }

std::optional<std::string_view> App::selected() const {
    const auto names = visible();
    if (names.empty()) return std::nullopt;
    return names[std::min(knobs.chosen_slider, names.size() - 1)];
}

void App::set_knob_to(std::string_view name, double value, bool fine) {
    const double v = knob_display::quantised(knob_display::known_row(name), value, fine);
    if (sound.edited.set(name, v)) update_sound(EDIT_DELAY);  // a refused value leaves the knob as it was
}

void App::nudge(double steps) {
    const auto name = selected();
    if (!name) return;
    const double v = knob_display::nudged(knob_display::known_row(*name), sound.edited.get(*name), steps);
    if (sound.edited.set(*name, v)) update_sound(EDIT_DELAY);
}

void App::adjust(double delta) {
    const auto name = selected();
    if (!name) return;
    const double position = knob_display::knob_frac(*name, sound.edited.get(*name)) + delta;
    set_knob_to(*name, knob_display::knob_at(*name, position), false);
}

void App::push_undo() {
    // A layered preset's load can no longer be undone as a whole from here on.
    sound.layout_before.reset();
    knobs.undo.push(sound.edited);
}

void App::undo_edit() {
    // A layered preset's load is undone first and as a whole.
    if (sound.layout_before) {
        Layout layout = std::move(*sound.layout_before);
        sound.layout_before.reset();
        presets_.restore_layout(std::move(layout));
        core.status.set("The slots and layers are back as they were before the layered preset.");
        return;
    }
    auto before = knobs.undo.pop();
    if (!before) {
        core.status.set("Nothing to undo.");
        return;
    }
    sound.edited = std::move(*before);
    update_sound(0ms);
    core.status.set(undone_text(knobs.undo.size()));
}

void App::reset_slider() {
    if (const auto name = selected()) set_knob_to(*name, sound.loaded.get(*name), false);
}

void App::reset_all() {
    push_undo();
    sound.edited = sound.loaded;
    update_sound(0ms);
    core.status.set(fmt::format("All sliders are back to the preset {}. Undo takes them back.", sound.preset_name));
}

void App::flat_eq() {
    const bool flat = std::ranges::all_of(EQ_KNOBS, [&](std::string_view band) {
        return std::abs(sound.edited.get(band)) <= 1e-9;
    });
    if (flat) return;
    push_undo();
    for (std::string_view band : EQ_KNOBS) (void)sound.edited.set(band, 0.0);
    update_sound(0ms);
    core.status.set("The equalizer is flat.");
}

void App::cycle_sliders() {
    set_sliders(sound.sliders >= knob_display::SLIDERS_ALL ? knob_display::SLIDERS_HIDDEN : sound.sliders + 1);
}

void App::set_sliders(std::uint8_t view) {
    const auto chosen = selected();
    sound.sliders = limited_view(view);
    const auto names = visible();
    const auto at = chosen ? std::ranges::find(names, *chosen) : names.end();
    knobs.chosen_slider = at == names.end() ? 0 : static_cast<std::size_t>(at - names.begin());
    if (core.settings_path) keep_setting(*core.settings_path, "sliders", std::to_string(sound.sliders));
    core.status.set(fmt::format("Synth settings: {}.", view_name(sound.sliders)));
}

void App::set_organ(std::uint8_t organ) {
    const std::uint8_t to = organ_target(organ);
    if (knob_display::engine_of(sound.edited) == to) return;
    push_undo();
    core.status.set(change_organ(sound.edited, knobs.organ_sets, to, product::get()));
    update_sound(0ms);
}

void App::switch_organ() {
    set_organ(tarnvik_core::stream::pipe::wanted(sound.edited) ? knob_display::TONEWHEEL : knob_display::PIPE);
}

void App::curve_key() { core.status.set(no_curve_text()); }

void App::flat_curve() {
    // Acts only in the key curve box, which no knob opens: no knob takes a curve.
    const auto* box = core.dialog ? std::get_if<dialog::KeyCurve>(&*core.dialog) : nullptr;
    if (box == nullptr || !sound.edited.set_curve(box->name, {})) return;
    update_sound(0ms);
    core.status.set(fmt::format("{}: no curve. It is the same on every key.", knob_display::label(box->name)));
}

bool App::changed() const { return sounds_differ(sound.edited, sound.loaded); }

const std::string& App::selections() { return knobs.space.of(sound.edited); }

std::optional<std::string_view> App::reverb_type() const { return knob_display::reverb_type(sound.edited); }

bool App::organ_switch() const {
    if (&product::get() == &product::ORGAN) return true;
    const std::uint8_t engine = knob_display::engine_of(sound.edited);
    return engine == knob_display::TONEWHEEL || engine == knob_display::PIPE;
}

}  // namespace tarnvik::live
