#include "tarnvik/platform/window.hpp"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <png.h>

#include <fmt/format.h>

#include <cmath>
#include <vector>

namespace tarnvik::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The windowing system reports its failures through one callback; the last
// one is the reason a call failed. Only the window thread touches it.
std::string& last_error() {
    static std::string text;
    return text;
}

void keep_error(int, const char* description) { last_error() = description != nullptr ? description : "unknown"; }

std::string failure(const char* what) {
    return last_error().empty() ? std::string(what) : last_error();
}

// The 8-bit RGBA pixels of a PNG, or none when it cannot be decoded.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};
std::optional<Picture> decode_png(std::span<const unsigned char> png) {
    if (png.empty()) return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    Picture picture{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

Display primary_display() {
    Display display;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (monitor == nullptr) return display;
    float scale_x = 1.0f;
    float scale_y = 1.0f;
    glfwGetMonitorContentScale(monitor, &scale_x, &scale_y);
    display.dpi = 96.0 * static_cast<double>(scale_x);
    int left = 0, top = 0, width = 0, height = 0;
    glfwGetMonitorWorkarea(monitor, &left, &top, &width, &height);
    if (width > 0 && height > 0) display.work_area = Display::Area{double(left), double(top), double(width), double(height)};
    return display;
}

// Points to device pixels at the display's scale, at least one.
int pixels(double points, double scale) { return std::max(1, static_cast<int>(std::lround(points * scale))); }

// The window open on this thread: the clipboard belongs to it, and other
// threads must not touch the windowing system.
thread_local GLFWwindow* open_window = nullptr;

struct OpenWindow {
    explicit OpenWindow(GLFWwindow* window) : window(window) { open_window = window; }
    ~OpenWindow() {
        open_window = nullptr;
        glfwDestroyWindow(window);
    }
    OpenWindow(const OpenWindow&) = delete;
    OpenWindow& operator=(const OpenWindow&) = delete;
    GLFWwindow* window;
};

struct Session {
    Session() { ok = glfwInit() == GLFW_TRUE; }
    ~Session() {
        if (ok) glfwTerminate();
    }
    bool ok = false;
};

}  // namespace

std::expected<void, std::string> run_window(const std::function<WindowLook(const Display&)>& look,
                                            const std::function<bool(bool active)>& frame) {
    last_error().clear();
    glfwSetErrorCallback(keep_error);
    Session session;
    if (!session.ok) return std::unexpected(failure("the windowing system could not be started"));

    const Display display = primary_display();
    const WindowLook wanted = look(display);
    const double scale = display.dpi >= 96.0 ? display.dpi / 96.0 : 1.0;

    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // shown once it stands where it belongs
    GLFWwindow* window = glfwCreateWindow(pixels(wanted.width_pt, scale), pixels(wanted.height_pt, scale),
                                          wanted.title.c_str(), nullptr, nullptr);
    if (window == nullptr) return std::unexpected(failure("no window could be created"));
    const OpenWindow kept(window);
    if (wanted.left_pt && wanted.top_pt) {
        glfwSetWindowPos(window, static_cast<int>(std::lround(*wanted.left_pt * scale)),
                         static_cast<int>(std::lround(*wanted.top_pt * scale)));
    }
    if (auto icon = decode_png(wanted.icon_png)) {
        const GLFWimage image{icon->width, icon->height, icon->rgba.data()};
        glfwSetWindowIcon(window, 1, &image);
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);  // the loop paces the frames itself
    glfwShowWindow(window);

    Clock::time_point next = Clock::now();
    while (glfwWindowShouldClose(window) == GLFW_FALSE) {
        const bool active = glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_TRUE &&
                            glfwGetWindowAttrib(window, GLFW_ICONIFIED) == GLFW_FALSE;
        int width = 0, height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(0.09f, 0.08f, 0.07f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        if (!frame(active)) break;
        glfwSwapBuffers(window);

        // Events that arrive meanwhile are handled at once; the next frame waits for its time.
        next += active ? ACTIVE_FRAME : IDLE_FRAME;
        const Clock::time_point now = Clock::now();
        if (next < now) next = now;
        while (glfwWindowShouldClose(window) == GLFW_FALSE) {
            const double left_s = std::chrono::duration<double>(next - Clock::now()).count();
            if (left_s <= 0.0) break;
            glfwWaitEventsTimeout(left_s);
        }
    }
    return {};
}

std::string window_handle() {
    if (open_window == nullptr) return {};
    const ::Window id = glfwGetX11Window(open_window);
    return id == 0 ? std::string() : fmt::format("x11:{:x}", id);
}

std::expected<void, std::string> set_clipboard(const std::string& text) {
    if (open_window == nullptr) return std::unexpected(std::string("the clipboard: no window is open"));
    last_error().clear();
    glfwSetClipboardString(open_window, text.c_str());
    if (!last_error().empty()) return std::unexpected("the clipboard: " + last_error());
    return {};
}

}  // namespace tarnvik::platform
