/*
 * Checks InputQueue, which gathers window events between frames. take hands them over in order and
 * empties the queue. The queue keeps the pointer's last position across takes and stamps it onto
 * each button event. push_key turns clipboard key combinations into Pasted or CopyAsked events,
 * reading the clipboard through the callback it is given, and drops the release that ends such a
 * combination. close_requested looks only at events not yet taken, while asks_to_close and
 * must_repaint judge a frame already taken.
 */
#include "tarnvik/platform/window_input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace tarnvik::platform {
namespace {

// Between two frames the user presses a button, drags, lets go, and taps a
// key: everything reaches the next frame, in order, nothing merged.
TEST(InputQueue, HandsOverOneFramesEventsInOrderWithButtonsWhereThePointerWas) {
    InputQueue queue;
    // place_pointer queues no event, so the six pushes that follow give exactly six events.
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

    // take left the queue empty, yet the pointer position set by the last PointerMoved is still
    // kept.
    EXPECT_EQ(queue.size(), 0u) << "the next frame starts empty";
    queue.push_button(MouseButton::right, true, 0);
    const std::vector<InputEvent> next = queue.take();
    ASSERT_EQ(next.size(), 1u);
    // The right-button press comes in a new frame, but it still gets x 40.5 from the move taken in
    // the previous frame.
    EXPECT_EQ(std::get<ButtonEvent>(next[0]).x, 40.5) << "the pointer's place outlives the frame";
}

TEST(InputQueue, ACloseRequestIsSeenAmongTheEventsNotYetTaken) {
    InputQueue queue;
    queue.push(FocusChanged{true});
    // A FocusChanged event alone is not a close request.
    EXPECT_FALSE(queue.close_requested());
    queue.push(CloseRequested{});
    queue.push(PointerMoved{1.0, 2.0});
    // The request is still found when other events were pushed after it.
    EXPECT_TRUE(queue.close_requested());
    EXPECT_TRUE(asks_to_close(queue.take()));
    // Once take has handed the request over, the queue no longer reports it.
    EXPECT_FALSE(queue.close_requested()) << "a request handed over does not wake the next frame";
}

TEST(InputQueue, ALostOrResizedWindowMustBeRepainted) {
    // None of these event kinds calls for a repaint on its own.
    EXPECT_FALSE(must_repaint({PointerMoved{1.0, 2.0}, FocusChanged{true}, KeyEvent{}, TextEvent{U'a'}}));
    for (const InputEvent& event : std::vector<InputEvent>{Exposed{}, WindowResized{800, 496},
                                                           FramebufferResized{800, 496}, ScaleChanged{2.0f, 2.0f}}) {
        // The events have no names, so the trace shows the variant's index.
        SCOPED_TRACE(event.index());
        // Any one of these kinds is enough, even when it comes after an event that needs no
        // repaint.
        EXPECT_TRUE(must_repaint({PointerMoved{1.0, 2.0}, event}));
    }
}

// The desktop's clipboard keys become a paste carrying the clipboard's text
// or a copy request; every other key, and these keys with other modifiers,
// stay keys.
TEST(InputQueue, ClipboardKeysBecomePastesAndCopiesAndTheirReleasesGo) {
    struct Case {
        const char* name;
        Key key;
        unsigned modifiers;
        const char* becomes;  // "paste", "copy" or "key"
    };
    const Case cases[] = {
        {"Ctrl+V", Key{'V'}, modifier::CONTROL, "paste"},
        {"Ctrl+V with Caps Lock and Num Lock on", Key{'V'}, modifier::CONTROL | modifier::CAPS_LOCK | modifier::NUM_LOCK,
         "paste"},
        {"Shift+Insert", Key::insert, modifier::SHIFT, "paste"},
        {"Ctrl+C", Key{'C'}, modifier::CONTROL, "copy"},
        {"Ctrl+Insert", Key::insert, modifier::CONTROL, "copy"},
        {"V alone", Key{'V'}, 0, "key"},
        {"Ctrl+Shift+V", Key{'V'}, modifier::CONTROL | modifier::SHIFT, "key"},
        {"Ctrl+Alt+C", Key{'C'}, modifier::CONTROL | modifier::ALT, "key"},
        {"Insert alone", Key::insert, 0, "key"},
        {"Ctrl+X", Key{'X'}, modifier::CONTROL, "key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputQueue queue;
        // reads counts calls to the clipboard callback, to show when push_key reads the clipboard
        // and when it does not.
        int reads = 0;
        const auto clipboard = [&reads] {
            ++reads;
            return std::string("line one\nline two");
        };
        queue.push_key(KeyEvent{c.key, 0, KeyAction::press, c.modifiers}, clipboard);
        queue.push_key(KeyEvent{c.key, 0, KeyAction::repeat, c.modifiers}, clipboard);
        // The release carries no modifiers, yet the queue must still see it as the end of the
        // clipboard combination.
        queue.push_key(KeyEvent{c.key, 0, KeyAction::release, 0}, clipboard);  // Ctrl let go first
        const std::vector<InputEvent> frame = queue.take();
        const std::string becomes = c.becomes;
        // Keys that are not clipboard combinations pass through as their press, repeat and release
        // events.
        if (becomes == "key") {
            ASSERT_EQ(frame.size(), 3u);
            EXPECT_EQ(std::get<KeyEvent>(frame[2]).action, KeyAction::release);
            EXPECT_EQ(reads, 0) << "the clipboard is read only for a paste";
            continue;
        }
        // Press and repeat each become a paste or a copy, and the release adds nothing, so two
        // events remain.
        ASSERT_EQ(frame.size(), 2u) << "a held key repeats it, its release is no key";
        for (const InputEvent& event : frame) {
            if (becomes == "paste") {
                ASSERT_TRUE(std::holds_alternative<Pasted>(event));
                EXPECT_EQ(std::get<Pasted>(event).text, "line one\nline two") << "line feeds stay";
            } else {
                EXPECT_TRUE(std::holds_alternative<CopyAsked>(event));
            }
        }
        // The clipboard is read once for each paste event: two reads for press and repeat, none
        // for a copy.
        EXPECT_EQ(reads, becomes == "paste" ? 2 : 0);

        // Only one release is dropped per combination; a release after that one is passed on as a
        // key.
        queue.push_key(KeyEvent{c.key, 0, KeyAction::release, 0}, clipboard);
        ASSERT_EQ(queue.size(), 1u) << "a second release is a key again";
    }
}

}  // namespace
}  // namespace tarnvik::platform
