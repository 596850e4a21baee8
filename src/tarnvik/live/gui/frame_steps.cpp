/*
 * Pure functions that hold the frame's rules, apart from the toolkit, so each can be checked
 * alone. Each frame, `zoom_for` and `next_zoom` choose the zoom and `points_for_pixels` turns the
 * window's pixels into points. `keys_withheld` decides whether Space and Enter are kept back, and
 * `key_press_for` and `text_key_for` turn key and text events into key-handler presses under that
 * flag. `paste_into` edits the typed preset name, and `repaint_wait` sets how soon the next frame
 * comes.
 */
#include "tarnvik/live/gui/frame_steps.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "tarnvik/base/environment.hpp"
#include "tarnvik/base/utf8.hpp"
#include "tarnvik/platform/painter.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::live::gui {
namespace {

using platform::Key;

// The code point of the well-formed UTF-8 character of `length` bytes at the start of `s`.
char32_t decode(std::string_view s, std::size_t length) {
    // Going through unsigned char stops bytes from 0x80 up being sign-extended where char is
    // signed.
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
    // E.g. the two bytes C3 A9 give ((0xC3 & 0x1F) << 6) | (0xA9 & 0x3F) = 0xC0 | 0x29 = U+00E9.
    switch (length) {
        case 1: return byte(0);
        case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

// The six ASCII white-space characters, tested without the locale or the sign of char.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// A 1600 × 938 window inside a host gives 1.0; outside one it gives 938 / 992 ≈ 0.946. A zero
// height gives 0, which is raised to 0.4, and an infinite size is capped at 4.0.
float zoom_for(double width_px, double height_px, bool host) {
    const double by_width = width_px / DESIGN_WIDTH_PT;
    const double by_height = height_px / (host ? HOST_DESIGN_HEIGHT_PT : DESIGN_HEIGHT_PT);
    const double fit = std::isnan(by_height) ? by_width : std::min(by_width, by_height);
    // NaN on both sides (no size at all) takes the floor.
    if (std::isnan(fit)) return ZOOM_MIN;
    return static_cast<float>(std::clamp(fit, double{ZOOM_MIN}, double{ZOOM_MAX}));
}

// The test is strict: from 1.0, 1.0015 is ignored and 1.003 is taken.
float next_zoom(float current, float wanted) { return std::abs(current - wanted) > ZOOM_STEADY ? wanted : current; }

float points_for_pixels(int pixels, float zoom) {
    if (pixels <= 0) return 0.0f;
    // The quotient and the renderer's product are each rounded once: the
    // product comes back at most a few ulps short, never a pixel over, so a
    // few steps up reach the first float that gives the pixels back.
    float points = static_cast<float>(pixels) / zoom;
    // The finiteness test stops the loop if the steps ever reach infinity.
    while (platform::framebuffer_side(points, zoom) < pixels && std::isfinite(points))
        points = std::nextafter(points, std::numeric_limits<float>::infinity());
    return points;
}

// 0.3 gives 1, −0.2 gives −1, 0.5 gives 1, −2.5 gives −3, and 1e12 saturates at the largest 32-bit
// value.
std::int32_t wheel_steps(double sum) {
    if (sum == 0.0 || std::isnan(sum)) return 0;
    if (std::abs(sum) < 0.5) return sum > 0.0 ? 1 : -1;
    return tarnvik_core::numbers::round_saturate<std::int32_t>(sum);
}

// Only Shift, Ctrl and Alt carry over; any other bit, such as Super, is dropped.
std::uint8_t modifier_byte(unsigned modifiers) {
    std::uint8_t byte = 0;
    if ((modifiers & platform::modifier::SHIFT) != 0) byte |= key_modifier::SHIFT;
    if ((modifiers & platform::modifier::CONTROL) != 0) byte |= key_modifier::CTRL;
    if ((modifiers & platform::modifier::ALT) != 0) byte |= key_modifier::ALT;
    return byte;
}

// A focused field in the save-preset box withholds; with no box, or with the make-video box,
// nothing is withheld even under focus.
bool keys_withheld(const BoxView& box, bool widget_focused) {
    if (!widget_focused) return false;
    return !std::holds_alternative<std::monostate>(box) && !std::holds_alternative<dialog::Video>(box);
}

// Releases give nothing, so presses and repeats each give a press. Keys missing from the switch,
// F4 among them, give nothing.
std::optional<KeyPress> key_press_for(const platform::KeyEvent& event, bool withheld) {
    if (event.action == platform::KeyAction::release) return std::nullopt;
    const bool ctrl = (event.modifiers & platform::modifier::CONTROL) != 0;
    switch (event.key) {
        case Key::down: return KeyPress{KeyPress::down};
        case Key::left: return KeyPress{KeyPress::left};
        case Key::right: return KeyPress{KeyPress::right};
        case Key::up: return KeyPress{KeyPress::up};
        case Key::escape: return KeyPress{KeyPress::escape};
        case Key::tab: return KeyPress{KeyPress::tab};
        case Key::backspace: return KeyPress{KeyPress::backspace};
        case Key::enter:
        case Key::keypad_enter:
            if (withheld) return std::nullopt;
            return KeyPress{KeyPress::enter};
        case Key::del: return KeyPress{KeyPress::del};
        case Key::home: return KeyPress{KeyPress::home};
        case Key::end: return KeyPress{KeyPress::end};
        case Key::page_up: return KeyPress{KeyPress::page_up};
        case Key::page_down: return KeyPress{KeyPress::page_down};
        case Key::f1: return KeyPress{KeyPress::function, 1};
        case Key::f2: return KeyPress{KeyPress::function, 2};
        case Key::f3: return KeyPress{KeyPress::function, 3};
        case Key::f5: return KeyPress{KeyPress::function, 5};
        case Key::f6: return KeyPress{KeyPress::function, 6};
        default: break;
    }
    // The key code is the capital letter, but the handler gets the lower-case character with
    // number 0; Ctrl travels in the modifier byte.
    if (ctrl && event.key == Key{'Q'}) return KeyPress{KeyPress::character, 0, U'q'};
    if (ctrl && event.key == Key{'R'}) return KeyPress{KeyPress::character, 0, U'r'};
    return std::nullopt;
}

// Covers the C0 controls, DEL and the C1 controls.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::optional<KeyPress> text_key_for(char32_t character, bool withheld) {
    if (is_control(character)) return std::nullopt;
    if (withheld && character == U' ') return std::nullopt;
    return KeyPress{KeyPress::character, 0, character};
}

// E.g. name "ab" with cursor 1 and paste "  x\ty " trims to "x\ty", drops the tab and gives "axyb"
// with cursor 3.
TypedName paste_into(TypedName typed, std::string_view pasted) {
    while (!pasted.empty() && is_blank(pasted.front())) pasted.remove_prefix(1);
    while (!pasted.empty() && is_blank(pasted.back())) pasted.remove_suffix(1);
    const std::string clean = base::lossy(pasted);  // every broken sequence one U+FFFD
    std::string_view rest = clean;
    std::string inserted;
    std::size_t count = 0;
    while (!rest.empty() && count < PASTE_MOST) {
        // At least one byte per step, so the loop always moves on.
        const std::size_t length = std::max<std::size_t>(base::utf8_length(rest), 1);
        // Dropped control characters do not count toward PASTE_MOST.
        if (!is_control(decode(rest, length))) {
            inserted.append(rest.substr(0, length));
            ++count;
        }
        rest.remove_prefix(length);
    }
    // A cursor past the name's character count inserts at the end.
    const std::size_t cursor = std::min(typed.cursor, base::utf8_characters(typed.name));
    typed.name.insert(base::utf8_byte_at(typed.name, cursor), inserted);
    typed.cursor = cursor + count;
    return typed;
}

bool idle(const Pacing& pacing) {
    // A meter at or under 0.0001 counts as still.
    return pacing.voices == 0 && pacing.record_state == 0 && pacing.meter_level <= 0.0001f && !pacing.file_playing &&
           !pacing.busy && !pacing.edit_waiting;
}

std::chrono::milliseconds repaint_wait(const Pacing& pacing, bool slow_test_switch) {
    if (idle(pacing) || slow_test_switch) return IDLE_REPAINT;
    return BUSY_REPAINT;
}

bool slow_redraw_asked() { return base::environment_is("TARNVIK_TEST_NO_REDRAW", "1"); }

}  // namespace tarnvik::live::gui
