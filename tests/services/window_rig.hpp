#pragma once
// What the checks of a window on the test X server share (scripts/services:
// one 1920 x 1200 x 24 screen, no window manager): a second client of the X
// server that plays the user and the window manager. It finds a window by
// its name, sends the close button's request, reads the screen's pixels
// (what shows, so only what lies on the screen), keeps a PNG of the screen
// when a check failed, and presses keys and clicks through xdotool (XTEST:
// keys go to the window under the pointer, as without a window manager the
// focus follows the pointer).
// X's own headers stay in window_rig.cpp: their macros (None, Status, Bool)
// would rewrite the words of the files that include this one.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

struct _XDisplay;

namespace tarnvik::testing {

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "rgb(" << c.r << "," << c.g << "," << c.b << ")";
}

// Whether two colours differ by at most `tolerance` in each channel.
inline bool near(const Rgb& a, const Rgb& b, int tolerance = 1) {
    return (a.r - b.r <= tolerance && b.r - a.r <= tolerance) && (a.g - b.g <= tolerance && b.g - a.g <= tolerance) &&
           (a.b - b.b <= tolerance && b.b - a.b <= tolerance);
}

// Where the window program's window stands on the test X server (the design
// size at zoom 1, centred), and its top bar's colour, by which a check knows
// the first frame.
namespace window_place {
inline constexpr int LEFT = 152, TOP = 84, WIDTH = 1600, HEIGHT = 992;
inline constexpr int CX = LEFT + WIDTH / 2, CY = TOP + HEIGHT / 2;
inline constexpr Rgb BAR{30, 34, 44};
}  // namespace window_place

// A rectangle of the screen as it showed, in root coordinates.
struct Shot {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // rows top first
    // The pixel at a screen place inside the shot.
    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>((y - top) * width + (x - left))]; }
};

using XWindow = unsigned long;

class WindowRig {
public:
    WindowRig();  // connects to $DISPLAY; `connected` says whether it could
    ~WindowRig();
    WindowRig(const WindowRig&) = delete;
    WindowRig& operator=(const WindowRig&) = delete;
    bool connected() const { return display_ != nullptr; }

    // The window with this name among the root's descendants, or 0.
    XWindow find_window(const std::string& name) const;
    // Waits up to `limit` for it; 0 when it did not come.
    XWindow wait_for_window(const std::string& name, std::chrono::milliseconds limit) const;
    // What a window manager sends when the close button is pressed (WM_DELETE_WINDOW).
    void ask_to_close(XWindow window) const;

    // The screen's pixels in a rectangle, cut to what lies on the screen.
    Shot shot(int left, int top, int width, int height) const;
    Rgb pixel(int x, int y) const { return shot(x, y, 1, 1).at(x, y); }
    // Waits up to `limit` until the pixel shows `colour` (a first drawn frame, a change).
    bool wait_for_pixel(int x, int y, Rgb colour, std::chrono::milliseconds limit) const;
    // Writes the whole screen as a PNG; whether it could.
    bool keep_screen(const std::filesystem::path& png) const;
    // Keeps the screen beside the test program as <test name>.png when the
    // running test has failed, and says where.
    void keep_screen_if_failed() const;

    // xdotool: moves the pointer there (screen coordinates) and presses the
    // keys ("ctrl+q", "Escape") or clicks a button (1 left, 3 right).
    static bool key_at(int x, int y, const std::string& keys);
    static bool click_at(int x, int y, int button = 1);
    // Runs xdotool with these arguments; whether it ended with status 0.
    static bool xdotool(const std::vector<std::string>& arguments);

private:
    _XDisplay* display_ = nullptr;
};

}  // namespace tarnvik::testing
