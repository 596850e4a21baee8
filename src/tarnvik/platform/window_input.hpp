#pragma once
// The input a window hands its caller at the start of each frame: every key,
// character, button, move, scroll, focus change, resize and close request
// that arrived since the frame before, as events in the order they came.
// Events rather than a snapshot of what is held down, so that a press and its
// release between two frames both reach an immediate-mode GUI (whose own input
// has no queue) and a quick click is never lost.
//
// The windowing system's callbacks feed an `InputQueue`; the window's
// `begin_frame` takes its events. Nothing here needs a display.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tarnvik::platform {

// A key by its place on a US keyboard, whatever the layout prints on it. A
// printable key's code is the character on that key, upper-case: Key{'A'} to
// Key{'Z'}, Key{'0'} to Key{'9'}, Key{' '}, Key{'/'} and so on; the others
// are named below. A key the windowing system cannot name comes as `unknown`
// with its scan code.
enum class Key : int {
    unknown = -1,
    escape = 256,
    enter = 257,
    tab = 258,
    backspace = 259,
    insert = 260,
    del = 261,  // Delete
    right = 262,
    left = 263,
    down = 264,
    up = 265,
    page_up = 266,
    page_down = 267,
    home = 268,
    end = 269,
    caps_lock = 280,
    scroll_lock = 281,
    num_lock = 282,
    print_screen = 283,
    pause = 284,
    f1 = 290,
    f2 = 291,
    f3 = 292,
    f4 = 293,
    f5 = 294,
    f6 = 295,
    f7 = 296,
    f8 = 297,
    f9 = 298,
    f10 = 299,
    f11 = 300,
    f12 = 301,
    keypad_enter = 335,
    left_shift = 340,
    left_control = 341,
    left_alt = 342,
    left_super = 343,
    right_shift = 344,
    right_control = 345,
    right_alt = 346,
    right_super = 347,
    menu = 348,
};

// The modifier keys held with a key or a button, as bits.
namespace modifier {
inline constexpr unsigned SHIFT = 0x01;
inline constexpr unsigned CONTROL = 0x02;
inline constexpr unsigned ALT = 0x04;
inline constexpr unsigned SUPER = 0x08;
inline constexpr unsigned CAPS_LOCK = 0x10;
inline constexpr unsigned NUM_LOCK = 0x20;
}  // namespace modifier

enum class KeyAction : std::uint8_t { press, repeat, release };
enum class MouseButton : std::uint8_t { left, right, middle, fourth, fifth, sixth, seventh, eighth };

// Positions are in the window's screen coordinates, from its inner top left
// corner (on X11 these are pixels); sizes say which they are.
struct KeyEvent {
    Key key = Key::unknown;
    int scancode = 0;  // the windowing system's own code for the key
    KeyAction action = KeyAction::press;
    unsigned modifiers = 0;
};
struct TextEvent {
    char32_t character = 0;  // one Unicode code point typed, after the layout and any input method
};
struct ButtonEvent {
    MouseButton button = MouseButton::left;
    bool pressed = false;
    unsigned modifiers = 0;
    double x = 0.0;  // where the pointer was when it came
    double y = 0.0;
};
struct PointerMoved {
    double x = 0.0;
    double y = 0.0;
};
struct PointerInside {
    bool inside = false;  // entered the window's inner area, or left it
};
struct Scrolled {
    double right = 0.0;  // steps; a wheel's notch is 1
    double up = 0.0;
};
struct FocusChanged {
    bool focused = false;
};
struct WindowResized {
    int width = 0;  // screen coordinates
    int height = 0;
};
struct FramebufferResized {
    int width_px = 0;
    int height_px = 0;
};
struct ScaleChanged {
    float x = 1.0f;  // the content scale: 1 at 96 DPI
    float y = 1.0f;
};
struct CloseRequested {};  // the close button, or the window manager's request; the caller decides
// Ctrl+V or Shift+Insert: the clipboard's text as it was when the keys came
// (line feeds kept). The keys themselves do not come as a `KeyEvent`.
struct Pasted {
    std::string text;
};
// Ctrl+C or Ctrl+Insert: whoever has a selection puts it on the clipboard.
struct CopyAsked {};
// The window's content was lost (uncovered, restored) and must be shown again.
struct Exposed {};

using InputEvent = std::variant<KeyEvent, TextEvent, ButtonEvent, PointerMoved, PointerInside, Scrolled, FocusChanged,
                                WindowResized, FramebufferResized, ScaleChanged, CloseRequested, Pasted, CopyAsked,
                                Exposed>;

// Whether the events hold a close request.
bool asks_to_close(const std::vector<InputEvent>& events);

// The events of one frame in the making. Window thread only.
class InputQueue {
public:
    // Appends an event. A move also becomes where the next buttons happen.
    void push(const InputEvent& event);
    // Appends a button, placed where the pointer last moved (the windowing
    // system reports a button without its place).
    void push_button(MouseButton button, bool pressed, unsigned modifiers);
    // Where the pointer is before any move arrives (read once at the start).
    void place_pointer(double x, double y);

    // Everything since the last take, oldest first; the queue is left empty.
    std::vector<InputEvent> take();
    std::size_t size() const { return events_.size(); }
    // Whether a close request waits among the events not yet taken.
    bool close_requested() const { return asks_to_close(events_); }

private:
    std::vector<InputEvent> events_;
    double pointer_x_ = 0.0;
    double pointer_y_ = 0.0;
};

}  // namespace tarnvik::platform
