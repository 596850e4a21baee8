// How soon a click shows in the idle window: a running Bellowyn (started by
// bench/window_soak.sh on an X server of its own, 1600 × 992 at its place on a
// screen without a window manager) gets a click on Fine, as the X server would
// deliver it, and the time until the button's pixels change on the screen is
// measured; the next click turns Fine back. The clicks are sent to the window
// as events (a pointer move, a press, a release), so no program start or
// input-faking extension stands between the clock and the window.
// Goal: shown within 50 ms (p95) while idle. Benchmark only; not run in CI.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The window with this name among the root's descendants, or 0.
Window find_named(Display* display, Window under, const char* name) {
    char* found = nullptr;
    if (XFetchName(display, under, &found) != 0 && found != nullptr) {
        const bool same = std::strcmp(found, name) == 0;
        XFree(found);
        if (same) return under;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, under, &root, &parent, &children, &count) == 0) return 0;
    Window result = 0;
    for (unsigned i = 0; i < count && result == 0; ++i) result = find_named(display, children[i], name);
    if (children != nullptr) XFree(children);
    return result;
}

// A pixel of the screen as it shows (read from the root: what the window presented).
unsigned long pixel_at(Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return value;
}

void send_button(Display* display, Window window, int x, int y, bool press) {
    XEvent event{};
    event.xbutton.type = press ? ButtonPress : ButtonRelease;
    event.xbutton.display = display;
    event.xbutton.window = window;
    event.xbutton.root = DefaultRootWindow(display);
    event.xbutton.time = CurrentTime;
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.button = Button1;
    event.xbutton.state = press ? 0 : Button1Mask;
    event.xbutton.same_screen = True;
    XSendEvent(display, window, True, press ? ButtonPressMask : ButtonReleaseMask, &event);
}

void send_motion(Display* display, Window window, int x, int y) {
    XEvent event{};
    event.xmotion.type = MotionNotify;
    event.xmotion.display = display;
    event.xmotion.window = window;
    event.xmotion.root = DefaultRootWindow(display);
    event.xmotion.time = CurrentTime;
    event.xmotion.x = x;
    event.xmotion.y = y;
    event.xmotion.same_screen = True;
    XSendEvent(display, window, True, PointerMotionMask, &event);
}

void ClickShown(benchmark::State& state) {
    Display* display = XOpenDisplay(nullptr);
    const Window window = display != nullptr ? find_named(display, DefaultRootWindow(display), "Bellowyn") : 0;
    if (window == 0) {
        state.SkipWithError("no Bellowyn window on $DISPLAY: run bench/window_soak.sh");
        if (display != nullptr) XCloseDisplay(display);
        return;
    }
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    // Fine is the top bar's rightmost button (its zoomed place in the window).
    const double zoom = attributes.width / 1600.0;
    const int x = attributes.width - static_cast<int>(34 * zoom);
    const int y = static_cast<int>(17 * zoom);
    int probe_x = 0, probe_y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x - static_cast<int>(18 * zoom),
                          y - static_cast<int>(6 * zoom), &probe_x, &probe_y, &child);
    send_motion(display, window, x, y);
    XFlush(display);
    std::this_thread::sleep_for(500ms);  // hovered, and idle again

    std::vector<double> shown_ms;
    for (auto _ : state) {
        const unsigned long before = pixel_at(display, probe_x, probe_y);
        const Clock::time_point sent = Clock::now();
        send_button(display, window, x, y, true);
        send_button(display, window, x, y, false);
        XFlush(display);
        while (pixel_at(display, probe_x, probe_y) == before && Clock::now() - sent < 2s)
            std::this_thread::sleep_for(200us);
        const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
        state.SetIterationTime(seconds);
        shown_ms.push_back(seconds * 1e3);
        std::this_thread::sleep_for(300ms);  // idle again before the next click
    }
    std::ranges::sort(shown_ms);
    if (!shown_ms.empty()) {
        state.counters["p50_ms"] = shown_ms[shown_ms.size() / 2];
        state.counters["p95_ms"] = shown_ms[std::min(shown_ms.size() - 1, shown_ms.size() * 95 / 100)];
        state.counters["max_ms"] = shown_ms.back();
    }
    XCloseDisplay(display);
}
BENCHMARK(ClickShown)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
