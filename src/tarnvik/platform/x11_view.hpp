#pragma once
// The plug-in editor's window: an X11 child window with an OpenGL 3.3 core
// profile context (GLX) inside a window a host gives, driven by its caller
// one frame at a time on the host's user-interface thread, as the program's
// window is (window.hpp), with a parent and a size of its own:
//   open (parent, size) ─► pump (X events in; on the host's timer or when the
//   connection is readable) ─► begin_frame (context current, events) ─► the
//   GUI's frame ─► end_frame (painted when changed, swapped, context back) ─┐
//                 ▲──────────────────────────────────────────────────────────┘
//   ─► close (or let it go)
// The host and other plug-ins share the thread: every step puts back the GL
// context, the widget toolkit's current context and the clipboard owner that
// were current before it, and traps the X errors of its own requests (Xlib's
// default handler would end the host). Each view has its own connection.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "tarnvik/platform/frame_services.hpp"
#include "tarnvik/platform/window.hpp"
#include "tarnvik/platform/window_input.hpp"

struct ImDrawData;

namespace tarnvik::platform {

// One key from the X server, as the editor passes it on: `keysym` the
// unshifted key symbol, `state` the X modifier mask, `text` what the layout
// typed (UTF-8; on presses only). Needs no display.
struct X11Key {
    unsigned long keysym = 0;
    unsigned state = 0;
    bool pressed = true;
    std::string text;
};
// The X modifier bits the editor reads (X.h's ShiftMask, ControlMask, Mod1Mask).
namespace x11_state {
inline constexpr unsigned SHIFT = 1u << 0;
inline constexpr unsigned CONTROL = 1u << 2;
inline constexpr unsigned ALT = 1u << 3;
}  // namespace x11_state

// The events a key makes: a `KeyEvent` for Backspace, Tab, Return, Escape,
// Space, Page Up, Page Down, End, Home, the arrows, Delete, F1 to F3, and R
// while Ctrl is held (with Alt held only Page Up and Page Down, carrying
// it); then each typed character as a `TextEvent`, codes up to 31 and 127
// to 159 dropped. Letters so reach the GUI as text only, and Ctrl+V as nothing.
void add_key_events(const X11Key& key, std::vector<InputEvent>& events);
// A pointer button's events: buttons 1, 3, 2 → left, right, middle; 4 and 5
// → a wheel notch up (+1) and down (−1) on their press; others nothing.
void add_button_events(unsigned button, bool pressed, double x, double y, unsigned state,
                       std::vector<InputEvent>& events);

class X11View {
public:
    // Opens the child window `width` × `height` pixels (each at least 1) in
    // the X window `parent`, on its own connection to the display, with its
    // GL context and painter. Fails with "the window could not be made", "no
    // OpenGL surface for the window", "no OpenGL for the window: {}" or "the
    // screen cannot be drawn with this OpenGL: {}", leaving nothing behind.
    static std::expected<X11View, std::string> open(std::uint64_t parent, int width, int height);

    X11View(X11View&&) noexcept;
    X11View& operator=(X11View&&) noexcept;
    ~X11View();  // closes

    // The connection's file descriptor, to watch for readable; -1 once closed.
    int connection() const;
    // The X window id of the child; 0 once closed.
    std::uint64_t window() const;
    // Reads every event that has arrived: input is queued for the next
    // frame, clipboard requests are answered at once, and the window's
    // destruction (by the host, with its parent) is noticed.
    void pump();
    // The window went away without `close` (destroyed with its parent): only
    // `close` is left to do, and it touches nothing of the dead window.
    bool gone() const;
    // Input, an expose or a resize waits for a frame.
    bool frame_wanted() const;

    // Makes the view's context current (the one before is kept, the toolkit's
    // too), registers the view's clipboard for this thread, carries out the
    // queued texture releases and hands over the events since the last frame.
    FrameInput begin_frame();
    // What the GUI's frame uses while it runs: textures, time, repaint requests.
    FrameServices& services();
    // Paints `drawn` when it differs from the frame shown (or an expose or a
    // resize came), swaps, and puts back what `begin_frame` replaced. None:
    // the window is cleared to black and swapped.
    void end_frame(ImDrawData* drawn);
    // The wait the last frame asked for (`none` when it asked nothing).
    std::optional<std::chrono::milliseconds> repaint_asked() const;

    // Resizes the child (no move, no stacking change).
    void resize(int width, int height);
    // Frees the painter's GL objects (in the view's context, then the context
    // before is current again), the context, the window unless it is gone,
    // and the connection. Closing twice is harmless.
    void close();

    // The painter's frame count, for checks: frames painted and swapped.
    std::uint64_t painted() const;

private:
    struct State;
    explicit X11View(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tarnvik::platform
