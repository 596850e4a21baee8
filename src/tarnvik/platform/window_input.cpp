#include "tarnvik/platform/window_input.hpp"

#include <algorithm>
#include <utility>

namespace tarnvik::platform {

bool asks_to_close(const std::vector<InputEvent>& events) {
    return std::ranges::any_of(events, [](const InputEvent& event) { return std::holds_alternative<CloseRequested>(event); });
}

void InputQueue::push(const InputEvent& event) {
    if (const auto* moved = std::get_if<PointerMoved>(&event)) place_pointer(moved->x, moved->y);
    events_.push_back(event);
}

void InputQueue::push_button(MouseButton button, bool pressed, unsigned modifiers) {
    events_.push_back(ButtonEvent{button, pressed, modifiers, pointer_x_, pointer_y_});
}

void InputQueue::place_pointer(double x, double y) {
    pointer_x_ = x;
    pointer_y_ = y;
}

std::vector<InputEvent> InputQueue::take() { return std::exchange(events_, {}); }

}  // namespace tarnvik::platform
