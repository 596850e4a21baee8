#include "tarnvik/platform/window_input.hpp"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace tarnvik::platform {
namespace {

// Between two frames the user presses a button, drags, lets go, and taps a
// key: everything reaches the next frame, in order, nothing merged.
TEST(InputQueue, HandsOverOneFramesEventsInOrderWithButtonsWhereThePointerWas) {
    InputQueue queue;
    queue.place_pointer(5.0, 6.0);
    queue.push_button(MouseButton::left, true, 0);
    queue.push(PointerMoved{40.5, 12.0});
    queue.push_button(MouseButton::left, false, modifier::SHIFT);
    queue.push(KeyEvent{Key{'A'}, 38, KeyAction::press, modifier::CONTROL});
    queue.push(TextEvent{U'\u00e9'});
    queue.push(KeyEvent{Key{'A'}, 38, KeyAction::release, modifier::CONTROL});

    const std::vector<InputEvent> frame = queue.take();
    ASSERT_EQ(frame.size(), 6u);
    const auto& press = std::get<ButtonEvent>(frame[0]);
    EXPECT_TRUE(press.pressed);
    EXPECT_EQ(press.x, 5.0) << "a button before any move is where the pointer started";
    EXPECT_EQ(press.y, 6.0);
    EXPECT_EQ(std::get<PointerMoved>(frame[1]).x, 40.5);
    const auto& release = std::get<ButtonEvent>(frame[2]);
    EXPECT_FALSE(release.pressed);
    EXPECT_EQ(release.modifiers, modifier::SHIFT);
    EXPECT_EQ(release.x, 40.5) << "a button is where the pointer last moved";
    EXPECT_EQ(release.y, 12.0);
    EXPECT_EQ(std::get<KeyEvent>(frame[3]).action, KeyAction::press);
    EXPECT_EQ(std::get<TextEvent>(frame[4]).character, U'\u00e9');
    EXPECT_EQ(std::get<KeyEvent>(frame[5]).action, KeyAction::release);

    EXPECT_EQ(queue.size(), 0u) << "the next frame starts empty";
    queue.push_button(MouseButton::right, true, 0);
    const std::vector<InputEvent> next = queue.take();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(std::get<ButtonEvent>(next[0]).x, 40.5) << "the pointer's place outlives the frame";
}

TEST(InputQueue, ACloseRequestIsSeenAmongTheEventsNotYetTaken) {
    InputQueue queue;
    queue.push(FocusChanged{true});
    EXPECT_FALSE(queue.close_requested());
    queue.push(CloseRequested{});
    queue.push(PointerMoved{1.0, 2.0});
    EXPECT_TRUE(queue.close_requested());
    EXPECT_TRUE(asks_to_close(queue.take()));
    EXPECT_FALSE(queue.close_requested()) << "a request handed over does not wake the next frame";
}

}  // namespace
}  // namespace tarnvik::platform
