/*
 * Turns the windowing system's reports into one frame's queue of input events. `push` records
 * pointer moves so that `push_button` can place each button where the pointer last was. `push_key`
 * turns the desktop's paste and copy shortcuts into `Pasted` or `CopyAsked` events and swallows
 * their releases. `take` hands over the events and empties the queue.
 */
#include "tarnvik/platform/window_input.hpp"

#include <algorithm>
#include <utility>

namespace tarnvik::platform {
namespace {

enum class ClipboardKey { none, paste, copy };

// The keys that paste and copy everywhere on the desktop, with exactly these
// modifiers held (Ctrl+Shift+V is some other program's command).
ClipboardKey clipboard_key(Key key, unsigned modifiers) {
    // Lock bits are masked off, so Ctrl+V with Caps Lock still pastes. Ctrl+Shift+V gives held
    // 0x03 and stays an ordinary key.
    const unsigned held = modifiers & (modifier::SHIFT | modifier::CONTROL | modifier::ALT | modifier::SUPER);
    if ((held == modifier::CONTROL && key == Key{'V'}) || (held == modifier::SHIFT && key == Key::insert))
        return ClipboardKey::paste;
    if (held == modifier::CONTROL && (key == Key{'C'} || key == Key::insert)) return ClipboardKey::copy;
    return ClipboardKey::none;
}

}  // namespace

bool asks_to_close(const std::vector<InputEvent>& events) {
    return std::ranges::any_of(events, [](const InputEvent& event) { return std::holds_alternative<CloseRequested>(event); });
}

bool must_repaint(const std::vector<InputEvent>& events) {
    return std::ranges::any_of(events, [](const InputEvent& event) {
        return std::holds_alternative<Exposed>(event) || std::holds_alternative<WindowResized>(event) ||
               std::holds_alternative<FramebufferResized>(event) || std::holds_alternative<ScaleChanged>(event);
    });
}

void InputQueue::push(const InputEvent& event) {
    if (const auto* moved = std::get_if<PointerMoved>(&event)) place_pointer(moved->x, moved->y);
    events_.push_back(event);
}

void InputQueue::push_key(const KeyEvent& key, const std::function<std::string()>& clipboard) {
    if (key.action == KeyAction::release) {
        // A release of a key that pasted or copied is dropped and forgotten, so the GUI sees
        // neither half of that shortcut.
        if (const auto held = std::ranges::find(clipboard_keys_, key.key); held != clipboard_keys_.end()) {
            clipboard_keys_.erase(held);
            return;
        }
        push(key);
        return;
    }
    const ClipboardKey meaning = clipboard_key(key.key, key.modifiers);
    if (meaning == ClipboardKey::none) {
        push(key);
        return;
    }
    // A repeat pastes again but is recorded once, so one release clears it.
    if (std::ranges::find(clipboard_keys_, key.key) == clipboard_keys_.end()) clipboard_keys_.push_back(key.key);
    if (meaning == ClipboardKey::paste) {
        push(Pasted{clipboard()});
    } else {
        push(CopyAsked{});
    }
}

void InputQueue::push_button(MouseButton button, bool pressed, unsigned modifiers) {
    // Buttons never move the pointer: the place comes from the last move or `place_pointer`.
    events_.push_back(ButtonEvent{button, pressed, modifiers, pointer_x_, pointer_y_});
}

void InputQueue::place_pointer(double x, double y) {
    pointer_x_ = x;
    pointer_y_ = y;
}

// The pointer's place carries over to the next frame; only the events are emptied.
std::vector<InputEvent> InputQueue::take() { return std::exchange(events_, {}); }

}  // namespace tarnvik::platform
