/*
 * Holds one X connection to the default display, opened on construction and closed on destruction,
 * and serves the window checks through it. Windows are found by name with a depth-first walk from
 * the root window. Colours are read back from the root window as row-major RGB shots, and a single
 * pixel or a window is polled until a deadline. The close request a window manager would send is
 * sent straight to the window. Pointer and keys go through the xdotool program, run and waited
 * for. On failure the whole screen can be kept as a PNG.
 */
#include "window_rig.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include "tarnvik/platform/spawn.hpp"
// After the test framework, whose names the X headers' macros would spell.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <thread>

namespace tarnvik::testing {
namespace {

using namespace std::chrono_literals;

// Tests the window's own name first, then each child in the order XQueryTree lists them, stopping
// at the first hit; 0 when no window in the subtree bears the name.
XWindow find_under(Display* display, Window under, const std::string& name) {
    char* found = nullptr;
    if (XFetchName(display, under, &found) != 0 && found != nullptr) {
        const bool same = name == found;
        // The name is freed before the return so that a match leaks nothing.
        XFree(found);
        if (same) return under;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XWindow hit = 0;
    if (XQueryTree(display, under, &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count && hit == 0; ++i) hit = find_under(display, children[i], name);
        if (children != nullptr) XFree(children);
    }
    return hit;
}

// A channel of a pixel by its mask (8 bits on a 24-bit screen).
int channel(unsigned long pixel, unsigned long mask) {
    // Scales a channel of any width to 0–255. For the 5-bit mask 0xF800: shift 11, top 31, so a
    // value of 31 gives 255 and 16 gives 131; an 8-bit mask gives the value as it is.
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long value = (pixel & mask) >> shift;
    const unsigned long top = mask >> shift;
    return static_cast<int>(value * 255 / top);
}

}  // namespace

// XOpenDisplay gives null when no X server answers; the object is still built, and callers check
// connected() before using it.
WindowRig::WindowRig() : display_(XOpenDisplay(nullptr)) {}
WindowRig::~WindowRig() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

XWindow WindowRig::find_window(const std::string& name) const {
    return find_under(display_, DefaultRootWindow(display_), name);
}

XWindow WindowRig::wait_for_window(const std::string& name, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (const XWindow found = find_window(name)) return found;
        // The deadline is checked after a search, so even a zero limit searches once.
        if (std::chrono::steady_clock::now() > until) return 0;
        std::this_thread::sleep_for(50ms);
    }
}

void WindowRig::ask_to_close(XWindow window) const {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    // The WM_DELETE_WINDOW atom in the first word and no timestamp make the standard close request
    // of the WM_PROTOCOLS convention.
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &close);
    // Without the flush the request could stay in Xlib's buffer, since nothing after it talks to
    // the server.
    XFlush(display_);
}

Shot WindowRig::shot(int left, int top, int width, int height) const {
    const int screen_width = DisplayWidth(display_, DefaultScreen(display_));
    const int screen_height = DisplayHeight(display_, DefaultScreen(display_));
    Shot shot;
    // The rectangle is clipped to the screen: left -10 with width 30 becomes left 0 with width 20,
    // and a rectangle wholly off the screen gives an empty shot.
    shot.left = std::clamp(left, 0, screen_width);
    shot.top = std::clamp(top, 0, screen_height);
    shot.width = std::clamp(left + width, 0, screen_width) - shot.left;
    shot.height = std::clamp(top + height, 0, screen_height) - shot.top;
    if (shot.width <= 0 || shot.height <= 0) return Shot{};
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), shot.left, shot.top, static_cast<unsigned>(shot.width),
                              static_cast<unsigned>(shot.height), AllPlanes, ZPixmap);
    if (image == nullptr) return Shot{};
    // Pixels go row after row, so (x, y) within the shot sits at y * width + x.
    shot.pixels.reserve(static_cast<std::size_t>(shot.width * shot.height));
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            shot.pixels.push_back(
                Rgb{channel(pixel, image->red_mask), channel(pixel, image->green_mask), channel(pixel, image->blue_mask)});
        }
    }
    XDestroyImage(image);
    return shot;
}

bool WindowRig::wait_for_pixel(int x, int y, Rgb colour, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const Shot one = shot(x, y, 1, 1);
        // An empty shot for a point off the screen never matches, so that case waits out the whole
        // limit and returns false.
        if (!one.pixels.empty() && one.at(x, y) == colour) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
}

bool WindowRig::keep_screen(const std::filesystem::path& png) const {
    const Shot all = shot(0, 0, DisplayWidth(display_, DefaultScreen(display_)), DisplayHeight(display_, DefaultScreen(display_)));
    if (all.pixels.empty()) return false;
    std::vector<unsigned char> rgb;
    rgb.reserve(all.pixels.size() * 3);
    for (const Rgb& c : all.pixels) {
        rgb.push_back(static_cast<unsigned char>(c.r));
        rgb.push_back(static_cast<unsigned char>(c.g));
        rgb.push_back(static_cast<unsigned char>(c.b));
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(all.width);
    image.height = static_cast<png_uint_32>(all.height);
    image.format = PNG_FORMAT_RGB;
    // A row stride of 0 lets libpng take packed rows of width * 3 bytes, which is how the buffer
    // above is filled.
    return png_image_write_to_file(&image, png.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

void WindowRig::keep_screen_if_failed() const {
    // Only after a failure and with a display is the screen kept; the file goes to the working
    // directory as Suite.Test.png.
    if (!::testing::Test::HasFailure() || !connected()) return;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path png =
        std::filesystem::current_path() / (std::string(test->test_suite_name()) + "." + test->name() + ".png");
    if (keep_screen(png)) std::cerr << "the screen as it showed: " << png.string() << "\n";
}

bool WindowRig::xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"xdotool"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // True only when xdotool exits with 0.
    return platform::run_and_wait(words) == 0;
}

bool WindowRig::key_at(int x, int y, const std::string& keys) {
    // --sync makes xdotool wait until the pointer has arrived before it sends the keys.
    return xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "key", keys});
}

bool WindowRig::click_at(int x, int y, int button) {
    return xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

}  // namespace tarnvik::testing
