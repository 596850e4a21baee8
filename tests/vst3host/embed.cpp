/*
 * Gives the checks an embedding host on X11, built from a run loop, a parent window and a frame.
 * RunLoop polls the registered descriptors and fires due timers, and it holds a reference on every
 * handler from register to unregister. Parent keeps an X connection of its own: pump() answers a
 * child made inside it with the XEmbed handshake, and the input, resize and GLX helpers all act on
 * that connection. Frame resizes the Parent before telling the view, and it passes IRunLoop
 * queries on to its RunLoop, so a view that asks the frame for a run loop reaches the one the
 * checks turn.
 */
#include "vst3host/embed.hpp"

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <algorithm>
#include <thread>

namespace vst3host {

using namespace tarnvik_vst::vst3;
using Clock = std::chrono::steady_clock;

// [section] run loop

tresult RunLoop::queryInterface(const char* iid, void** obj) {
    // A null out-pointer is refused before anything is written.
    if (obj == nullptr) return kInvalidArgument;
    if (same_id(iid, FUnknown_iid) || same_id(iid, linux_ui::IRunLoop_iid)) {
        // The caller receives a counted reference and must give it back through release().
        addRef();
        *obj = static_cast<linux_ui::IRunLoop*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// As the hosts: a second handler for one descriptor and a timer of 0 ms are refused.
tresult RunLoop::registerEventHandler(linux_ui::IEventHandler* handler, int fd) {
    if (handler == nullptr || fd < 0) return kInvalidArgument;
    // Duplicates are judged by descriptor only, so a second registration for an already watched fd
    // fails even with a different handler.
    if (std::ranges::any_of(handlers_, [fd](const Watch& w) { return w.fd == fd; })) return kInvalidArgument;
    // This reference is held until unregisterEventHandler releases it.
    handler->addRef();
    handlers_.push_back(Watch{handler, fd});
    return kResultTrue;
}

tresult RunLoop::unregisterEventHandler(linux_ui::IEventHandler* handler) {
    const auto found = std::ranges::find(handlers_, handler, &Watch::handler);
    // An unknown handler is answered with kResultFalse and nothing is released.
    if (found == handlers_.end()) return kResultFalse;
    handlers_.erase(found);
    handler->release();
    return kResultTrue;
}

tresult RunLoop::registerTimer(linux_ui::ITimerHandler* handler, std::uint64_t milliseconds) {
    // A zero period is refused, because such a timer would be due on every turn.
    if (handler == nullptr || milliseconds == 0) return kInvalidArgument;
    handler->addRef();
    const std::chrono::milliseconds period(milliseconds);
    // The first firing comes one period after registration; a 16 ms timer registered at t is first
    // due at t + 16 ms.
    timers_.push_back(Timer{handler, period, Clock::now() + period});
    return kResultTrue;
}

tresult RunLoop::unregisterTimer(linux_ui::ITimerHandler* handler) {
    const auto found = std::ranges::find(timers_, handler, &Timer::handler);
    if (found == timers_.end()) return kResultFalse;
    timers_.erase(found);
    handler->release();
    return kResultTrue;
}

bool RunLoop::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    // Every call into a plug-in handler goes through this wrapper, so the hooks bracket it and
    // `calls` counts it.
    const auto call = [this](const std::function<void()>& what) {
        if (before_call) before_call();
        what();
        ++calls;
        if (after_call) after_call();
    };
    for (;;) {
        if (each_turn) each_turn();
        // done is checked after each_turn and before any wait, so a condition already met returns
        // true even with a zero limit.
        if (done()) return true;
        const auto now = Clock::now();
        if (now >= until) return false;
        auto next = until;
        // The loop sleeps toward the earliest timer or the deadline, whichever comes first.
        for (const Timer& t : timers_) next = std::min(next, t.due);
        std::vector<pollfd> watched;
        for (const Watch& w : handlers_) watched.push_back(pollfd{w.fd, POLLIN, 0});
        const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        // The wait is clamped to 0 through 10 ms, so each_turn and done run at least every 10 ms.
        // A timer due in 25 ms gives a 10 ms wait, and one already overdue gives 0.
        poll(watched.data(), watched.size(), static_cast<int>(std::clamp<long long>(wait_ms, 0, 10)));
        // A handler may unregister itself or others: each is looked up again before its call.
        for (const pollfd& p : watched) {
            // Errors and hang-ups are delivered as well, so a handler sees its descriptor close.
            if ((p.revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
            const auto found = std::ranges::find(handlers_, p.fd, &Watch::fd);
            // The handler may have been unregistered by an earlier handler in this same turn.
            if (found == handlers_.end()) continue;
            linux_ui::IEventHandler* handler = found->handler;
            call([handler, fd = p.fd] { handler->onFDIsSet(fd); });
        }
        // Due times are judged after the event handlers have run, not at the moment the loop woke.
        const auto after = Clock::now();
        std::vector<linux_ui::ITimerHandler*> due;
        for (Timer& t : timers_) {
            if (t.due > after) continue;
            // The next due time counts from now, not from the missed one, so a late timer fires
            // once rather than in a burst. With a 16 ms period due at 100 and checked at 130, it
            // is next due at 146.
            t.due = after + t.period;
            due.push_back(t.handler);
        }
        // Due timers are gathered first and called afterwards, because a timer callback may
        // unregister timers and erase from timers_.
        for (linux_ui::ITimerHandler* handler : due) {
            // A timer removed by an earlier callback in this turn is skipped.
            if (std::ranges::find(timers_, handler, &Timer::handler) == timers_.end()) continue;
            call([handler] { handler->onTimer(); });
        }
    }
}

// [section] parent

namespace {
::Display* parent_display(void* display) { return static_cast<::Display*>(display); }

// These are XEmbed message numbers, carried in data.l[1] of the client message.
constexpr long XEMBED_EMBEDDED_NOTIFY = 0;
constexpr long XEMBED_WINDOW_ACTIVATE = 1;
constexpr long XEMBED_REQUEST_FOCUS = 3;
constexpr long XEMBED_FOCUS_IN = 4;
// This is a flag bit in the second word of _XEMBED_INFO, not a message number.
constexpr long XEMBED_MAPPED = 1;

// data.l[0] carries the time, l[1] the message, l[2] the detail, and l[3] and l[4] the data words.
// With no event mask, the event goes to the client that owns `to`.
void parent_send_xembed(::Display* display, ::Window to, long message, long detail, long data1, long data2) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = to;
    event.xclient.message_type = XInternAtom(display, "_XEMBED", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = message;
    event.xclient.data.l[2] = detail;
    event.xclient.data.l[3] = data1;
    event.xclient.data.l[4] = data2;
    XSendEvent(display, to, False, NoEventMask, &event);
}

// This handler swallows X errors, so a request on a child that has already been destroyed does not
// end the process through Xlib's default handler.
int parent_ignore_errors(::Display*, XErrorEvent*) { return 0; }
}  // namespace

struct Parent::Gl {
    GLXContext context = nullptr;
    GLXPbuffer drawable = 0;
};

std::expected<std::unique_ptr<Parent>, std::string> Parent::open(int width, int height, int left, int top) {
    ::Display* display = XOpenDisplay(nullptr);
    // A failed connection is answered with an error and leaves no Parent behind.
    if (display == nullptr) return std::unexpected(std::string("no X display"));
    // A plain new is used because the constructor is private.
    std::unique_ptr<Parent> parent(new Parent());
    parent->display_ = display;
    XSetWindowAttributes attributes{};
    // SubstructureNotifyMask is what delivers CreateNotify for windows made inside the parent, and
    // pump relies on those events.
    attributes.event_mask = SubstructureNotifyMask | StructureNotifyMask;
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    attributes.override_redirect = True;  // stands where it is made, with or without a window manager
    parent->window_ = XCreateWindow(display, DefaultRootWindow(display), left, top, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                    CWEventMask | CWBackPixel | CWOverrideRedirect, &attributes);
    XStoreName(display, parent->window_, "editor host");
    XMapRaised(display, parent->window_);
    // The sync makes sure the window exists on the server before a plug-in is given its handle.
    XSync(display, False);
    return parent;
}

Parent::~Parent() {
    ::Display* display = parent_display(display_);
    if (gl_) {
        // The host context is released from current before it is destroyed.
        if (glXGetCurrentContext() == gl_->context) glXMakeContextCurrent(display, None, None, nullptr);
        glXDestroyContext(display, gl_->context);
        glXDestroyPbuffer(display, gl_->drawable);
    }
    // After destroy() the window is already gone, and destroying it twice would be an X error.
    if (!destroyed_) XDestroyWindow(display, window_);
    XCloseDisplay(display);
}

void Parent::pump() {
    ::Display* display = parent_display(display_);
    // The atoms are interned anew on each call, since the Parent keeps none.
    const Atom info_atom = XInternAtom(display, "_XEMBED_INFO", False);
    const Atom xembed = XInternAtom(display, "_XEMBED", False);
    // The loop drains only the events already pending and never blocks.
    while (XPending(display) > 0) {
        XEvent event{};
        XNextEvent(display, &event);
        // Only direct children of the parent are embedded; windows made deeper inside are ignored.
        if (event.type == CreateNotify && event.xcreatewindow.parent == window_) {
            // As the sample host: the client's _XEMBED_INFO must be there and must not say mapped.
            const ::Window child = event.xcreatewindow.window;
            auto* before = XSetErrorHandler(parent_ignore_errors);
            Atom type = None;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char* data = nullptr;
            // Two 32-bit items are read: the version and the flags.
            const int read = XGetWindowProperty(display, child, info_atom, 0, 2, False, info_atom, &type, &format,
                                                &items, &left, &data);
            // A client whose property is missing, of the wrong type or too short is recorded as a
            // fault and left unmapped.
            if (read != Success || type != info_atom || format != 32 || items < 2) {
                faults.push_back("no _XEMBED_INFO");
            } else if ((reinterpret_cast<long*>(data)[1] & XEMBED_MAPPED) != 0) {
                faults.push_back("already mapped");
            } else {
                // The handshake runs in this order: the embedded notice carrying the parent window
                // as data1, the map, the activation, and focus-in with detail 1.
                parent_send_xembed(display, child, XEMBED_EMBEDDED_NOTIFY, 0, static_cast<long>(window_), 0);
                XMapWindow(display, child);
                parent_send_xembed(display, child, XEMBED_WINDOW_ACTIVATE, 0, 0, 0);
                parent_send_xembed(display, child, XEMBED_FOCUS_IN, 1, 0, 0);
                embedded.push_back(child);
            }
            if (data != nullptr) XFree(data);
            // The sync comes before the handler is restored, so errors from these requests arrive
            // while they are still ignored.
            XSync(display, False);
            XSetErrorHandler(before);
        } else if (event.type == ClientMessage && event.xclient.message_type == xembed &&
                   event.xclient.data.l[1] == XEMBED_REQUEST_FOCUS) {
            auto* before = XSetErrorHandler(parent_ignore_errors);
            // A focus request gives the keyboard to every window inside the parent, not only to
            // the one that asked.
            for (const std::uint64_t child : children()) XSetInputFocus(display, child, RevertToParent, CurrentTime);
            XSync(display, False);
            XSetErrorHandler(before);
        }
    }
}

// The sync makes the new size reach the server before resizeView goes on to call onSize.
void Parent::resize(int width, int height) {
    XResizeWindow(parent_display(display_), window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(parent_display(display_), False);
}

void Parent::destroy() {
    // A second call does nothing.
    if (destroyed_) return;
    XDestroyWindow(parent_display(display_), window_);
    XSync(parent_display(display_), False);
    destroyed_ = true;
}

std::vector<std::uint64_t> Parent::children() const {
    std::vector<std::uint64_t> out;
    // The result is empty after destroy() and whenever XQueryTree fails.
    if (destroyed_) return out;
    ::Window root = 0, up = 0;
    ::Window* inside = nullptr;
    unsigned count = 0;
    if (XQueryTree(parent_display(display_), window_, &root, &up, &inside, &count) != 0) {
        // XQueryTree lists the children in stacking order, bottom-most first.
        out.assign(inside, inside + count);
        if (inside != nullptr) XFree(inside);
    }
    return out;
}

void Parent::move_pointer(int x, int y) {
    ::Display* display = parent_display(display_);
    ::Window child = 0;
    int rx = 0, ry = 0;
    // XTEST motion takes screen coordinates, so parent coordinates are translated. With the parent
    // at (100, 50), the point (10, 20) goes to (110, 70).
    XTranslateCoordinates(display, window_, DefaultRootWindow(display), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(display, DefaultScreen(display), rx, ry, CurrentTime);
    flush();
}

void Parent::button(unsigned button, bool pressed) {
    XTestFakeButtonEvent(parent_display(display_), button, pressed ? True : False, CurrentTime);
    flush();
}

void Parent::key(unsigned long keysym, bool pressed) {
    ::Display* display = parent_display(display_);
    // A key symbol with no key on this display maps to keycode 0.
    const KeyCode code = XKeysymToKeycode(display, keysym);
    XTestFakeKeyEvent(display, code, pressed ? True : False, CurrentTime);
    flush();
}

// XSync waits until the server has processed every request, so the faked input has been delivered
// before the check goes on.
void Parent::flush() { XSync(parent_display(display_), False); }

bool Parent::make_host_context() {
    ::Display* display = parent_display(display_);
    // A pbuffer-capable RGBA configuration is asked for, since the context never draws to a
    // window.
    const int wanted[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, None};
    int found = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), wanted, &found);
    if (configs == nullptr || found < 1) return false;
    auto gl = std::make_unique<Gl>();
    // A 4 × 4 pbuffer is enough, because the drawable only needs to exist for the context to be
    // made current.
    const int size[] = {GLX_PBUFFER_WIDTH, 4, GLX_PBUFFER_HEIGHT, 4, None};
    gl->drawable = glXCreatePbuffer(display, configs[0], size);
    gl->context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
    XFree(configs);
    // When no context is made, false is returned and no Gl is kept.
    if (gl->context == nullptr) return false;
    gl_ = std::move(gl);
    return true;
}

void Parent::host_context_current() {
    // This does nothing when make_host_context has not succeeded.
    if (gl_) glXMakeContextCurrent(parent_display(display_), gl_->drawable, gl_->drawable, gl_->context);
}

bool Parent::host_context_is_current() const {
    // The context, the drawable and the display must all still match, so a plug-in that leaves any
    // one of them changed is caught.
    return gl_ && glXGetCurrentContext() == gl_->context && glXGetCurrentDrawable() == gl_->drawable &&
           glXGetCurrentDisplay() == parent_display(display_);
}

// [section] frame

tresult Frame::queryInterface(const char* iid, void** obj) {
    // A null out-pointer is refused before anything is written.
    if (obj == nullptr) return kInvalidArgument;
    if (same_id(iid, FUnknown_iid) || same_id(iid, IPlugFrame_iid)) {
        addRef();
        *obj = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
    // The run loop adds its own reference when it answers. With no run loop set, this query falls
    // through to kNoInterface.
    if (run_loop != nullptr && same_id(iid, linux_ui::IRunLoop_iid)) return run_loop->queryInterface(iid, obj);
    *obj = nullptr;
    return kNoInterface;
}

// As the sample host: the parent is resized, then the view told, in the same call.
tresult Frame::resizeView(IPlugView* view, ViewRect* new_size) {
    // Null arguments are refused before anything is recorded.
    if (view == nullptr || new_size == nullptr) return kInvalidArgument;
    // Every request is recorded, including the ones refused below.
    asked.push_back(*new_size);
    if (refuse) return kResultFalse;
    // The width is right minus left and the height is bottom minus top, so {0, 0, 800, 600}
    // resizes the parent to 800 × 600.
    if (parent != nullptr) parent->resize(new_size->right - new_size->left, new_size->bottom - new_size->top);
    // The view hears of its new size only after the parent has been resized.
    view->onSize(new_size);
    return kResultTrue;
}

}  // namespace vst3host
