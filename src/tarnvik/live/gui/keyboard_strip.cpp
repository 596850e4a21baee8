// The keyboard strip: hint line, status line and key take, the on-screen
// keyboard and the sustain pedal bar.
#include "tarnvik/live/gui/keyboard_strip.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "tarnvik/knob_display/values.hpp"
#include "tarnvik/live/actions.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/hints.hpp"
#include "tarnvik/live/gui/keyboard.hpp"
#include "tarnvik/live/gui/palette.hpp"
#include "tarnvik/live/gui/setting_panels.hpp"
#include "tarnvik/live/gui/text.hpp"
#include "tarnvik/live/gui/widgets.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::live::gui {
namespace {

using tarnvik_core::numbers::round_saturate;

// The horizontal gap between the keys' right edge and the pedal area. strip_places counts it in
// the width that it centres.
constexpr float STRIP_KEY_GAP = 14.0f;       // between the keys and the pedal bar
constexpr float PEDAL_AREA_HEIGHT = 28.0f;
// A pointer in the bar's first 0.05 (5.6 of its 112 points) sets depth 0, so a click at the left
// end lifts the pedal fully.
constexpr float PEDAL_ZERO = 0.05f;          // of the bar: the pedal's rest
constexpr float HINT_PT = 12.0f;

// Shown on the hint line in place of the slider hint while the pointer is over the pedal area or
// holding it.
constexpr std::string_view PEDAL_HINT =
    "Sustain pedal: how far it is down. Part-way down, a note you let go of rings for a shorter time. Click or "
    "drag along the bar to set it, and it stays; your keyboard's pedal moves it too.";
// The tooltips of the three key-take buttons.
constexpr std::string_view TAKE_REC_TIP =
    "Records the keys you play here and on your MIDI keyboard (notes and pedals, not sound), from the first note "
    "until Stop. Again: a new take in its place.";
constexpr std::string_view TAKE_PLAY_TIP = "Plays the keys recorded, on the slot shown, while you change the sound.";
constexpr std::string_view TAKE_LOOP_TIP = "Loop on: Play plays the take round and round until Stop. Off: once.";

// What drag_area reports for one frame of the pedal area.
struct StripDrag {
    bool hovered = false;
    bool held = false;
    bool pressed = false;  // the primary button went down on it this frame
};

// A click-and-drag area of the toolkit's.
StripDrag drag_area(ImGuiID id, const Rect& rect) {
    const Sensed sensed = sense_id(id, rect);
    StripDrag d;
    d.hovered = sensed.hovered;
    d.held = sensed.held;
    // IsMouseClicked is true only on the frame the button goes down, so pressed marks the start of
    // a drag, not its continuation.
    d.pressed = d.held && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    return d;
}

// Text wrapped at `wrap` points, its top-left at the rectangle's, clipped to it.
void wrapped_text(const Rect& rect, std::string_view text, float wrap, Colour colour) {
    // A missing font or empty text draws nothing. The clip rectangle keeps a long hint from
    // spilling past its rectangle into the status line.
    ImFont* font = FontAtlas::shared().font(Family::words, HINT_PT);
    if (font == nullptr || text.empty()) return;
    const ImVec4 clip(rect.left, rect.top, rect.right, rect.bottom);
    ImGui::GetWindowDrawList()->AddText(font, HINT_PT, ImVec2(rect.left, rect.top), faded(colour), text.data(),
                                        text.data() + text.size(), wrap, &clip);
}

}  // namespace

std::optional<StripPlaces> strip_places(const Rect& screen) {
    // Leaves eight points of margin on each side.
    const float c = screen.width() - 16.0f;
    // For example, a screen 1600 wide gives c = 1584 and (1584 − 126) / 52 ≈ 28.04, which is
    // capped to 28. A screen 400 wide gives ≈ 4.96.
    const float kw = std::min((c - STRIP_KEY_GAP - PEDAL_WIDTH) / 52.0f, 28.0f);
    // !(kw > 0) also rejects NaN. A screen no wider than 142 points gives kw ≤ 0 and no places.
    // Summing left and bottom catches a non-finite value in either.
    if (!(kw > 0.0f) || !std::isfinite(kw) || !std::isfinite(screen.left + screen.bottom)) return std::nullopt;
    const float block = 52.0f * kw;
    // The block, the gap and the pedal together are centred on the screen's middle. At key width
    // 28 that is 1456 + 14 + 112 = 1582 points.
    const float left = (screen.left + screen.right) / 2.0f - (block + STRIP_KEY_GAP + PEDAL_WIDTH) / 2.0f;
    const float B = screen.bottom;
    // The keys rectangle is exactly the block, so keyboard_geometry gets the same key width back
    // from it.
    const Rect keys{left, B - 88.0f, left + block, B - 4.0f};
    const float xp = keys.right + STRIP_KEY_GAP;
    // The pedal area starts 28 points below the keys' top, at B − 60, and is 28 points tall.
    return StripPlaces{keys, Rect{xp, B - 60.0f, xp + PEDAL_WIDTH, B - 60.0f + PEDAL_AREA_HEIGHT}};
}

std::uint8_t pedal_depth(float x, float left) {
    // v is the pointer's fraction along the bar. 84 points in gives 0.75 and depth 95. 5 points in
    // gives 0.045, under PEDAL_ZERO, so depth 0. Anything past the right end clamps to 127.
    const float v = std::clamp((x - left) / PEDAL_WIDTH, 0.0f, 1.0f);
    if (!(v >= PEDAL_ZERO)) return 0;  // NaN included
    return round_saturate<std::uint8_t>(v * 127.0f);
}

std::string hint_number(double value) {
    const double size = std::fabs(value);
    // For example, 440 gives "440", 12 gives "12", 12.5 gives "12.5" and 0.333 gives "0.33". The
    // tests use the magnitude, so −25 gives "-25".
    if (size >= 100.0 || (size >= 10.0 && value == std::trunc(value))) return fmt::format("{:.0f}", value);
    if (size >= 10.0) return fmt::format("{:.1f}", value);
    return fmt::format("{:.2f}", value);
}

std::string hint_line_text(const LiveView& view) {
    // With no sliders shown the hint line is empty.
    if (view.knobs.empty()) return {};
    const auto chosen = std::ranges::find_if(view.knobs, [](const KnobView& knob) { return knob.chosen; });
    // With no slider chosen, the last slider's hint is shown.
    const KnobView& knob = chosen != view.knobs.end() ? *chosen : view.knobs.back();
    const tarnvik_core::params::ParamSpec& row = knob_display::known_row(knob.name);
    const std::string_view own = hint_of(knob.name);
    // The changed marker appears when any slot is both edited and changed.
    const bool changed =
        std::ranges::any_of(view.slots, [](const SlotView& slot) { return slot.edited && slot.changed; });
    // A value cut short beside its slider is read here whole.
    bool cut = false;
    (void)value_shown(knob, cut);
    return fmt::format("{}: {}  [{} .. {}], in the preset {}{}{}", knob.label, own.empty() ? row.hint : own,
                       hint_number(row.min), hint_number(row.max), hint_number(knob.loaded),
                       cut ? ", now " + knob.text : std::string(), changed ? "  \u00b7  * = changed, not saved" : "");
}

std::string band_level_notice(const std::array<float, 16>& levels) {
    std::string parts;
    for (std::size_t c = 0; c < levels.size(); ++c) {
        // Only an exact 0.0 counts as no band level. Channels are numbered from 1, so levels[2] =
        // −3 reads "channel 3 -3.0 dB".
        if (levels[c] == 0.0f) continue;
        if (!parts.empty()) parts += ", ";
        parts += fmt::format("channel {} {:+.1f} dB", c + 1, levels[c]);
    }
    return parts.empty() ? parts : "Band level from Scribbane: " + parts;
}

void Gui::keyboard_strip(const LiveView& view, const Rect& screen) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float L = screen.left;
    const float R = screen.right;
    const float B = screen.bottom;
    const std::optional<StripPlaces> places = strip_places(screen);

    // The keyboard and the pedal bar; the frame draws the keyboard itself over a key-curve or compare box.
    bool pedal_pointed = false;
    if (places) {
        // keys_rect is stored even when keys_on_top is set, so the frame can draw the keyboard in
        // the same place over a box.
        keys_rect = places->keys;
        if (!keys_on_top) keyboard(view, places->keys);

        const Rect& area = places->pedal;
        // The "pedal" ID scope keeps item_id(0) distinct from other items' first IDs.
        ImGui::PushID("pedal");
        const StripDrag drag = drag_area(item_id(0), area);
        ImGui::PopID();
        pedal_pointed = drag.hovered || drag.held;
        // While the area is held, a ScreenPedal goes out on the press itself or when the depth
        // differs from screen_pedal, not on every frame of a steady hold.
        if (drag.held) {
            const std::uint8_t depth = pedal_depth(ImGui::GetIO().MousePos.x, area.left);
            if (drag.pressed || depth != view.keys.screen_pedal)
                app_->run_action(act::ScreenPedal{depth});
        }
        // The bar and the label brightness follow view.keys.sustain, whereas the send test above
        // compares against screen_pedal.
        const std::uint8_t depth = view.keys.sustain;
        draw_text(list, "Sustain", Family::words, 13.0f, Anchor::left_centre, {area.left, area.top + 7.5f},
                  depth > 0 ? palette::TEXT : palette::DIM_TEXT);
        const Rect bar{area.left, area.top + 16.0f, area.left + PEDAL_WIDTH, area.top + 27.0f};
        list->AddRectFilled(ImVec2(bar.left, bar.top), ImVec2(bar.right, bar.bottom), faded(palette::BOX_FILL), 2.0f);
        // The fill covers depth / 127 of the 112-point bar: 64 fills about 56 points, and 0 draws
        // no fill.
        if (depth > 0)
            list->AddRectFilled(ImVec2(bar.left, bar.top),
                                ImVec2(bar.left + PEDAL_WIDTH * static_cast<float>(depth) / 127.0f, bar.bottom),
                                faded(palette::KEY_LIT), 2.0f);
        // The edge is drawn brighter while the pedal area is hovered or held.
        list->AddRect(ImVec2(bar.left, bar.top), ImVec2(bar.right, bar.bottom),
                      faded(pedal_pointed ? palette::DIM_TEXT : palette::EDGE), 2.0f);
    }

    // The hint line: the pedal's while it is pointed at, else the chosen slider's.
    const float c = screen.width() - 16.0f;
    const std::string hint = pedal_pointed ? std::string(PEDAL_HINT) : hint_line_text(view);
    // The hint sits in B − 136..B − 106 and wraps at the screen width less 16.
    wrapped_text({L + 8.0f, B - 136.0f, R - 8.0f, B - 106.0f}, hint, c, palette::DIM_TEXT);

    // The status line, and the key take's buttons under the keys' centre.
    const float y = B - 106.0f;
    // Without places, the take buttons centre on the screen instead of under the keys.
    const float keys_centre = places ? (places->keys.left + places->keys.right) / 2.0f : (L + R) / 2.0f;
    // The three buttons span 0..172 from xc, so placing xc 86 points left of the keys' centre puts
    // their middle under it.
    const float xc = keys_centre - 86.0f;
    const Rect status{L + 10.0f, y, R - 6.0f, y + 18.0f};
    words_in(status, view.status, Family::words, 13.0f, palette::YELLOW);
    // The whole status on hover, when the take buttons cover its end.
    const bool status_fits = text_width(view.status, Family::words, 13.0f) <= xc - 12.0f - (L + 10.0f);
    // add_item runs only when the text does not fit, so the hover tooltip with the whole status
    // exists only then.
    if (!status_fits && add_item(status) &&
        ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", view.status.c_str());

    const TakeView& take = view.take;
    // At most one action from this strip's buttons runs, after all of the strip is drawn. A later
    // button pressed in the same frame replaces an earlier one.
    std::optional<Action> pressed;
    const auto take_button = [&](std::string_view id, float from, float to, std::string_view label, Colour fill,
                                 Colour text, std::string_view tip, Action action) {
        if (tip_button(id, {xc + from, y - 3.0f, xc + to, y + 15.0f}, label, fill, text, tip))
            pressed = std::move(action);
    };
    // Rec spans 0..58, Play 62..122 and Loop 126..172 from xc, four points apart. Each button's
    // label and colours follow the take's state.
    take_button("take rec", 0.0f, 58.0f, take.recording_keyboard ? "\u25a0 Stop" : "\u25cf Rec",
                take.recording_keyboard ? palette::STOP_RED : palette::BUTTON_FILL,
                take.recording_keyboard ? palette::WHITE : palette::REC_TEXT, TAKE_REC_TIP, act::TakeRecord{});
    take_button("take play", 62.0f, 122.0f, take.replaying ? "\u25a0 Stop" : "\u25b6 Play",
                take.replaying ? palette::STOP_RED : take.have_take ? palette::PLAY_GREEN : palette::BUTTON_FILL,
                take.replaying || take.have_take ? palette::TEXT : palette::DIM_TEXT, TAKE_PLAY_TIP,
                act::TakePlay{});
    take_button("take loop", 126.0f, 172.0f, "Loop", take.looping ? palette::BLUE : palette::BUTTON_FILL,
                take.looping ? palette::BLACK : palette::DIM_TEXT, TAKE_LOOP_TIP, act::TakeLoop{});

    // The take's notice, sized to its text.
    const std::string notice = take.recording_keyboard ? "recording keys" : take.summary;
    // The notice starts 8 points right of the Loop button and is exactly as wide as its text.
    const float notice_left = xc + 180.0f;
    const float notice_right = notice_left + text_width(notice, Family::words, 12.0f);
    if (!notice.empty())
        words_in({notice_left, y + 1.0f, notice_right + 1.0f, y + 19.0f}, notice, Family::words, 12.0f,
                 take.recording_keyboard ? palette::REC_TEXT : palette::DIM_TEXT);

    // While the status line announces the last saved video: show it in the file manager.
    if (view.video.saved_shown &&
        button("show video", {R - 176.0f, y - 2.0f, R - 6.0f, y + 17.0f}, "Open in the file manager",
               palette::BUTTON_FILL, palette::TEXT))
        pressed = act::ShowSavedVideo{};

    const std::string bands = band_level_notice(view.stats.band_levels);
    if (!bands.empty()) {
        // The band notice ends 8 points left of the file-manager button when that button shows,
        // and at the right margin otherwise.
        const float right = view.video.saved_shown ? R - 184.0f : R - 6.0f;
        const float width = text_width(bands, Family::words, 12.0f);
        // It is right-aligned, but never starts less than 12 points past the take notice, or past
        // where that notice would start when it is empty.
        const float left = std::max(right - width - 4.0f, (notice.empty() ? notice_left : notice_right) + 12.0f);
        words_in({left, y, right, y + 18.0f}, bands, Family::words, 12.0f, palette::DIM_TEXT);
    }
    // Runs the one button action chosen above.
    if (pressed) app_->run_action(*pressed);
}

}  // namespace tarnvik::live::gui
