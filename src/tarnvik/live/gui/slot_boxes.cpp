// The sound slot boxes and the MIDI out box.
#include "tarnvik/live/gui/slot_boxes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <imgui.h>

#include "tarnvik/live/actions.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/channels_label.hpp"
#include "tarnvik/live/gui/gui.hpp"
#include "tarnvik/live/gui/text.hpp"
#include "tarnvik/live/gui/widgets.hpp"
#include "tarnvik/live/slots.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::live::gui {
namespace {

using tarnvik_core::numbers::round_saturate;

// Rounding radius shared by the fills and outlines of the slot boxes and the MIDI out box, so that
// each outline sits exactly on its fill.
constexpr float BOX_CORNER = 5.0f;
// `light_brightness` divides the seconds since the note-on by this, so the light reaches zero at
// this many seconds and stays there.
constexpr float LIGHT_FADE_S = 0.15f;
// Tried largest first; the summary takes the first size whose width fits its place. If none fits,
// it falls back to 10 pt.
constexpr float SUMMARY_SIZES[] = {12.5f, 12.0f, 11.5f, 11.0f, 10.5f};
// Shown while `slot.room` is set, that is, on the slot whose room is in use; `ROOM_TIP_THERE` is
// shown on the others.
constexpr std::string_view ROOM_TIP_HERE =
    "Room: the layers play in this slot's room (its Reverb and Space). Click another slot's Room to use its room "
    "instead.";
constexpr std::string_view ROOM_TIP_THERE =
    "Room: click to play the layers in this slot's room (its Reverb and Space) instead.";

// The two flags of `sense_id`'s result that the boxes need.
struct BoxSense {
    bool hovered = false;
    bool clicked = false;
};

// A clickable area. A box's own area is added after the widgets on it, so
// that they take the pointer first.
BoxSense box_area(ImGuiID id, const Rect& rect) {
    const Sensed sensed = sense_id(id, rect);
    BoxSense sense;
    sense.hovered = sensed.hovered;
    sense.clicked = sensed.clicked;
    return sense;
}

// The pointer is over a box (its buttons included) of an area that takes input.
bool pointer_over(const Rect& rect) {
    // The last `false` tests the rectangle without the current clip.
    // `AllowWhenBlockedByActiveItem` keeps the hover fill while one of the box's own buttons is
    // held down. This drives only the fill colour; clicks come from `box_area`.
    return area_enabled() && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
           ImGui::IsMouseHoveringRect(ImVec2(rect.left, rect.top), ImVec2(rect.right, rect.bottom), false);
}

// The name goes on the ID stack around `item_id`, so "room", "summary" and "slot" give different
// IDs for the same index. The push and pop must stay paired.
ImGuiID slot_id(std::string_view name, std::size_t index) {
    ImGui::PushID(name.data(), name.data() + name.size());
    const ImGuiID made = item_id(static_cast<unsigned>(index));
    ImGui::PopID();
    return made;
}

// The slot's light at its centre, with its halo while it shines.
void slot_light(ImDrawList* list, ImVec2 c, float b) {
    // Palette green with a given alpha, rounded and held within 0 to 255.
    const auto green = [](float alpha) {
        return rgba(red_of(palette::GREEN), green_of(palette::GREEN), blue_of(palette::GREEN),
                    std::clamp(round_saturate<unsigned>(alpha), 0u, 255u));
    };
    // Three halo rings, drawn largest first so that the denser inner ones lie on top. At b = 1
    // their alphas are about 26, 51 and 89 out of 255.
    if (b > 0.0f) {
        list->AddCircleFilled(c, 11.0f, faded(green(b * 25.5f)));
        list->AddCircleFilled(c, 8.5f, faded(green(b * 51.0f)));
        list->AddCircleFilled(c, 6.5f, faded(green(b * 89.25f)));
    }
    // The core's colour runs linearly from (22, 52, 32) at b = 0 to (120, 255, 140) at b = 1, so
    // it also shows a dim dot when unlit.
    const Colour core = rgba(round_saturate<unsigned>(22.0f + 98.0f * b), round_saturate<unsigned>(52.0f + 203.0f * b),
                             round_saturate<unsigned>(32.0f + 108.0f * b));
    list->AddCircleFilled(c, 4.5f, faded(core));
    // A lit light gets a green ring and a small shine dot up and left of centre, both with alpha b
    // × 255. An unlit one gets the plain edge ring.
    if (b > 0.0f) {
        list->AddCircle(c, 4.5f, faded(green(b * 255.0f)));
        const Colour shine = palette::LIGHT_SHINE;
        list->AddCircleFilled(ImVec2(c.x - 1.3f, c.y - 1.3f), 1.4f,
                              faded(rgba(red_of(shine), green_of(shine), blue_of(shine), round_saturate<unsigned>(b * 255.0f))));
    } else {
        list->AddCircle(c, 4.5f, faded(palette::EDGE));
    }
}

}  // namespace

// A slot that is on but has every default still gives "0 dB". An exact 0 prints "0", while a level
// such as 0.3 rounds to "+0". For example, level −3.4, octave −1 and delay 12.3 with all channels
// give "-3 dB, -1 oct, +12 ms". A delay of 0 or below is left out.
std::string slot_summary(const SlotView& slot) {
    const bool all = slot.channels == ALL_CHANNELS;
    if (!slot.on && slot.level_db == 0.0f && slot.delay_ms == 0.0f && all && slot.octave == 0) return {};
    std::string text = slot.level_db == 0.0f ? std::string("0") : fmt::format("{:+.0f}", slot.level_db);
    text += " dB";
    if (!all) text += ", ch " + channels_label(slot.channels);
    if (slot.octave != 0) text += fmt::format(", {:+} oct", slot.octave);
    if (slot.delay_ms > 0.0f) text += fmt::format(", +{:.0f} ms", slot.delay_ms);
    return text;
}

// `!(rate_hz > 0.0)` also rejects NaN. A `lit_at` later than `frame` counts as 0 s, which gives
// full brightness. Example: at 48000 Hz, 3600 frames after the note-on gives t = 0.075 s and fade
// 0.5; squared, that is 0.25, or 0.125 when not heard.
float light_brightness(bool lit, std::uint64_t lit_at, std::uint64_t frame, double rate_hz, bool heard) {
    if (!lit || !(rate_hz > 0.0)) return 0.0f;
    const double t = frame >= lit_at ? static_cast<double>(frame - lit_at) / rate_hz : 0.0;
    const double fade = std::clamp(1.0 - t / LIGHT_FADE_S, 0.0, 1.0);
    return static_cast<float>(fade * fade * (heard ? 1.0 : 0.5));
}

// With `on`, the state is "On, live" only when there is no file. When off, a file gives "Off";
// otherwise OSC listening decides between "Off, live" and "No file".
std::string midi_out_state(bool on, bool file, bool osc_listening) {
    if (on) return file ? "On" : "On, live";
    if (file) return "Off";
    return osc_listening ? "Off, live" : "No file";
}

// `s` lifts the row by 54 pt inside a host. `reserve` keeps 150 pt on the right for the MIDI out
// box; in a host it is −8, giving the width back to the slots. `w` splits the rest among four
// boxes with 8 pt gaps. Outside a host the fourth box ends at R − 166, 8 pt before the MIDI box at
// R − 158. In a host it ends at R − 8.
void Gui::slot_boxes(const LiveView& view, const Rect& screen) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const bool host = view.output_mode == player::OutputMode::Host;
    const float s = host ? 54.0f : 0.0f;
    const float L = screen.left;
    const float R = screen.right;
    const float top = screen.top + 176.0f - s;
    const float bottom = screen.top + 238.0f - s;
    const float reserve = host ? -8.0f : 150.0f;
    const float w = (screen.width() - 16.0f - reserve - 32.0f) / 4.0f;
    const bool out_on = view.ports.midi_out_on;
    // The Room button appears only when at least two slots are on.
    const std::size_t slots_on = static_cast<std::size_t>(std::ranges::count_if(view.slots, &SlotView::on));
    // Clicks are collected rather than acted on, and the one recorded last runs once after
    // everything is drawn. So at most one action runs per call, and the view is not changed while
    // it is still being drawn.
    std::optional<Action> pressed;
    const auto take = [&](bool clicked, Action action) {
        if (clicked) pressed = std::move(action);
    };

    for (std::size_t i = 0; i < view.slots.size(); ++i) {
        const SlotView& slot = view.slots[i];
        const float x0 = L + 8.0f + static_cast<float>(i) * (w + 8.0f);
        const float x1 = x0 + w;
        // While MIDI out is on, the slots show neither editing nor hearing, and below neither a
        // lit light nor a green On.
        const bool edited = slot.edited && !out_on;
        const bool heard = slot.heard && !out_on;
        const Colour title = edited ? palette::YELLOW : slot.on && !out_on ? palette::TEXT : palette::DIM_TEXT;
        const Colour heard_colour = heard ? palette::TEXT : palette::DIM_TEXT;

        list->AddRectFilled(ImVec2(x0, top), ImVec2(x1, bottom),
                            faded(pointer_over({x0, top, x1, bottom}) ? palette::BOX_HOVER_FILL : palette::BOX_FILL),
                            BOX_CORNER);
        // The outline is yellow and 2 pt thick while editing. Otherwise it follows `slot.on`
        // alone, even while MIDI out is on.
        list->AddRect(ImVec2(x0, top), ImVec2(x1, bottom),
                      faded(edited ? palette::YELLOW : slot.on ? palette::DIM_TEXT : palette::EDGE), BOX_CORNER, 0,
                      edited ? 2.0f : 1.0f);
        draw_text(list, slot_letter(i), Family::strong, 18.0f, Anchor::left_centre, {x0 + 12.0f, top + 17.0f}, title);
        if (edited)
            draw_text(list, "editing", Family::words, 12.0f, Anchor::right_centre, {x1 - 28.0f, top + 17.0f},
                      palette::YELLOW);
        // The name's area starts after the letter and stops 78 pt from the right, clear of the
        // light and most of the "editing" label. " *" marks a changed slot.
        words_in({x0 + 34.0f, top + 6.0f, x1 - 78.0f, top + 28.0f}, slot.name + (slot.changed ? " *" : ""),
                 Family::words, 13.5f, title);

        const bool lit = view.keys.lit[i] && !out_on && slot.on;
        // The light sits 15 pt in from the right edge, on the title's centre line, raised 1.3 pt.
        slot_light(list, ImVec2(x1 - 15.0f, top + 17.0f - 1.3f),
                   light_brightness(lit, view.keys.lit_at[i], view.keys.frame, view.keys.rate_hz, heard));

        // The button row is 20 pt tall and ends 8 pt above the box's bottom. On, S and M sit at
        // fixed offsets from the left, and Settings sits 10 pt in from the right.
        const float by = bottom - 28.0f;
        const float bb = bottom - 8.0f;
        take(button("on", static_cast<unsigned>(i), {x0 + 10.0f, by, x0 + 54.0f, bb}, slot.on ? "On" : "Off",
                    slot.on && !out_on ? palette::PLAY_GREEN : palette::BUTTON_FILL,
                    slot.on && !out_on ? palette::GREEN : palette::DIM_TEXT),
             act::ToggleLayer{i});
        take(button("solo", static_cast<unsigned>(i), {x0 + 60.0f, by, x0 + 84.0f, bb}, "S",
                    slot.solo ? palette::YELLOW : palette::BUTTON_FILL, slot.solo ? palette::BLACK : palette::TEXT),
             act::Solo{i});
        take(button("mute", static_cast<unsigned>(i), {x0 + 88.0f, by, x0 + 112.0f, bb}, "M",
                    slot.muted ? palette::MUTED_SLOT : palette::BUTTON_FILL, slot.muted ? palette::BLACK : palette::TEXT),
             act::MuteSlot{i});
        const bool room_shown = slots_on >= 2 && slot.on;
        if (room_shown) {
            const Rect room{x0 + 116.0f, by, x0 + 162.0f, bb};
            // Room is drawn by hand rather than with `button`, so it can brighten by 22 on hover
            // and 44 while pressed. Its area is sensed before the box's own, so it takes the
            // click.
            const BoxSense r = box_area(slot_id("room", i), room);
            const bool held = r.hovered && ImGui::IsMouseDown(ImGuiMouseButton_Left);
            const Colour fill = slot.room ? palette::SKY_BLUE : palette::BUTTON_FILL;
            list->AddRectFilled(ImVec2(room.left, room.top), ImVec2(room.right, room.bottom),
                                faded(held ? brighter(fill, 44) : r.hovered ? brighter(fill, 22) : fill), 4.0f);
            draw_text(list, "Room", Family::words, 13.0f, Anchor::centre, {(room.left + room.right) / 2.0f, bottom - 19.0f},
                      slot.room ? palette::BLACK : palette::DIM_TEXT);
            // Passing the tip through "%s" keeps any '%' in the text from being read as a format.
            if (r.hovered) ImGui::SetTooltip("%s", std::string(slot.room ? ROOM_TIP_HERE : ROOM_TIP_THERE).c_str());
            take(r.clicked, act::UseRoom{i});
        }
        take(button("settings", static_cast<unsigned>(i), {x1 - 82.0f, by, x1 - 10.0f, bb}, "Settings\u2026",
                    palette::BUTTON_FILL, palette::TEXT),
             act::SlotSettings{i});

        const std::string summary = slot_summary(slot);
        if (!summary.empty()) {
            // The summary fills the gap between the last left button (Room when shown, otherwise
            // M) and Settings.
            const Rect place{x0 + (room_shown ? 168.0f : 118.0f), by, x1 - 88.0f, bb};
            float size = 10.0f;
            for (const float pt : SUMMARY_SIZES) {
                if (text_width(summary, Family::words, pt) <= place.width()) {
                    size = pt;
                    break;
                }
            }
            words_in(place, summary, Family::words, size, heard_colour);
            // The tooltip appears only when even the chosen size overflows, which can only happen
            // at the 10 pt fallback. The positive-width check skips a place that has shrunk away
            // on a narrow box.
            if (text_width(summary, Family::words, size) > place.width() && place.width() > 0.0f) {
                const BoxSense tip = box_area(slot_id("summary", i), place);
                if (tip.hovered) ImGui::SetTooltip("%s", summary.c_str());
            }
        }
        // A click on the box away from its buttons switches to the slot.
        take(box_area(slot_id("slot", i), {x0, top, x1, bottom}).clicked, act::SwitchSlot{i});
    }

    // The MIDI out box uses the 150 pt reserve and is absent in a host.
    if (!host) {
        const Rect box{R - 158.0f, top, R - 8.0f, bottom};
        // With no file and no OSC listening, the box is drawn dim.
        const bool quiet = !view.file && !view.ports.osc_listening;
        const Colour title = quiet ? palette::DIM_TEXT : palette::TEXT;
        list->AddRectFilled(ImVec2(box.left, box.top), ImVec2(box.right, box.bottom),
                            faded(pointer_over(box) ? palette::BOX_HOVER_FILL : palette::BOX_FILL), BOX_CORNER);
        list->AddRect(ImVec2(box.left, box.top), ImVec2(box.right, box.bottom),
                      faded(out_on ? palette::YELLOW : quiet ? palette::EDGE : palette::DIM_TEXT), BOX_CORNER, 0,
                      out_on ? 2.0f : 1.0f);
        draw_text(list, "MIDI out", Family::strong, 13.5f, Anchor::left_centre, {R - 146.0f, top + 17.0f}, title);
        draw_text(list, midi_out_state(out_on, view.file.has_value(), view.ports.osc_listening), Family::words, 12.5f,
                  Anchor::right_centre, {R - 18.0f, top + 17.0f}, out_on ? palette::GREEN : title);
        // The chooser is sensed before the box's area and wins over it. A click on the chooser
        // asks for a port; a click elsewhere on the box toggles MIDI out.
        const bool port = chooser("midi out port", {R - 152.0f, bottom - 28.0f, R - 14.0f, bottom - 7.0f},
                                  view.ports.midi_out.empty() ? "None" : view.ports.midi_out,
                                  out_on ? palette::YELLOW : palette::TEXT);
        if (port) {
            pressed = act::ChooseMidiOut{};
        } else if (box_area(ImGui::GetID("midi out box"), box).clicked) {
            pressed = act::MidiOut{};
        }
    }
    if (pressed) app_->run_action(*pressed);
}

}  // namespace tarnvik::live::gui
