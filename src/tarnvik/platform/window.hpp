#pragma once
// The program's window with an OpenGL 3.3 core profile context, through the
// desktop's windowing system, driven by its caller one frame at a time as an
// immediate-mode GUI's backend is; the caller owns the loop and its pace:
//   open ─► begin_frame (wait, context current, input events) ─► draw ─► end_frame (show) ─┐
//             ▲────────────────────────────────────────────────────────────────────────────┘
//   ─► close (or let the window go)
// The title, the clipboard and the pointer's shape are calls on the open
// window. One window at a time in the process, used only on the thread that
// opened it (the window thread): the windowing system allows no other.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarnvik/platform/frame_services.hpp"
#include "tarnvik/platform/window_input.hpp"

namespace tarnvik::platform {

// What the primary display offers.
struct Display {
    struct Area {
        double left = 0.0;    // device pixels
        double top = 0.0;
        double width = 0.0;
        double height = 0.0;
    };
    std::optional<Area> work_area;  // none when it cannot be read
    double dpi = 96.0;              // the display's content scale × 96
};

struct WindowLook {
    std::string title;
    double width_pt = 0.0;                    // inner size in points (pixels × 96 / dpi)
    double height_pt = 0.0;
    std::optional<double> left_pt, top_pt;    // none: the windowing system places it
    std::span<const unsigned char> icon_png;  // no icon when it cannot be decoded
};

// What `begin_frame` hands over: the input since the frame before, and how
// the window stands now.
struct FrameInput {
    std::vector<InputEvent> events;  // oldest first
    int width = 0;                   // the inner size in screen coordinates, as pointer positions are
    int height = 0;
    int width_px = 0;  // the framebuffer drawn into
    int height_px = 0;
    float scale = 1.0f;      // the content scale: 1 at 96 DPI
    bool focused = false;    // the window has the keyboard focus
    bool minimised = false;  // iconified: nothing of it shows
};

// What ends `begin_frame`'s wait before its time is up, besides a close
// request: any input (a GUI answers input at once), or nothing else (a frame
// kept to its pace).
enum class WakeOn { input, close_request };

class Window {
public:
    // Opens the window that `look` describes for the primary display, hidden
    // until it stands where it belongs, with its OpenGL 3.3 core profile
    // context current and no wait for the display's refresh (the caller
    // paces). Fails with the windowing system's reason when no window or
    // OpenGL context can be had.
    static std::expected<Window, std::string> open(const std::function<WindowLook(const Display&)>& look);

    Window(Window&&) noexcept;
    Window& operator=(Window&&) noexcept;
    ~Window();  // closes

    // Waits at most `wait` for input (0 or less: takes what has arrived and
    // returns), then makes the window's context current and hands over what
    // arrived since the last frame began. A close request closes nothing: it
    // comes as an event, and the caller closes the window or keeps it.
    FrameInput begin_frame(std::chrono::duration<double> wait, WakeOn wake = WakeOn::input);
    // Shows what was drawn since `begin_frame`. A frame that drew nothing
    // leaves it out, and what shows stays as it was.
    void end_frame();
    // Whether the window shows parts of its back buffer (the display's
    // extension that copies a part to the screen): it then never swaps, and
    // its back buffer keeps the frame drawn last for the next one to change.
    bool shows_parts() const;
    // Shows `parts` of what was drawn (framebuffer pixels): each copied from
    // the back buffer where the window shows parts, else the whole frame as
    // `end_frame`. No parts: nothing changes. The first frame, and the first
    // at a new framebuffer size, is swapped in whole instead (the display
    // learns the new size of the back buffer only from a swap); then the back
    // buffer holds nothing known and the answer is true: the next frame must
    // be drawn whole.
    bool show(std::span<const PixelRect> parts);
    // Destroys the window and leaves the windowing system; the object is then
    // closed and every call on it does nothing. Closing twice is harmless.
    void close();

    // Asks the window manager to maximize the window (without one, nothing happens).
    void maximize();
    void set_title(const std::string& title);
    // The clipboard's text, asked of whichever program holds it; empty when it
    // holds no text.
    std::string clipboard() const;
    // Puts the text on the clipboard, held by this window. Fails with "the
    // clipboard: {}" (why).
    std::expected<void, std::string> set_clipboard(const std::string& text);
    // The pointer's shape over the window.
    void set_cursor(Cursor cursor);
    // The windowing system's name for the window, as the desktop portal takes
    // a parent window ("x11:1a00004"); empty once closed.
    std::string handle() const;

private:
    struct State;
    explicit Window(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The window open on the calling thread, for code that holds no `Window`
// (the live state's actions, a file box finding its parent): its handle,
// empty when none.
std::string window_handle();
// Its clipboard, as `Window::set_clipboard`, or the holder registered for
// this thread; fails with "the clipboard: no window is open" when it has neither.
std::expected<void, std::string> set_clipboard(const std::string& text);

// Holds the clipboard for a thread that has no program window: the plug-in's
// editor, registered around each of its frames on the host's thread.
class ClipboardHolder {
public:
    virtual std::expected<void, std::string> hold(const std::string& text) = 0;

protected:
    ~ClipboardHolder() = default;
};
// Registers `holder` (none: the window's own again) for this thread; gives
// the one registered before, to be put back.
ClipboardHolder* hold_clipboard_with(ClipboardHolder* holder);

}  // namespace tarnvik::platform
