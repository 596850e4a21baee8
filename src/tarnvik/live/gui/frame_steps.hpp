#pragma once
// The frame's rules as plain functions, apart from the toolkit: the zoom for
// a window's size, whole wheel steps, which keys reach the key handler and as
// what, a paste into the preset name, and how soon to draw again.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarnvik/live/view.hpp"
#include "tarnvik/platform/window_input.hpp"

namespace tarnvik::live::gui {

// The window is designed for this many logical points.
inline constexpr float DESIGN_WIDTH_PT = 1600.0f;
inline constexpr float DESIGN_HEIGHT_PT = 992.0f;
inline constexpr float HOST_DESIGN_HEIGHT_PT = 938.0f;  // inside the plug-in: no file row
inline constexpr float ZOOM_MIN = 0.4f;
inline constexpr float ZOOM_MAX = 4.0f;
// A zoom this close to the current one keeps it: rounding does not re-lay the window out every frame.
inline constexpr float ZOOM_STEADY = 0.002f;

// The pixels per logical point that fit the design into a window of
// `width_px` × `height_px` physical pixels: the smaller ratio (the width's
// when the height's is not a number), held within 0.4 and 4.0.
float zoom_for(double width_px, double height_px, bool host);
// The factor to use when `current` is in force and `wanted` is asked: the
// current one unless they differ by more than 0.002.
float next_zoom(float current, float wanted);
// The display's side in points for a side of `pixels` at `zoom` (positive):
// the smallest float at or above pixels / zoom from which the renderer
// reckons exactly `pixels` again (`platform::framebuffer_side`), so that the
// frame fills the window and a point stays `zoom` pixels. 0 for no pixels.
float points_for_pixels(int pixels, float zoom);

// The frame's wheel movement, summed: points count 0.02 a step, lines and pages 1.
inline constexpr double WHEEL_STEPS_PER_POINT = 0.02;
// Whole steps of a frame's sum: 0 for none, ±1 for any movement under half a
// step, else rounded half away from zero (within the 32-bit range).
std::int32_t wheel_steps(double sum);

// One key for the key handler. The modifier byte beside it: 1 Shift, 2 Ctrl, 4 Alt.
struct KeyPress {
    enum Kind : std::uint8_t {
        backspace = 0,
        enter = 1,
        left = 2,
        right = 3,
        up = 4,
        down = 5,
        home = 6,
        end = 7,
        page_up = 8,
        page_down = 9,
        tab = 10,
        del = 12,
        function = 14,   // `number` is the key's: 1, 2, 3, 5 or 6
        character = 15,  // `code_point` is the character
        escape = 17,
    };
    Kind kind = backspace;
    std::uint8_t number = 0;
    char32_t code_point = 0;
    friend bool operator==(const KeyPress&, const KeyPress&) = default;
};
namespace key_modifier {
inline constexpr std::uint8_t SHIFT = 1;
inline constexpr std::uint8_t CTRL = 2;
inline constexpr std::uint8_t ALT = 4;
}  // namespace key_modifier

// The window's modifier bits as the key handler's byte.
std::uint8_t modifier_byte(unsigned modifiers);

// Whether Space and Enter are kept from the key handler this frame: a widget
// of an open box holds keyboard focus (the box's own buttons take them). The
// make-video box handles its keys itself.
bool keys_withheld(const BoxView& box, bool widget_focused);

// The key handler's key for a key event, or none: only presses and repeats
// count, of the keys the frame maps (letters and digits come as text, Q and R
// only with Ctrl; Enter not while keys are withheld).
std::optional<KeyPress> key_press_for(const platform::KeyEvent& event, bool withheld);
// The key handler's key for a typed character, or none: control characters,
// and a space while keys are withheld.
std::optional<KeyPress> text_key_for(char32_t character, bool withheld);

// Whether a code point is a control character: below U+0020, or U+007F to U+009F.
bool is_control(char32_t c);

// A paste into the preset name never grows it by more than this many
// characters: the name is laid out whole every frame, and saving takes at most 100.
inline constexpr std::size_t PASTE_MOST = 1000;

struct TypedName {
    std::string name;
    std::size_t cursor = 0;  // in characters
    friend bool operator==(const TypedName&, const TypedName&) = default;
};
// `pasted`, trimmed of white space at both ends and without control
// characters (at most 1,000 of its characters), inserted into `typed` at the
// cursor (a cursor past the end inserts at the end); the cursor after it.
TypedName paste_into(TypedName typed, std::string_view pasted);

// How soon the next frame is wanted.
inline constexpr std::chrono::milliseconds IDLE_REPAINT{200};
inline constexpr std::chrono::milliseconds BUSY_REPAINT{33};
// Nothing sounds, records, moves on the meters, plays, builds, renders or waits
// to be applied: the window draws five times a second.
bool idle(const Pacing& pacing);
// The repaint wait for a frame: 200 ms while idle, else 33 ms (200 ms when
// the test switch that slows the window is on).
std::chrono::milliseconds repaint_wait(const Pacing& pacing, bool slow_test_switch);
// The test switch: TARNVIK_TEST_NO_REDRAW is exactly "1".
bool slow_redraw_asked();

}  // namespace tarnvik::live::gui
