#include "tarnvik/platform/window.hpp"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#include <GLFW/glfw3native.h>
#include <GL/glx.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "tarnvik/platform/png_picture.hpp"

namespace tarnvik::platform {
namespace {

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

// Our key, modifier and button codes are the windowing system's own, so
// that a callback passes them on unchanged; checked here, once.
constexpr std::pair<Key, int> SAME_KEYS[] = {
    {Key::unknown, GLFW_KEY_UNKNOWN}, {Key{' '}, GLFW_KEY_SPACE}, {Key{'\''}, GLFW_KEY_APOSTROPHE},
    {Key{'0'}, GLFW_KEY_0}, {Key{'9'}, GLFW_KEY_9}, {Key{'A'}, GLFW_KEY_A}, {Key{'Z'}, GLFW_KEY_Z},
    {Key{'`'}, GLFW_KEY_GRAVE_ACCENT}, {Key::escape, GLFW_KEY_ESCAPE}, {Key::enter, GLFW_KEY_ENTER},
    {Key::tab, GLFW_KEY_TAB}, {Key::backspace, GLFW_KEY_BACKSPACE}, {Key::insert, GLFW_KEY_INSERT},
    {Key::del, GLFW_KEY_DELETE}, {Key::right, GLFW_KEY_RIGHT}, {Key::left, GLFW_KEY_LEFT}, {Key::down, GLFW_KEY_DOWN},
    {Key::up, GLFW_KEY_UP}, {Key::page_up, GLFW_KEY_PAGE_UP}, {Key::page_down, GLFW_KEY_PAGE_DOWN},
    {Key::home, GLFW_KEY_HOME}, {Key::end, GLFW_KEY_END}, {Key::caps_lock, GLFW_KEY_CAPS_LOCK},
    {Key::scroll_lock, GLFW_KEY_SCROLL_LOCK}, {Key::num_lock, GLFW_KEY_NUM_LOCK},
    {Key::print_screen, GLFW_KEY_PRINT_SCREEN}, {Key::pause, GLFW_KEY_PAUSE}, {Key::f1, GLFW_KEY_F1},
    {Key::f2, GLFW_KEY_F2}, {Key::f3, GLFW_KEY_F3}, {Key::f4, GLFW_KEY_F4}, {Key::f5, GLFW_KEY_F5},
    {Key::f6, GLFW_KEY_F6}, {Key::f7, GLFW_KEY_F7}, {Key::f8, GLFW_KEY_F8}, {Key::f9, GLFW_KEY_F9},
    {Key::f10, GLFW_KEY_F10}, {Key::f11, GLFW_KEY_F11}, {Key::f12, GLFW_KEY_F12},
    {Key::keypad_enter, GLFW_KEY_KP_ENTER}, {Key::left_shift, GLFW_KEY_LEFT_SHIFT},
    {Key::left_control, GLFW_KEY_LEFT_CONTROL}, {Key::left_alt, GLFW_KEY_LEFT_ALT},
    {Key::left_super, GLFW_KEY_LEFT_SUPER}, {Key::right_shift, GLFW_KEY_RIGHT_SHIFT},
    {Key::right_control, GLFW_KEY_RIGHT_CONTROL}, {Key::right_alt, GLFW_KEY_RIGHT_ALT},
    {Key::right_super, GLFW_KEY_RIGHT_SUPER}, {Key::menu, GLFW_KEY_MENU},
};
static_assert(std::ranges::all_of(SAME_KEYS, [](const auto& pair) { return static_cast<int>(pair.first) == pair.second; }));
static_assert(modifier::SHIFT == GLFW_MOD_SHIFT && modifier::CONTROL == GLFW_MOD_CONTROL && modifier::ALT == GLFW_MOD_ALT &&
              modifier::SUPER == GLFW_MOD_SUPER && modifier::CAPS_LOCK == GLFW_MOD_CAPS_LOCK &&
              modifier::NUM_LOCK == GLFW_MOD_NUM_LOCK);
static_assert(static_cast<int>(MouseButton::left) == GLFW_MOUSE_BUTTON_LEFT &&
              static_cast<int>(MouseButton::right) == GLFW_MOUSE_BUTTON_RIGHT &&
              static_cast<int>(MouseButton::middle) == GLFW_MOUSE_BUTTON_MIDDLE &&
              static_cast<int>(MouseButton::eighth) == GLFW_MOUSE_BUTTON_LAST);

// The window open on this thread: the clipboard belongs to it, and other
// threads must not touch the windowing system.
thread_local Window* open_window = nullptr;

struct Session {
    Session() { ok = glfwInit() == GLFW_TRUE; }
    ~Session() {
        if (ok) glfwTerminate();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    bool ok = false;
};

// What the windowing system's callbacks reach through the window: its input
// queue, and whether the window's size, focus or iconified state may have
// changed since they were last asked of the display server. Each question is
// a round trip to the server, so an idle window asks only after something
// arrived: every such change comes as an event that runs a callback here.
struct WindowWatch {
    InputQueue queue;
    bool stale = true;
};

WindowWatch& watch_of(GLFWwindow* window) { return *static_cast<WindowWatch*>(glfwGetWindowUserPointer(window)); }

// The windowing system's callbacks, each turning what it reports into one
// event in the queue of the window it names.
InputQueue& queue_of(GLFWwindow* window) {
    WindowWatch& watch = watch_of(window);
    watch.stale = true;
    return watch.queue;
}

void on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
    const KeyAction what = action == GLFW_PRESS    ? KeyAction::press
                           : action == GLFW_REPEAT ? KeyAction::repeat
                                                   : KeyAction::release;
    const auto clipboard = [window] {
        const char* text = glfwGetClipboardString(window);
        return text != nullptr ? std::string(text) : std::string();
    };
    queue_of(window).push_key(KeyEvent{static_cast<Key>(key), scancode, what, static_cast<unsigned>(mods)}, clipboard);
}
void on_text(GLFWwindow* window, unsigned codepoint) { queue_of(window).push(TextEvent{static_cast<char32_t>(codepoint)}); }
void on_button(GLFWwindow* window, int button, int action, int mods) {
    if (button < GLFW_MOUSE_BUTTON_1 || button > GLFW_MOUSE_BUTTON_LAST) return;
    queue_of(window).push_button(static_cast<MouseButton>(button), action == GLFW_PRESS, static_cast<unsigned>(mods));
}
void on_move(GLFWwindow* window, double x, double y) { queue_of(window).push(PointerMoved{x, y}); }
void on_enter(GLFWwindow* window, int entered) { queue_of(window).push(PointerInside{entered == GLFW_TRUE}); }
void on_scroll(GLFWwindow* window, double right, double up) { queue_of(window).push(Scrolled{right, up}); }
void on_focus(GLFWwindow* window, int focused) { queue_of(window).push(FocusChanged{focused == GLFW_TRUE}); }
void on_size(GLFWwindow* window, int width, int height) { queue_of(window).push(WindowResized{width, height}); }
void on_framebuffer(GLFWwindow* window, int width, int height) {
    queue_of(window).push(FramebufferResized{width, height});
}
void on_scale(GLFWwindow* window, float x, float y) { queue_of(window).push(ScaleChanged{x, y}); }
// The window never closes on its own: its caller decides, and may keep it
// open (to ask about unsaved changes first).
void on_close(GLFWwindow* window) {
    glfwSetWindowShouldClose(window, GLFW_FALSE);
    queue_of(window).push(CloseRequested{});
}
void on_refresh(GLFWwindow* window) { queue_of(window).push(Exposed{}); }
// Iconified or restored: no event of its own, but the state is asked again.
void on_iconify(GLFWwindow* window, int) { watch_of(window).stale = true; }

int standard_shape(Cursor cursor) {
    switch (cursor) {
        case Cursor::text: return GLFW_IBEAM_CURSOR;
        case Cursor::hand: return GLFW_HAND_CURSOR;
        case Cursor::crosshair: return GLFW_CROSSHAIR_CURSOR;
        case Cursor::resize_horizontal: return GLFW_HRESIZE_CURSOR;
        case Cursor::resize_vertical: return GLFW_VRESIZE_CURSOR;
        case Cursor::arrow:
        case Cursor::hidden: break;
    }
    return GLFW_ARROW_CURSOR;
}

// GLX_MESA_copy_sub_buffer's call: copies a part of the back buffer to the screen.
using CopySubBuffer = void (*)(::Display*, GLXDrawable, int, int, int, int);

// The call when the display offers the extension and the window draws through GLX.
CopySubBuffer part_copier(GLFWwindow* window) {
    ::Display* display = glfwGetX11Display();
    if (display == nullptr || glfwGetGLXWindow(window) == 0) return nullptr;
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (extensions == nullptr) return nullptr;
    // Whole words of the list only.
    const std::string_view wanted = "GLX_MESA_copy_sub_buffer";
    std::string_view rest = extensions;
    bool offered = false;
    while (!rest.empty() && !offered) {
        const std::size_t end = std::min(rest.find(' '), rest.size());
        offered = rest.substr(0, end) == wanted;
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    if (!offered) return nullptr;
    return reinterpret_cast<CopySubBuffer>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
}

}  // namespace

struct Window::State {
    Session session;  // first made, last gone
    GLFWwindow* window = nullptr;
    CopySubBuffer copy_part = nullptr;  // none: frames are swapped in whole
    int shown_width = 0, shown_height = 0;  // the framebuffer's size at the last swap
    WindowWatch watch;
    FrameInput looked;  // the window's sizes, focus and state as last asked (no events)
    std::map<Cursor, GLFWcursor*> cursors;  // made when first asked for

    ~State() {
        for (const auto& [shape, cursor] : cursors) glfwDestroyCursor(cursor);
        if (window != nullptr) glfwDestroyWindow(window);
    }
};

Window::Window(std::unique_ptr<State> state) : state_(std::move(state)) { open_window = this; }
Window::Window(Window&& other) noexcept : state_(std::move(other.state_)) {
    if (open_window == &other) open_window = this;
}
Window& Window::operator=(Window&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
        if (open_window == &other) open_window = this;
    }
    return *this;
}
Window::~Window() { close(); }

void Window::close() {
    if (open_window == this) open_window = nullptr;
    state_.reset();
}

std::expected<Window, std::string> Window::open(const std::function<WindowLook(const Display&)>& look) {
    last_error().clear();
    glfwSetErrorCallback(keep_error);
    auto state = std::make_unique<State>();
    if (!state->session.ok) return std::unexpected(failure("the windowing system could not be started"));

    const Display display = primary_display();
    const WindowLook wanted = look(display);
    const double scale = display.dpi >= 96.0 ? display.dpi / 96.0 : 1.0;

    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // shown once it stands where it belongs
    // The context the painter's shaders are written for, as the plug-in's editor asks too.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(pixels(wanted.width_pt, scale), pixels(wanted.height_pt, scale),
                                          wanted.title.c_str(), nullptr, nullptr);
    if (window == nullptr) return std::unexpected(failure("no window could be created"));
    state->window = window;
    if (wanted.left_pt && wanted.top_pt) {
        glfwSetWindowPos(window, static_cast<int>(std::lround(*wanted.left_pt * scale)),
                         static_cast<int>(std::lround(*wanted.top_pt * scale)));
    }
    if (auto icon = decode_png(wanted.icon_png)) {
        const GLFWimage image{icon->width, icon->height, icon->rgba.data()};
        glfwSetWindowIcon(window, 1, &image);
    }
    glfwSetWindowUserPointer(window, &state->watch);
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_text);
    glfwSetMouseButtonCallback(window, on_button);
    glfwSetCursorPosCallback(window, on_move);
    glfwSetCursorEnterCallback(window, on_enter);
    glfwSetScrollCallback(window, on_scroll);
    glfwSetWindowFocusCallback(window, on_focus);
    glfwSetWindowSizeCallback(window, on_size);
    glfwSetFramebufferSizeCallback(window, on_framebuffer);
    glfwSetWindowContentScaleCallback(window, on_scale);
    glfwSetWindowCloseCallback(window, on_close);
    glfwSetWindowRefreshCallback(window, on_refresh);
    glfwSetWindowIconifyCallback(window, on_iconify);
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(window, &x, &y);
    state->watch.queue.place_pointer(x, y);

    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);  // the caller paces the frames itself
    state->copy_part = part_copier(window);
    glfwShowWindow(window);
    return Window(std::move(state));
}

FrameInput Window::begin_frame(std::chrono::duration<double> wait, WakeOn wake) {
    FrameInput input;
    if (!state_) return input;
    GLFWwindow* window = state_->window;
    InputQueue& queue = state_->watch.queue;

    // Events are handled as they come; the wait ends at its time or once
    // what has arrived wakes it.
    const auto woken = [&] { return queue.close_requested() || (wake == WakeOn::input && queue.size() > 0); };
    const auto until = std::chrono::steady_clock::now() + wait;
    glfwPollEvents();
    while (!woken()) {
        const double left_s = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
        if (left_s <= 0.0) break;
        glfwWaitEventsTimeout(left_s);
    }

    if (glfwGetCurrentContext() != window) glfwMakeContextCurrent(window);
    FrameInput& looked = state_->looked;
    if (state_->watch.stale) {
        state_->watch.stale = false;
        glfwGetWindowSize(window, &looked.width, &looked.height);
        glfwGetFramebufferSize(window, &looked.width_px, &looked.height_px);
        looked.focused = glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_TRUE;
        looked.minimised = glfwGetWindowAttrib(window, GLFW_ICONIFIED) == GLFW_TRUE;
    }
    float scale_y = 1.0f;
    glfwGetWindowContentScale(window, &looked.scale, &scale_y);  // kept by the windowing system: no round trip
    input = looked;
    input.events = queue.take();
    return input;
}

void Window::end_frame() {
    if (state_) glfwSwapBuffers(state_->window);
}

bool Window::shows_parts() const { return state_ && state_->copy_part != nullptr; }

bool Window::show(std::span<const PixelRect> parts) {
    if (!state_ || parts.empty()) return false;
    if (state_->copy_part == nullptr) {
        end_frame();
        return true;
    }
    // The size this frame was drawn at.
    const int width = state_->looked.width_px, height = state_->looked.height_px;
    if (width != state_->shown_width || height != state_->shown_height) {
        state_->shown_width = width;
        state_->shown_height = height;
        end_frame();
        return true;
    }
    // One copy of the rectangle around every part: the back buffer holds the
    // whole new frame, and one copy reaches the screen as one request, so that
    // nothing that reads the screen ever sees some parts new and others old.
    int left = width, right = 0, top = height, bottom = 0;
    for (const PixelRect& part : parts) {
        left = std::min(left, std::clamp(part.left, 0, width));
        right = std::max(right, std::clamp(part.right, 0, width));
        top = std::min(top, std::clamp(part.top, 0, height));
        bottom = std::max(bottom, std::clamp(part.bottom, 0, height));
    }
    // GL counts rows from the bottom.
    if (right > left && bottom > top)
        state_->copy_part(glfwGetX11Display(), glfwGetGLXWindow(state_->window), left, height - bottom, right - left,
                          bottom - top);
    return false;
}

void Window::maximize() {
    if (state_) glfwMaximizeWindow(state_->window);
}

void Window::set_title(const std::string& title) {
    if (state_) glfwSetWindowTitle(state_->window, title.c_str());
}

std::string Window::clipboard() const {
    if (!state_) return {};
    const char* text = glfwGetClipboardString(state_->window);
    return text != nullptr ? std::string(text) : std::string();
}

std::expected<void, std::string> Window::set_clipboard(const std::string& text) {
    if (!state_) return std::unexpected(std::string("the clipboard: the window is closed"));
    last_error().clear();
    glfwSetClipboardString(state_->window, text.c_str());
    if (!last_error().empty()) return std::unexpected("the clipboard: " + last_error());
    return {};
}

void Window::set_cursor(Cursor cursor) {
    if (!state_) return;
    GLFWwindow* window = state_->window;
    if (cursor == Cursor::hidden) {
        glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
        return;
    }
    glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    GLFWcursor*& made = state_->cursors[cursor];
    if (made == nullptr) made = glfwCreateStandardCursor(standard_shape(cursor));
    glfwSetCursor(window, made);  // none made: the system's arrow
}

std::string Window::handle() const {
    if (!state_) return {};
    const ::Window id = glfwGetX11Window(state_->window);
    return id == 0 ? std::string() : fmt::format("x11:{:x}", id);
}

std::string window_handle() { return open_window != nullptr ? open_window->handle() : std::string(); }

namespace {
thread_local ClipboardHolder* clipboard_holder = nullptr;
}  // namespace

ClipboardHolder* hold_clipboard_with(ClipboardHolder* holder) { return std::exchange(clipboard_holder, holder); }

std::expected<void, std::string> set_clipboard(const std::string& text) {
    if (clipboard_holder != nullptr) return clipboard_holder->hold(text);
    if (open_window == nullptr) return std::unexpected(std::string("the clipboard: no window is open"));
    return open_window->set_clipboard(text);
}

}  // namespace tarnvik::platform
