/*
 * Runs a GUI editor inside a host's X11 window as an embedded child window with its own display
 * connection and a GLX OpenGL 3.3 core context. `pump` turns X events into input events queued in
 * `State`, and answers clipboard requests at once. `begin_frame` saves the thread's GL context,
 * toolkit context and clipboard holder, makes the view's own current and hands over the queue;
 * `end_frame` paints, swaps and puts all three back. Every group of X requests runs under an
 * `ErrorTrap` so server errors are counted instead of reaching the host's handler. `close`, or the
 * destructor, ends an open frame first and then frees everything through `State`.
 */
#include "tarnvik/platform/x11_view.hpp"

// Sections: [section] keys and buttons · [section] errors and contexts · [section] the view's state ·
// [section] opening · [section] events and the clipboard · [section] frames · [section] closing

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/platform/painter.hpp"

namespace tarnvik::platform {

// [section] keys and buttons

namespace {

// Expects a lower-case keysym, as `add_key_events` passes it; letters other than space get no
// `Key` here and so reach the GUI only as text.
std::optional<Key> x11_view_key(unsigned long keysym) {
    switch (keysym) {
        case XK_BackSpace: return Key::backspace;
        case XK_Tab: return Key::tab;
        case XK_Return: return Key::enter;
        case XK_Escape: return Key::escape;
        case XK_space: return Key{' '};
        case XK_Page_Up: return Key::page_up;
        case XK_Page_Down: return Key::page_down;
        case XK_End: return Key::end;
        case XK_Home: return Key::home;
        case XK_Left: return Key::left;
        case XK_Right: return Key::right;
        case XK_Up: return Key::up;
        case XK_Down: return Key::down;
        case XK_Delete: return Key::del;
        case XK_F1: return Key::f1;
        case XK_F2: return Key::f2;
        case XK_F3: return Key::f3;
        default: return std::nullopt;
    }
}

// The characters of a UTF-8 text; an ill-formed sequence ends it.
std::vector<char32_t> x11_view_characters(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t at = 0; at < text.size();) {
        const base::Utf8Character c = base::utf8_character_at(text, at);
        if (!c.valid) break;
        out.push_back(c.code);
        // Moves to the end the decoder reports for the character, so each turn takes one whole
        // sequence.
        at = c.end;
    }
    return out;
}

// Only Shift, Control and Mod1 (taken as Alt) are kept; Lock and the other modifier bits are
// dropped.
unsigned x11_view_modifiers(unsigned state) {
    unsigned held = 0;
    if ((state & x11_state::SHIFT) != 0) held |= modifier::SHIFT;
    if ((state & x11_state::CONTROL) != 0) held |= modifier::CONTROL;
    if ((state & x11_state::ALT) != 0) held |= modifier::ALT;
    return held;
}

}  // namespace

// Keeps the header's own mask values in step with X.h, so callers can build an `X11Key` without
// including Xlib.
static_assert(x11_state::SHIFT == ShiftMask && x11_state::CONTROL == ControlMask && x11_state::ALT == Mod1Mask);

// The key part goes first and the text after it, so a typed letter with Ctrl held gives no
// `KeyEvent` but still its text on the press.
void add_key_events(const X11Key& key, std::vector<InputEvent>& events) {
    const bool alt = (key.state & x11_state::ALT) != 0;
    const bool ctrl = (key.state & x11_state::CONTROL) != 0;
    unsigned long symbol = key.keysym;
    // Folds upper-case letter keysyms to lower case, so R and r are handled alike; e.g. XK_R plus
    // the distance XK_a − XK_A gives XK_r.
    if (symbol >= XK_A && symbol <= XK_Z) symbol += XK_a - XK_A;
    std::optional<Key> passed = x11_view_key(symbol);
    // Ctrl+R becomes `Key{'R'}`, even though `x11_view_key` gives nothing for r.
    if (symbol == XK_r && ctrl) passed = Key{'R'};
    // With Alt held the system keeps every key to itself but the page keys, which carry it.
    if (alt && passed != Key::page_up && passed != Key::page_down) passed.reset();
    if (passed) {
        unsigned held = x11_view_modifiers(key.state) & ~modifier::ALT;
        if (alt) held |= modifier::ALT;
        events.emplace_back(KeyEvent{*passed, 0, key.pressed ? KeyAction::press : KeyAction::release, held});
    }
    // Text comes only from presses; a release gives at most its `KeyEvent`.
    if (!key.pressed) return;
    for (const char32_t c : x11_view_characters(key.text)) {
        // Drops C0 controls, DEL and the C1 range, so Return, Tab and Backspace come as keys only:
        // the Return press's text of code 13 is skipped while `Key::enter` stays.
        if (c <= 31 || (c >= 127 && c <= 159)) continue;
        events.emplace_back(TextEvent{c});
    }
}

// X numbers the middle button 2 and the right button 3, hence the order of the cases.
void add_button_events(unsigned button, bool pressed, double x, double y, unsigned state,
                       std::vector<InputEvent>& events) {
    const unsigned held = x11_view_modifiers(state);
    switch (button) {
        case Button1: events.emplace_back(ButtonEvent{MouseButton::left, pressed, held, x, y}); break;
        case Button3: events.emplace_back(ButtonEvent{MouseButton::right, pressed, held, x, y}); break;
        case Button2: events.emplace_back(ButtonEvent{MouseButton::middle, pressed, held, x, y}); break;
        // Wheel notches count on the press only; the release of buttons 4 and 5 adds nothing, so
        // each notch is one `Scrolled`.
        case Button4:
            if (pressed) events.emplace_back(Scrolled{0.0, 1.0});
            break;
        case Button5:
            if (pressed) events.emplace_back(Scrolled{0.0, -1.0});
            break;
        default: break;
    }
}

// [section] errors and contexts

namespace {

// The X errors of one group of our requests, caught by a handler of our own
// for the group's time and then the handler before is put back. Errors of
// other connections go on to that handler.
struct X11ViewErrors {
    ::Display* display = nullptr;
    // The handler in place before the trap, which errors of other displays are passed to.
    int (*before)(::Display*, XErrorEvent*) = nullptr;
    int count = 0;
};
// The innermost trap in force, or null when none is.
X11ViewErrors* x11_view_trap = nullptr;  // the host's user-interface thread only

// Returning 0 lets Xlib go on after a counted error instead of running the default handler; with
// no trap and no earlier handler the error is ignored.
int x11_view_on_error(::Display* display, XErrorEvent* error) {
    X11ViewErrors* trap = x11_view_trap;
    if (trap != nullptr && display == trap->display) {
        ++trap->count;
        return 0;
    }
    if (trap != nullptr && trap->before != nullptr) return trap->before(display, error);
    return 0;
}

// A scoped guard: construction syncs and installs `x11_view_on_error`; destruction syncs again, so
// late errors of the group are still counted, and then puts back the earlier handler and the outer
// trap.
class ErrorTrap {
public:
    explicit ErrorTrap(::Display* display) : outer_(x11_view_trap) {
        XSync(display, False);  // errors of earlier requests are not this group's
        errors_.display = display;
        // `XSetErrorHandler` returns the handler it replaces; it is kept to be put back in
        // `finish`.
        errors_.before = XSetErrorHandler(x11_view_on_error);
        x11_view_trap = &errors_;
    }
    ~ErrorTrap() { finish(); }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Waits for the server's answers to the group; whether any was an error.
    bool failed() {
        // A full round trip, so every reply and error of the group's requests has come in before
        // the count is read.
        XSync(errors_.display, False);
        return errors_.count > 0;
    }

private:
    void finish() {
        // Syncs before the handler is put back, so errors of this group still in flight land in
        // this trap's count.
        XSync(errors_.display, False);
        XSetErrorHandler(errors_.before);
        x11_view_trap = outer_;
    }
    X11ViewErrors errors_;
    X11ViewErrors* outer_;
};

// The GL context current on the thread, to be made current again.
struct GlCurrent {
    ::Display* display = nullptr;
    GLXDrawable draw = 0;
    GLXDrawable read = 0;
    GLXContext context = nullptr;

    // A snapshot of display, draw and read drawables and context, each null or 0 when no context
    // is current.
    static GlCurrent now() {
        return {glXGetCurrentDisplay(), glXGetCurrentDrawable(), glXGetCurrentReadDrawable(), glXGetCurrentContext()};
    }
    // Makes it current again; with none, lets `ours` go from the thread.
    void restore(::Display* ours) const {
        // The saved context goes back with both of its drawables; when none was current, `ours` is
        // left with no context current.
        if (context != nullptr && display != nullptr) {
            glXMakeContextCurrent(display, draw, read, context);
        } else {
            glXMakeContextCurrent(ours, None, None, nullptr);
        }
    }
};

using CreateContextAttribs = GLXContext (*)(::Display*, GLXFBConfig, GLXContext, Bool, const int*);

constexpr int GLX_CONTEXT_MAJOR = 0x2091;  // GLX_ARB_create_context
constexpr int GLX_CONTEXT_MINOR = 0x2092;
constexpr int GLX_CONTEXT_FLAGS = 0x2094;
constexpr int GLX_CONTEXT_FORWARD = 0x0002;
constexpr int GLX_CONTEXT_PROFILE = 0x9126;  // GLX_ARB_create_context_profile
constexpr int GLX_CONTEXT_CORE = 0x0001;

// The XEmbed protocol version written into `_XEMBED_INFO` by `open`, and the message code for a
// focus request sent to the embedder by `pump`.
constexpr long XEMBED_VERSION = 0;
constexpr long XEMBED_REQUEST_FOCUS = 3;

}  // namespace

// [section] the view's state

class X11ViewServices final : public FrameServices {
public:
    // Set by `open` once the painter exists; the texture calls below go straight to it.
    Painter* painter = nullptr;
    // The shortest wait asked for during the current frame; `begin_frame` clears it.
    std::optional<std::chrono::milliseconds> asked;

    std::string clipboard() override { return {}; }  // the editor makes no paste
    void set_cursor(Cursor) override {}              // the arrow stays, as the view's window has it
    int largest_texture_side() const override { return painter->largest_texture_side(); }
    std::optional<TextureId> upload(int width, int height, std::span<const std::uint8_t> rgba) override {
        return painter->upload(width, height, rgba);
    }
    void release(TextureId texture) override { painter->release(texture); }
    // Negative waits count as 0 and the shortest request wins: asks of 50 ms then 16 ms leave 16
    // ms; an ask of −5 ms leaves 0.
    void repaint_after(std::chrono::milliseconds after) override {
        after = std::max(after, std::chrono::milliseconds{0});
        asked = asked ? std::min(*asked, after) : after;
    }
    // Seconds on the steady clock, as a double.
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

// The view's own state, also the clipboard holder that `begin_frame` registers for the frame's
// duration.
struct X11View::State final : ClipboardHolder {
    ::Display* display = nullptr;
    ::Window parent = 0;
    ::Window window = 0;
    Colormap colormap = 0;
    ::Cursor arrow_cursor = 0;
    GLXFBConfig config = nullptr;
    GLXContext context = nullptr;
    GLXPbuffer spare = 0;  // a drawable to free GL objects in once the window is gone
    XIM input_method = nullptr;
    XIC input_context = nullptr;
    Atom clipboard_atom = 0, targets_atom = 0, utf8_atom = 0, xembed_atom = 0;
    std::unique_ptr<Painter> painter;
    X11ViewServices services;
    std::vector<InputEvent> events;
    // Kept at 1 or more, as `open` and `pump` clamp them.
    int width = 1, height = 1;
    // Set when the window was destroyed by others or its drawable failed; from then on no request
    // touches the window.
    bool gone = false;
    bool repaint = true;  // exposed or resized: the next frame is shown whole
    std::string clipboard_text;
    // Counts swapped frames only; frames `end_frame` skips leave it unchanged.
    std::uint64_t painted = 0;
    // What begin_frame replaced, put back by end_frame.
    GlCurrent gl_before;
    ImGuiContext* toolkit_before = nullptr;
    ClipboardHolder* holder_before = nullptr;
    // Stops a second `begin_frame` before `end_frame`, and tells `close` that a frame must be
    // ended first.
    bool in_frame = false;

    // The text is stored before ownership is claimed; the round trip of `XGetSelectionOwner` tells
    // whether the claim held. Requests for the text are answered in `pump`.
    std::expected<void, std::string> hold(const std::string& text) override {
        if (gone || window == 0) return std::unexpected(std::string("the clipboard: the editor is closed"));
        clipboard_text = text;
        XSetSelectionOwner(display, clipboard_atom, window, CurrentTime);
        if (XGetSelectionOwner(display, clipboard_atom) != window)
            return std::unexpected(std::string("the clipboard: another program keeps it"));
        XFlush(display);
        return {};
    }

    // Once the window is gone its drawable cannot be used, so the 1×1 pbuffer stands in.
    bool make_current() const {
        if (gone) return glXMakeContextCurrent(display, spare, spare, context) == True;
        return glXMakeContextCurrent(display, window, window, context) == True;
    }

    // Everything, in reverse order of making; the dead window is not touched.
    void free_all() {
        // Null display: `XOpenDisplay` failed in `open` and nothing else was made.
        if (display == nullptr) return;
        // Frees under a trap, so errors from resources the server has already dropped do not reach
        // the host's handler.
        ErrorTrap trap(display);
        if (context != nullptr) {
            const GlCurrent before = GlCurrent::now();
            // The context is made current only on the pbuffer, never on the window, which may
            // already be dead.
            const bool current = spare != 0 && glXMakeContextCurrent(display, spare, spare, context) == True;
            if (current && painter) {
                painter->delete_released();
                painter.reset();
            }
            painter.release();  // without its context current its objects go with the context
            // The thread's earlier context is back before the view's context is destroyed.
            before.restore(display);
            glXDestroyContext(display, context);
            context = nullptr;
        }
        if (spare != 0) glXDestroyPbuffer(display, spare);
        if (input_context != nullptr) XDestroyIC(input_context);
        if (input_method != nullptr) XCloseIM(input_method);
        // A gone window was destroyed with its parent; it is not destroyed a second time.
        if (window != 0 && !gone) XDestroyWindow(display, window);
        if (arrow_cursor != 0) XFreeCursor(display, arrow_cursor);
        if (colormap != 0) XFreeColormap(display, colormap);
        spare = 0;
        input_context = nullptr;
        input_method = nullptr;
        window = 0;
        arrow_cursor = 0;
        colormap = 0;
    }

    // Frees the resources first, since each needs the connection, then closes it; a failed `open`
    // cleans up through this destructor.
    ~State() {
        if (display == nullptr) return;
        free_all();
        XCloseDisplay(display);
        display = nullptr;
    }
};

X11View::X11View(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11View::X11View(X11View&&) noexcept = default;
// The view's own state is closed before the other's is taken.
X11View& X11View::operator=(X11View&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}
X11View::~X11View() { close(); }

// [section] opening

std::expected<X11View, std::string> X11View::open(std::uint64_t parent, int width, int height) {
    // Every early return below destroys `state`, whose destructor frees what was made so far.
    auto state = std::make_unique<State>();
    // Sizes are clamped, so 0 or −20 gives 1.
    state->width = std::max(1, width);
    state->height = std::max(1, height);
    state->parent = static_cast<::Window>(parent);
    state->display = XOpenDisplay(nullptr);
    // A zero parent is rejected only after the display has been opened; the `State` destructor
    // closes it again.
    if (state->display == nullptr || parent == 0) return std::unexpected(std::string("the window could not be made"));
    ::Display* display = state->display;
    const int screen = DefaultScreen(display);

    // A config usable for both the window and the spare pbuffer: 8-bit RGBA, double-buffered, no
    // depth or stencil.
    const int wanted[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT | GLX_PBUFFER_BIT,
                          GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                          GLX_ALPHA_SIZE, 8, GLX_DOUBLEBUFFER, True, GLX_DEPTH_SIZE, 0, GLX_STENCIL_SIZE, 0, None};
    int found = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, wanted, &found);
    if (configs == nullptr || found < 1) {
        if (configs != nullptr) XFree(configs);
        return std::unexpected(std::string("no OpenGL surface for the window"));
    }
    // Takes the first match; GLX sorts the list it returns best first.
    state->config = configs[0];
    XFree(configs);
    XVisualInfo* visual = glXGetVisualFromFBConfig(display, state->config);
    // The visual gives the depth and visual for the colormap and window below.
    if (visual == nullptr) return std::unexpected(std::string("no OpenGL surface for the window"));

    {
        ErrorTrap trap(display);
        // A colormap of the chosen visual, since the child's visual can differ from its parent's.
        state->colormap = XCreateColormap(display, state->parent, visual->visual, AllocNone);
        XSetWindowAttributes attributes{};
        attributes.colormap = state->colormap;
        attributes.border_pixel = 0;
        // With no background the server does not clear the window on exposure; the contents stay
        // until the next frame paints.
        attributes.background_pixmap = None;
        // Structure events bring resizes and the window's destruction; property and focus events
        // are selected but `pump` takes no case for them.
        attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                                PointerMotionMask | EnterWindowMask | LeaveWindowMask | KeyPressMask |
                                KeyReleaseMask | FocusChangeMask | PropertyChangeMask;
        state->window = XCreateWindow(display, state->parent, 0, 0, static_cast<unsigned>(state->width),
                                      static_cast<unsigned>(state->height), 0, visual->depth, InputOutput,
                                      visual->visual, CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask,
                                      &attributes);
        // The visual is needed only for creating the window.
        XFree(visual);
        // XEmbed: version 0, not asking to be mapped; the view maps itself,
        // which a host that maps on the property's flag and one that refuses
        // a client already flagged mapped both take.
        state->xembed_atom = XInternAtom(display, "_XEMBED_INFO", False);
        // The second word is the flags; 0 leaves the mapped flag unset.
        const long info[2] = {XEMBED_VERSION, 0};
        XChangeProperty(display, state->window, state->xembed_atom, state->xembed_atom, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(info), 2);
        XStoreName(display, state->window, "Bellowyn");
        state->arrow_cursor = XCreateFontCursor(display, XC_left_ptr);
        XDefineCursor(display, state->window, state->arrow_cursor);
        XMapWindow(display, state->window);
        if (trap.failed()) {
            state->gone = true;  // whatever was made of the window is the server's to drop with the parent
            return std::unexpected(std::string("the window could not be made"));
        }
    }
    // The atoms `hold` and the `SelectionRequest` handling in `pump` compare against.
    state->clipboard_atom = XInternAtom(display, "CLIPBOARD", False);
    state->targets_atom = XInternAtom(display, "TARGETS", False);
    state->utf8_atom = XInternAtom(display, "UTF8_STRING", False);

    // A 1×1 pbuffer, the drawable for freeing GL objects once the window is gone.
    const int spare_size[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
    {
        ErrorTrap trap(display);
        state->spare = glXCreatePbuffer(display, state->config, spare_size);
        // An error counts as no pbuffer, even when the call returned an id.
        if (trap.failed()) state->spare = 0;
    }
    if (state->spare == 0) return std::unexpected(std::string("no OpenGL surface for the window"));

    // Core contexts come only through this extension function, looked up at run time; null when
    // the GLX library lacks it.
    const auto create = reinterpret_cast<CreateContextAttribs>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    if (create == nullptr) return std::unexpected(std::string("no OpenGL for the window: no OpenGL 3.3 contexts"));
    const int attributes[] = {GLX_CONTEXT_MAJOR, 3, GLX_CONTEXT_MINOR, 3, GLX_CONTEXT_PROFILE, GLX_CONTEXT_CORE,
                              GLX_CONTEXT_FLAGS, GLX_CONTEXT_FORWARD, None};
    {
        ErrorTrap trap(display);
        // No shared context; `True` asks for direct rendering.
        state->context = create(display, state->config, nullptr, True, attributes);
        // A context returned despite a server error is destroyed and counted as refused.
        if (trap.failed() && state->context != nullptr) {
            glXDestroyContext(display, state->context);
            state->context = nullptr;
        }
    }
    if (state->context == nullptr)
        return std::unexpected(std::string("no OpenGL for the window: an OpenGL 3.3 core context was refused"));

    {
        // The thread's context is saved, so `open` leaves it as it found it on every path.
        const GlCurrent before = GlCurrent::now();
        ErrorTrap trap(display);
        // The painter's GL objects must be made with the view's context current.
        if (!state->make_current()) {
            before.restore(display);
            return std::unexpected(std::string("no OpenGL for the window: its context cannot be made current"));
        }
        auto painter = Painter::create();
        if (!painter) {
            before.restore(display);
            return std::unexpected("the screen cannot be drawn with this OpenGL: " + painter.error());
        }
        // The painter lives on the heap, so the pointer `services` keeps stays valid when the
        // `X11View` is moved.
        state->painter = std::make_unique<Painter>(std::move(*painter));
        before.restore(display);
    }
    state->services.painter = state->painter.get();

    // Typed text through the display's input method; without one, the key's own Latin-1 text.
    state->input_method = XOpenIM(display, nullptr, nullptr, nullptr);
    // `XCreateIC` can still return null; `x11_view_text` then falls back to the Latin-1 path.
    if (state->input_method != nullptr) {
        state->input_context = XCreateIC(state->input_method, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                                         XNClientWindow, state->window, XNFocusWindow, state->window, nullptr);
    }
    return X11View(std::move(state));
}

// [section] events and the clipboard

namespace {

// Also fills `symbol` with the keysym the lookup chose, which `pump` does not use.
std::string x11_view_text(XKeyEvent& event, XIC input_context, KeySym& symbol) {
    char buffer[64];
    int length = 0;
    if (input_context != nullptr) {
        Status status = 0;
        // A result longer than 64 bytes comes back with `XBufferOverflow` and so counts as no
        // text, as do `XLookupNone` and keysym-only results.
        length = Xutf8LookupString(input_context, &event, buffer, sizeof buffer, &symbol, &status);
        if (status != XLookupChars && status != XLookupBoth) length = 0;
    } else {
        // Without an input context the key's text is Latin-1, one byte per character, and each
        // byte is turned into its UTF-8 form.
        length = XLookupString(&event, buffer, sizeof buffer, &symbol, nullptr);
        std::string text;  // Latin-1 to UTF-8
        for (int i = 0; i < length; ++i) text += base::utf8_of(static_cast<unsigned char>(buffer[i]));
        return text;
    }
    return std::string(buffer, static_cast<std::size_t>(std::max(0, length)));
}

}  // namespace

int X11View::connection() const { return state_ && state_->display != nullptr ? ConnectionNumber(state_->display) : -1; }
std::uint64_t X11View::window() const { return state_ && !state_->gone ? state_->window : 0; }
bool X11View::gone() const { return !state_ || state_->gone; }
// True when events are queued or an expose or resize asked for a full repaint.
bool X11View::frame_wanted() const { return state_ && !state_->gone && (!state_->events.empty() || state_->repaint); }
std::uint64_t X11View::painted() const { return state_ ? state_->painted : 0; }

void X11View::pump() {
    if (!state_ || state_->display == nullptr) return;
    State& s = *state_;
    // Most turns of the host's timer find nothing: no trap, no round trip to the server.
    if (XPending(s.display) == 0) return;
    ErrorTrap trap(s.display);
    // Drains every event that has arrived, including those a handler's requests bring in while the
    // loop runs.
    while (XPending(s.display) > 0) {
        XEvent event{};
        XNextEvent(s.display, &event);
        // `SelectionRequest` always gets past this filter; ownership is checked in its case.
        if (event.xany.window != s.window && event.type != SelectionRequest) continue;
        // The input method may take events it needs for composing; those are not seen as input.
        if (s.input_context != nullptr && XFilterEvent(&event, None)) continue;
        switch (event.type) {
            case MotionNotify: s.events.emplace_back(PointerMoved{double(event.xmotion.x), double(event.xmotion.y)}); break;
            case ButtonPress:
            case ButtonRelease: {
                const bool pressed = event.type == ButtonPress;
                // Only buttons 1 to 3 ask for focus, so wheel turns never move the keyboard to the
                // view.
                if (pressed && event.xbutton.button <= Button3) {
                    // Asks the embedder for the keyboard: keys are read from the view's own window.
                    XEvent ask{};
                    ask.xclient.type = ClientMessage;
                    ask.xclient.window = s.parent;
                    ask.xclient.message_type = XInternAtom(s.display, "_XEMBED", False);
                    ask.xclient.format = 32;
                    // The request carries the click's server time, not `CurrentTime`.
                    ask.xclient.data.l[0] = static_cast<long>(event.xbutton.time);
                    ask.xclient.data.l[1] = XEMBED_REQUEST_FOCUS;
                    // Sent straight to the parent's client with no event mask.
                    XSendEvent(s.display, s.parent, False, NoEventMask, &ask);
                }
                add_button_events(event.xbutton.button, pressed, event.xbutton.x, event.xbutton.y, event.xbutton.state,
                                  s.events);
                break;
            }
            case LeaveNotify: s.events.emplace_back(PointerInside{false}); break;
            case EnterNotify: s.events.emplace_back(PointerMoved{double(event.xcrossing.x), double(event.xcrossing.y)}); break;
            case KeyPress:
            case KeyRelease: {
                KeySym symbol = NoSymbol;
                std::string text;
                if (event.type == KeyPress) text = x11_view_text(event.xkey, s.input_context, symbol);
                // The keysym of the key's first level, so Shift does not change it; the shifted
                // character arrives in `text`.
                const KeySym plain = XLookupKeysym(&event.xkey, 0);
                add_key_events(X11Key{static_cast<unsigned long>(plain), event.xkey.state, event.type == KeyPress,
                                      std::move(text)},
                               s.events);
                break;
            }
            case ConfigureNotify:
                // Moves alone change nothing; both resize events carry the same pixel size, since
                // the scale is always 1.
                if (event.xconfigure.width != s.width || event.xconfigure.height != s.height) {
                    s.width = std::max(1, event.xconfigure.width);
                    s.height = std::max(1, event.xconfigure.height);
                    s.events.emplace_back(WindowResized{s.width, s.height});
                    s.events.emplace_back(FramebufferResized{s.width, s.height});
                    s.repaint = true;
                }
                break;
            case Expose: s.repaint = true; break;
            case DestroyNotify:
                // Marks the view gone without freeing anything; `close` then leaves the dead
                // window alone.
                if (event.xdestroywindow.window == s.window) s.gone = true;
                break;
            case SelectionClear:
                // Another program took the clipboard, so the held text is dropped.
                if (event.xselectionclear.selection == s.clipboard_atom) s.clipboard_text.clear();
                break;
            case SelectionRequest: {
                const XSelectionRequestEvent& asked = event.xselectionrequest;
                XEvent answer{};
                answer.xselection.type = SelectionNotify;
                answer.xselection.requestor = asked.requestor;
                answer.xselection.selection = asked.selection;
                answer.xselection.target = asked.target;
                answer.xselection.time = asked.time;
                answer.xselection.property = None;
                // A requestor that names no property gets the answer in a property named after the
                // target.
                const Atom property = asked.property != None ? asked.property : asked.target;
                // Only a request for CLIPBOARD owned by this window is served; any other is
                // refused.
                if (asked.selection == s.clipboard_atom && asked.owner == s.window) {
                    if (asked.target == s.targets_atom) {
                        // The targets offered: TARGETS itself, UTF8_STRING and STRING.
                        const Atom offered[] = {s.targets_atom, s.utf8_atom, XA_STRING};
                        XChangeProperty(s.display, asked.requestor, property, XA_ATOM, 32, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(offered), 3);
                        answer.xselection.property = property;
                    } else if (asked.target == s.utf8_atom || asked.target == XA_STRING) {
                        XChangeProperty(s.display, asked.requestor, property, asked.target, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(s.clipboard_text.data()),
                                        static_cast<int>(s.clipboard_text.size()));
                        answer.xselection.property = property;
                    }
                }
                // An answer is always sent; a `None` property tells the requestor the request was
                // refused.
                XSendEvent(s.display, asked.requestor, False, NoEventMask, &answer);
                break;
            }
            default: break;
        }
    }
}

// [section] frames

FrameInput X11View::begin_frame() {
    // Returns empty input when there is no state, the window is gone, or a frame is already open.
    FrameInput input;
    if (!state_ || state_->gone || state_->in_frame) return input;
    State& s = *state_;
    s.in_frame = true;
    // Saved before anything is switched, so `end_frame` can put each back.
    s.gl_before = GlCurrent::now();
    s.toolkit_before = ImGui::GetCurrentContext();
    s.holder_before = hold_clipboard_with(&s);
    {
        ErrorTrap trap(s.display);
        if (!s.make_current() || trap.failed()) {
            s.gone = true;  // its drawable is dead: the frame paints nothing
        } else {
            // Texture releases queued by earlier frames are carried out now that the context is
            // current.
            s.painter->delete_released();
        }
    }
    // Cleared so `repaint_asked` reports this frame's requests only.
    s.services.asked.reset();
    // Swapping hands the queued events over and leaves the queue empty for `pump`.
    input.events.swap(s.events);
    // Logical and pixel sizes are equal, since the scale is 1.
    input.width = input.width_px = s.width;
    input.height = input.height_px = s.height;
    input.scale = 1.0f;
    input.focused = true;  // every frame tells the GUI that it has the focus
    return input;
}

FrameServices& X11View::services() { return state_->services; }

// Reads what the last frame's `repaint_after` calls left; none when no state.
std::optional<std::chrono::milliseconds> X11View::repaint_asked() const {
    return state_ ? state_->services.asked : std::nullopt;
}

void X11View::end_frame(ImDrawData* drawn) {
    if (!state_ || !state_->in_frame) return;
    State& s = *state_;
    s.in_frame = false;
    if (!s.gone) {
        ErrorTrap trap(s.display);
        bool shown = false;
        if (drawn != nullptr) {
            // The painter decides whether the frame differs from the one shown; `repaint` makes it
            // paint anyway.
            shown = s.painter->paint(drawn, s.repaint);
        } else if (s.repaint) {
            // With no draw data the window is cleared only when a repaint is due; otherwise
            // nothing is shown.
            glViewport(0, 0, s.width, s.height);
            glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            shown = true;
        }
        if (shown) {
            // Swaps only a frame that was painted; an unchanged frame keeps the old buffer.
            glXSwapBuffers(s.display, s.window);
            ++s.painted;
        }
        // A full repaint is owed only once; the next expose or resize asks again.
        s.repaint = false;
        if (trap.failed()) s.gone = true;
    }
    // The saved contexts and holder are put back even when the view is gone.
    s.gl_before.restore(s.display);
    ImGui::SetCurrentContext(s.toolkit_before);
    hold_clipboard_with(s.holder_before);
}

// The size changes when the server's `ConfigureNotify` reaches `pump`, not here.
void X11View::resize(int width, int height) {
    if (!state_ || state_->gone) return;
    State& s = *state_;
    ErrorTrap trap(s.display);
    XResizeWindow(s.display, s.window, static_cast<unsigned>(std::max(1, width)), static_cast<unsigned>(std::max(1, height)));
    // A failed resize means the window is no longer there.
    if (trap.failed()) s.gone = true;
}

// [section] closing

void X11View::close() {
    // A frame left open is ended first, so the thread's GL context, toolkit context and clipboard
    // holder are back before anything is freed.
    if (!state_) return;
    if (state_->in_frame) end_frame(nullptr);
    // Destroying the state frees the GL objects, window and connection; afterward `state_` is
    // null, so a second `close` returns at once.
    state_.reset();
}

}  // namespace tarnvik::platform
