// The window on a real X server (started by scripts/services), driven frame by
// frame as the window program drives it: what the X server delivers comes out
// of `begin_frame` as events in the order it came, a press and its release
// between two frames both; the wait ends as asked; the title and the
// clipboard reach the desktop.
#include "tarnvik/platform/window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tarnvik/platform/spawn.hpp"
// After the test framework and the window, whose names (None, Window, Display
// among them) the X headers would spell.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

namespace tarnvik::platform {
namespace {

using namespace std::chrono_literals;

class OpenWindow : public ::testing::Test {
protected:
    std::optional<Window> window;
    ::Display* x = nullptr;  // a second client, playing the user and the window manager
    ::Window id = 0;

    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr || std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs scripts/services";
        auto opened = Window::open([](const Display&) { return WindowLook{"input", 200.0, 100.0, {}, {}, {}}; });
        ASSERT_TRUE(opened) << opened.error();
        window.emplace(std::move(*opened));
        id = std::stoul(window->handle().substr(4), nullptr, 16);
        x = XOpenDisplay(nullptr);
        ASSERT_NE(x, nullptr);
        // Frames until it shows, and the events of showing it are past.
        XWindowAttributes seen{};
        for (int i = 0; i < 100 && (XGetWindowAttributes(x, id, &seen) == 0 || seen.map_state != IsViewable); ++i)
            frame(100ms);
        ASSERT_EQ(seen.map_state, IsViewable);
        frame(200ms);
    }
    void TearDown() override {
        if (x != nullptr) XCloseDisplay(x);
    }

    FrameInput frame(std::chrono::duration<double> wait, WakeOn wake = WakeOn::input) {
        FrameInput input = window->begin_frame(wait, wake);
        window->end_frame();
        return input;
    }

    // Sends an event to the window as the X server would deliver it.
    void send(XEvent event, long mask) {
        event.xany.window = id;
        event.xany.display = x;
        ASSERT_NE(XSendEvent(x, id, False, mask, &event), 0);
    }
    void move(int px, int py) {
        XEvent event{};
        event.xmotion.type = MotionNotify;
        event.xmotion.root = DefaultRootWindow(x);
        event.xmotion.x = px;
        event.xmotion.y = py;
        event.xmotion.same_screen = True;
        send(event, PointerMotionMask);
    }
    void button(int type, unsigned which, int px, int py) {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.root = DefaultRootWindow(x);
        event.xbutton.x = px;
        event.xbutton.y = py;
        event.xbutton.button = which;
        event.xbutton.same_screen = True;
        send(event, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask);
    }
    void key(int type, KeySym symbol, unsigned state, Time time) {
        XEvent event{};
        event.xkey.type = type;
        event.xkey.root = DefaultRootWindow(x);
        event.xkey.time = time;
        event.xkey.state = state;
        event.xkey.keycode = XKeysymToKeycode(x, symbol);
        event.xkey.same_screen = True;
        send(event, type == KeyPress ? KeyPressMask : KeyReleaseMask);
    }
    void close_request() {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        send(event, NoEventMask);
    }
};

// What a frame's event says, in a form a failed check prints whole. Focus,
// pointer entry and size changes the X server sends on its own are left out.
std::vector<std::string> described(const std::vector<InputEvent>& events) {
    std::vector<std::string> lines;
    for (const InputEvent& event : events) {
        if (const auto* k = std::get_if<KeyEvent>(&event)) {
            const char* action = k->action == KeyAction::press ? "press" : k->action == KeyAction::repeat ? "repeat" : "release";
            lines.push_back("key " + std::to_string(static_cast<int>(k->key)) + " " + action + " mods " +
                            std::to_string(k->modifiers));
        } else if (const auto* t = std::get_if<TextEvent>(&event)) {
            lines.push_back("text " + std::to_string(static_cast<unsigned>(t->character)));
        } else if (const auto* b = std::get_if<ButtonEvent>(&event)) {
            lines.push_back("button " + std::to_string(static_cast<int>(b->button)) + (b->pressed ? " down" : " up") +
                            " at " + std::to_string(int(b->x)) + "," + std::to_string(int(b->y)));
        } else if (const auto* m = std::get_if<PointerMoved>(&event)) {
            lines.push_back("move " + std::to_string(int(m->x)) + "," + std::to_string(int(m->y)));
        } else if (const auto* s = std::get_if<Scrolled>(&event)) {
            lines.push_back("scroll " + std::to_string(int(s->right)) + "," + std::to_string(int(s->up)));
        } else if (std::holds_alternative<CloseRequested>(event)) {
            lines.push_back("close");
        } else if (const auto* p = std::get_if<Pasted>(&event)) {
            lines.push_back("paste " + p->text);
        } else if (std::holds_alternative<CopyAsked>(event)) {
            lines.push_back("copy");
        }
    }
    return lines;
}

TEST_F(OpenWindow, InputBetweenTwoFramesArrivesAsEventsInOrder) {
    move(30, 40);
    button(ButtonPress, Button1, 30, 40);
    button(ButtonRelease, Button1, 30, 40);
    button(ButtonPress, Button4, 30, 40);  // the wheel, one notch up
    move(31, 42);
    button(ButtonPress, Button3, 31, 42);
    button(ButtonRelease, Button3, 31, 42);
    key(KeyPress, XK_a, ShiftMask, 1000);
    key(KeyPress, XK_a, ShiftMask, 1030);  // held: the keyboard repeats it
    key(KeyRelease, XK_a, ShiftMask, 1060);
    key(KeyPress, XK_Return, ControlMask, 1100);
    key(KeyRelease, XK_Return, ControlMask, 1110);
    close_request();
    XSync(x, False);

    const FrameInput input = frame(10s, WakeOn::close_request);
    const std::string a = std::to_string('A'), shift = std::to_string(modifier::SHIFT);
    const std::string enter = std::to_string(static_cast<int>(Key::enter)), control = std::to_string(modifier::CONTROL);
    const std::vector<std::string> expected{
        "move 30,40",
        "button 0 down at 30,40",
        "button 0 up at 30,40",
        "scroll 0,1",
        "move 31,42",
        "button 1 down at 31,42",
        "button 1 up at 31,42",
        "key " + a + " press mods " + shift,
        "text " + a,
        "key " + a + " repeat mods " + shift,
        "text " + a,
        "key " + a + " release mods " + shift,
        "key " + enter + " press mods " + control,
        "key " + enter + " release mods " + control,
        "close",
    };
    EXPECT_EQ(described(input.events), expected);
    EXPECT_EQ(input.width, 200);
    EXPECT_EQ(input.height, 100);
    EXPECT_EQ(input.width_px, 200);

    EXPECT_TRUE(described(frame(0s).events).empty()) << "each event is handed over once";
}

// The window program keeps its frames to their pace through input, and a
// GUI answers input at once; a close request always ends the wait.
TEST_F(OpenWindow, TheWaitEndsAtItsTimeOrAtWhatWakesIt) {
    struct Case {
        const char* name;
        WakeOn wake;
        bool closing;
        std::chrono::milliseconds wait;
        bool waits_it_out;
    };
    const Case cases[] = {
        {"input wakes a GUI", WakeOn::input, false, 10'000ms, false},
        {"input waits for the paced frame", WakeOn::close_request, false, 300ms, true},
        {"a close request ends the paced wait", WakeOn::close_request, true, 10'000ms, false},
    };
    int place = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        move(++place, 5);  // a move to where the pointer is already is no event
        if (c.closing) close_request();
        XSync(x, False);
        const auto began = std::chrono::steady_clock::now();
        const FrameInput input = frame(c.wait, c.wake);
        const auto waited = std::chrono::steady_clock::now() - began;
        EXPECT_FALSE(input.events.empty());
        if (c.waits_it_out) {
            EXPECT_GE(waited, c.wait);
        } else {
            EXPECT_LT(waited, c.wait / 2);
        }
    }
}

// The desktop's clipboard keys reach the GUI as a paste of the clipboard's
// text (held by another program) or a copy request, not as keys; a window
// whose content was lost says so.
TEST_F(OpenWindow, ClipboardKeysComeAsPastesAndCopiesAndALostContentAsAnExposure) {
    ASSERT_EQ(run_and_wait({"bash", "-c", "printf 'two\\nlines' | xclip -i -selection clipboard >/dev/null 2>&1"}), 0);
    const Atom clipboard = XInternAtom(x, "CLIPBOARD", False);
    for (int i = 0; i < 100 && XGetSelectionOwner(x, clipboard) == None; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_NE(XGetSelectionOwner(x, clipboard), static_cast<::Window>(None));

    key(KeyPress, XK_v, ControlMask, 2000);
    key(KeyRelease, XK_v, ControlMask, 2010);
    key(KeyPress, XK_Insert, ShiftMask, 2020);
    key(KeyRelease, XK_Insert, ShiftMask, 2030);
    key(KeyPress, XK_c, ControlMask, 2040);
    key(KeyRelease, XK_c, ControlMask, 2050);
    key(KeyPress, XK_Insert, ControlMask, 2060);
    key(KeyRelease, XK_Insert, ControlMask, 2070);
    key(KeyPress, XK_v, 0, 2080);  // a plain V stays a key
    XClearArea(x, id, 0, 0, 0, 0, True);
    XSync(x, False);

    FrameInput input = frame(5s);
    for (int i = 0; i < 20 && std::ranges::none_of(input.events, [](const InputEvent& e) {
                                  return std::holds_alternative<Exposed>(e);
                              });
         ++i) {
        const FrameInput more = frame(100ms);
        input.events.insert(input.events.end(), more.events.begin(), more.events.end());
    }
    const std::string v = std::to_string('V');
    const std::vector<std::string> expected{"paste two\nlines", "paste two\nlines", "copy", "copy", "key " + v + " press mods 0",
                                            "text " + std::to_string('v')};
    EXPECT_EQ(described(input.events), expected);
    EXPECT_TRUE(std::ranges::any_of(input.events, [](const InputEvent& e) { return std::holds_alternative<Exposed>(e); }));
    EXPECT_TRUE(window->set_clipboard("ours"));  // xclip, no longer needed, ends
}

TEST_F(OpenWindow, TitleAndClipboardReachTheDesktop) {
    window->set_title("renamed");
    for (const Cursor shape : {Cursor::text, Cursor::hand, Cursor::hidden, Cursor::arrow}) window->set_cursor(shape);
    frame(0s);
    char* name = nullptr;
    ASSERT_NE(XFetchName(x, id, &name), 0);
    EXPECT_STREQ(name, "renamed");
    XFree(name);

    // Text another program holds is read from it; then this window takes the
    // clipboard over (and the other program, no longer needed, ends).
    const std::filesystem::path held = std::filesystem::temp_directory_path() / ("clip-" + std::to_string(::getpid()));
    std::ofstream(held) << "held by xclip\n";
    ASSERT_EQ(run_and_wait({"xclip", "-i", "-selection", "clipboard", held.string()}), 0);
    std::filesystem::remove(held);
    // xclip serves from a child of its own: wait until that child holds it.
    const Atom clipboard = XInternAtom(x, "CLIPBOARD", False);
    for (int i = 0; i < 100 && XGetSelectionOwner(x, clipboard) == None; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_NE(XGetSelectionOwner(x, clipboard), static_cast<::Window>(None));
    EXPECT_EQ(window->clipboard(), "held by xclip\n");
    ASSERT_TRUE(window->set_clipboard("ours"));
    EXPECT_EQ(window->clipboard(), "ours");

    window->close();
    EXPECT_EQ(window->handle(), "");
    EXPECT_EQ(window->clipboard(), "");
    EXPECT_FALSE(window->set_clipboard("closed"));
}

}  // namespace
}  // namespace tarnvik::platform
