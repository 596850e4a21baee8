// The live state's touch curves: one per MIDI input name, kept in the
// settings file under "touch:" and the input's name.
#include "tarnvik/live/midi_side.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "tarnvik/live/settings.hpp"

namespace tarnvik::live {
namespace {

using touch::Shape;

struct ShapeText {
    Shape shape;
    std::string_view description;
};
// The text shown beside each shape in the velocity-curve list; a shape missing here gets an empty
// description.
constexpr std::array<ShapeText, 5> DESCRIPTIONS{{
    {Shape::Linear, "what your keyboard sends goes on as it is"},
    {Shape::Light, "loud sooner: for a stiff keyboard, or one that is hard to play loud"},
    {Shape::Heavy, "needs harder playing: for a light keyboard, or one that is loud too soon"},
    {Shape::Fixed, "every note at one velocity, the loudest set"},
    {Shape::Custom, "drawn by hand: drag the points on the curve"},
}};

std::string touch_key(std::string_view input) { return fmt::format("touch:{}", input); }

std::string_view description(Shape shape) {
    for (const ShapeText& text : DESCRIPTIONS) {
        if (text.shape == shape) return text.description;
    }
    return {};
}

bool light_or_heavy(Shape shape) { return shape == Shape::Light || shape == Shape::Heavy; }

}  // namespace

// A missing settings path, no stored entry or text that does not parse all leave the default
// curve; the player is filled in every case, so it never keeps the previous input's curve.
void MidiSide::load_touch(const std::string& input) {
    midi_.touch_input = input;
    touch::Touch curve;
    if (core_.settings_path) {
        if (const auto text = setting(*core_.settings_path, touch_key(input))) {
            curve = touch::Touch::from_text(*text).value_or(touch::Touch{});
        }
    }
    midi_.touch = curve;
    ctx_.output.player->touch->fill(curve);
}

// The player is filled even when nothing changed; the settings file is written only on a change,
// under the input name load_touch recorded.
void MidiSide::set_touch(const touch::Touch& curve) {
    ctx_.output.player->touch->fill(curve);
    if (curve == midi_.touch) return;
    if (core_.settings_path) keep_setting(*core_.settings_path, touch_key(midi_.touch_input), curve.text());
    midi_.touch = curve;
}

dialog::List MidiSide::velocity_curve_list() const {
    dialog::List list;
    list.title = "Velocity curve\nHow hard your MIDI keyboard must be played for each loudness.";
    list.kind = ListKind::VelocityCurves;
    // `selected` is the index in touch::SHAPES order; each row's key is the shape's name and its
    // text is the name and the description, tab-separated.
    for (std::size_t i = 0; i < touch::SHAPES.size(); ++i) {
        const touch::ShapeName& shape = touch::SHAPES[i];
        list.rows.push_back({std::string(shape.name), fmt::format("{}\t{}", shape.name, description(shape.shape))});
        if (shape.shape == midi_.touch.shape) list.selected = i;
    }
    return list;
}

void MidiSide::choose_velocity_curve(std::string_view key) {
    const std::optional<Shape> shape = touch::shape_named(key);
    // A name that is no shape is ignored, with nothing on the status line.
    if (!shape) return;
    touch::Touch next = midi_.touch;
    // Entering Light or Heavy from another shape starts at amount 0.5; moving between Light and
    // Heavy keeps the amount already set.
    if (light_or_heavy(*shape) && !light_or_heavy(next.shape)) {
        next.amount = 0.5;
    } else if (*shape == Shape::Custom) {
        next.points = next.as_drawn();  // the drawing starts from the curve as it is heard
    }
    next.shape = *shape;
    set_touch(next);
    ctx_.report.set(fmt::format("Velocity curve: {}.", key));
}

}  // namespace tarnvik::live
