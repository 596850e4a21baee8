#pragma once
// The program's window with an OpenGL context, on the calling thread, through
// the desktop's windowing system. The caller decides the size and place from
// what the display offers, and draws one frame at a time; the loop paces the
// frames (one every 33 ms while the window has the focus, every 200 ms while
// it does not) and returns when the window closes.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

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

inline constexpr std::chrono::milliseconds ACTIVE_FRAME{33};
inline constexpr std::chrono::milliseconds IDLE_FRAME{200};

// Opens the window that `look` describes for the primary display and calls
// `frame` once per frame, after clearing it and before showing it, with
// whether the window has the focus; `frame` answers false to close it. Closing
// the window ends the loop. Fails, before any frame, with the windowing
// system's reason when no window or OpenGL context can be had.
std::expected<void, std::string> run_window(const std::function<WindowLook(const Display&)>& look,
                                            const std::function<bool(bool active)>& frame);

// The windowing system's name for the window open on the calling thread, as
// the desktop portal takes a parent window ("x11:1a00004"); empty when none.
std::string window_handle();

// Puts the text on the clipboard, held by the window open on the calling
// thread (the window thread), as the windowing system's text. Fails with "the
// clipboard: {}" (why) when this thread has no window open.
std::expected<void, std::string> set_clipboard(const std::string& text);

}  // namespace tarnvik::platform
