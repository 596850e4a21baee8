#include "tarnvik_vst/view.hpp"

// Sections: [section] the sound's mark · [section] the run loop's handlers · [section] the view ·
// [section] frames · [section] closing · [section] createView

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "tarnvik/live/door.hpp"
#include "tarnvik/platform/x11_view.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_vst/state.hpp"

namespace tarnvik_vst::view {

using namespace vst3;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t TIMER_MS = 15;
// A GUI that asks for no repaint is drawn again after this; one that asks waits at most a second.
constexpr std::chrono::milliseconds UNASKED_FRAME{200};
constexpr std::chrono::milliseconds LONGEST_WAIT{1000};
constexpr double SHEET_HEIGHT_HOST = 938.0;
constexpr double SHEET_HEIGHT_OWN = 992.0;
constexpr std::int32_t NARROWEST = 640;
constexpr std::int32_t WIDEST = 6400;

// The instances whose editor is open: the instance's window object has one
// toolkit context, so a second view of it stays closed.
std::set<const KeptRecord*>& view_open_instances() {
    static std::set<const KeptRecord*> open;  // the host's user-interface thread only
    return open;
}

// [section] the sound's mark

// A quick mark of what the window shows of the sound: its slots and knobs,
// its level and dynamics, its touch curve and sliders view. It moves whenever
// the state text could have, so a frame makes and hashes the state text
// (`told_of(piano())`, about 0.3 ms with four layers) only when it moved.
// Never 0 (0 is "nothing seen yet").
std::uint64_t view_sound_mark(const tarnvik::live::LiveView& view) {
    std::uint64_t mark = 1469598103934665603ULL;
    const auto mix = [&mark](const void* bytes, std::size_t size) {
        const auto* at = static_cast<const unsigned char*>(bytes);
        for (std::size_t i = 0; i < size; ++i) mark = (mark ^ at[i]) * 1099511628211ULL;
    };
    const auto mix_text = [&mix](std::string_view text) {
        mix(text.data(), text.size());
        const char end = 0;
        mix(&end, 1);
    };
    for (const tarnvik::live::SlotView& slot : view.slots) {
        mix_text(slot.name);
        const bool flags[] = {slot.on, slot.muted, slot.solo, slot.edited, slot.room};
        mix(flags, sizeof flags);
        mix(&slot.level_db, sizeof slot.level_db);
        mix(&slot.octave, sizeof slot.octave);
        mix(&slot.delay_ms, sizeof slot.delay_ms);
        mix(&slot.channels, sizeof slot.channels);
    }
    for (const tarnvik::live::KnobView& knob : view.knobs) {
        mix_text(knob.name);
        mix(&knob.value, sizeof knob.value);
    }
    mix(&view.volume_db, sizeof view.volume_db);
    mix(&view.dynamics_db, sizeof view.dynamics_db);
    mix(&view.muted, sizeof view.muted);
    mix(&view.fine, sizeof view.fine);
    mix(&view.sliders, sizeof view.sliders);
    const tarnvik::touch::Touch& touch = view.panels.touch;
    mix(touch.points.data(), sizeof touch.points);
    mix(&touch.amount, sizeof touch.amount);
    const std::uint8_t touch_bytes[] = {touch.softest, touch.loudest, static_cast<std::uint8_t>(touch.shape),
                                        static_cast<std::uint8_t>(touch.all)};
    mix(touch_bytes, sizeof touch_bytes);
    return mark == 0 ? 1 : mark;
}

}  // namespace

// [section] the run loop's handlers

// Named (not file-local): the open window, a type of the header's, holds them.
namespace handlers {

// Owned by the open window and unregistered before it goes: their counts
// keep nothing alive (hosts count them differently, or not at all).
template <typename Interface, Tuid Iid>
class ViewHandler : public Uncounted<Face<Interface, FUnknown_iid, Iid>> {
public:
    explicit ViewHandler(View& view) : view_(view) {}

protected:
    View& view_;
};

class ViewTimer final : public ViewHandler<linux_ui::ITimerHandler, linux_ui::ITimerHandler_iid> {
public:
    using ViewHandler::ViewHandler;
    void onTimer() override { view_.on_timer(); }
};

}  // namespace handlers

using handlers::ViewHandler;
using handlers::ViewTimer;

// The open editor window.
struct View::Window {
    class Connection final : public ViewHandler<linux_ui::IEventHandler, linux_ui::IEventHandler_iid> {
    public:
        Connection(View& view, tarnvik::platform::X11View& x11) : ViewHandler(view), x11_(x11) {}
        void onFDIsSet(int) override;

    private:
        tarnvik::platform::X11View& x11_;
    };

    Window(View& view, tarnvik::platform::X11View made, linux_ui::IRunLoop* loop)
        : x11(std::move(made)), run_loop(loop), timer(view), connection(view, x11) {}

    tarnvik::platform::X11View x11;
    linux_ui::IRunLoop* run_loop;  // one counted reference
    ViewTimer timer;
    Connection connection;
    Clock::time_point next_frame = Clock::now();
    std::uint8_t level = 0;  // the sliders view at the last frame; 0 before the first
    std::uint64_t mark = 0;  // the sound's quick mark at the last frame; 0 before the first
};

// Clipboard requests are answered at once; input waits for the timer's frame.
void View::Window::Connection::onFDIsSet(int) {
    x11_.pump();
    if (x11_.gone()) view_.on_timer();
}

// [section] the view

View* View::make(std::shared_ptr<KeptRecord> kept, std::shared_ptr<HostRecord> host, std::int32_t width,
                 std::int32_t height) {
    return new View(std::move(kept), std::move(host), width, height);
}

View::View(std::shared_ptr<KeptRecord> kept, std::shared_ptr<HostRecord> host, std::int32_t width, std::int32_t height)
    : kept_(std::move(kept)), host_(std::move(host)), width_(std::max(1, width)), height_(std::max(1, height)) {}

View::~View() {
    close_window();
    if (frame_ != nullptr) frame_->release();
}

tresult View::isPlatformTypeSupported(const char* type) {
    return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult View::attached(void* parent, const char* type) {
    if (type == nullptr || std::strcmp(type, kPlatformTypeX11EmbedWindowID) != 0) return kResultFalse;
    if (window_ != nullptr || view_open_instances().contains(kept_.get())) return kResultFalse;
    if (frame_ == nullptr) return kResultFalse;
    void* found = nullptr;
    if (frame_->queryInterface(linux_ui::IRunLoop_iid.data(), &found) != kResultOk || found == nullptr) return kResultFalse;
    auto* loop = static_cast<linux_ui::IRunLoop*>(found);

    auto made = tarnvik::platform::X11View::open(reinterpret_cast<std::uintptr_t>(parent), width_, height_);
    if (!made) {
        loop->release();
        return kResultFalse;
    }
    const int fd = made->connection();
    window_ = std::make_unique<Window>(*this, std::move(*made), loop);
    view_open_instances().insert(kept_.get());
    // The answers differ between hosts and are not looked at.
    loop->registerTimer(&window_->timer, TIMER_MS);
    loop->registerEventHandler(&window_->connection, fd);
    return kResultOk;
}

tresult View::removed() {
    close_window();
    return kResultOk;
}

tresult View::getSize(ViewRect* size) {
    if (size == nullptr) return kInvalidArgument;
    *size = ViewRect{0, 0, width_, height_};
    return kResultOk;
}

tresult View::onSize(ViewRect* new_size) {
    if (new_size == nullptr) return kInvalidArgument;
    const auto side = [](std::int64_t length) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(length, 1, INT32_MAX));
    };
    width_ = side(std::int64_t{new_size->right} - new_size->left);
    height_ = side(std::int64_t{new_size->bottom} - new_size->top);
    if (window_ != nullptr) {
        window_->x11.resize(width_, height_);
        window_->next_frame = Clock::now();
    }
    return kResultOk;
}

tresult View::setFrame(IPlugFrame* frame) {
    if (frame != nullptr) frame->addRef();
    IPlugFrame* old = std::exchange(frame_, frame);
    if (old != nullptr) old->release();
    return kResultOk;
}

tresult View::checkSizeConstraint(ViewRect* rect) {
    if (rect == nullptr) return kInvalidArgument;
    double sheet_height = SHEET_HEIGHT_HOST;
    {
        std::lock_guard lock(kept_->lock);
        if (kept_->kept && kept_->kept->hosted) sheet_height = kept_->kept->hosted->sheet().second;
    }
    const std::int64_t asked = std::int64_t{rect->right} - rect->left;
    const auto width = static_cast<std::int32_t>(std::clamp<std::int64_t>(asked, NARROWEST, WIDEST));
    rect->right = rect->left + width;
    rect->bottom = rect->top + fitted_height(width, sheet_height);
    return kResultOk;
}

std::int32_t fitted_height(std::int32_t width, double sheet_height) {
    return static_cast<std::int32_t>(std::round(double(width) * sheet_height / SHEET_WIDTH));
}

std::uint64_t View::x_window() const { return window_ != nullptr ? window_->x11.window() : 0; }
std::uint64_t View::frames_painted() const { return window_ != nullptr ? window_->x11.painted() : 0; }

// [section] frames

void View::on_timer(bool force) {
    if (window_ == nullptr) return;
    window_->x11.pump();
    if (window_->x11.gone()) {
        close_window();  // destroyed with the host's parent: nothing of it is touched again
        return;
    }
    if (force || window_->x11.frame_wanted() || Clock::now() >= window_->next_frame) run_frame();
}

// One frame. The kept lock is held while the GUI runs and the sound's mark
// is taken; the host is called only after it is let go.
void View::run_frame() {
    Window& window = *window_;
    const tarnvik::platform::FrameInput input = window.x11.begin_frame();
    ImDrawData* drawn = nullptr;
    bool changed = false;
    std::optional<std::uint8_t> level;
    if (!window.x11.gone()) {
        std::lock_guard lock(kept_->lock);
        if (kept_->kept && kept_->kept->hosted) {
            tarnvik::live::hosted::Hosted& hosted = *kept_->kept->hosted;
            drawn = hosted.frame(input, window.x11.services());
            const tarnvik::live::LiveView now = hosted.app().view();
            const std::uint64_t mark = view_sound_mark(now);
            if (mark != window.mark) {
                // What the host keeps changed only when the state text did: a
                // build or a loaded text set `told` to the hash of its own.
                const std::uint64_t told = told_of(hosted.piano());
                changed = told != kept_->kept->told;
                kept_->kept->told = told;
                window.mark = mark;
            }
            level = now.sliders;
        }
    }
    window.x11.end_frame(drawn);
    if (window.x11.gone()) {
        close_window();
        return;
    }
    const std::chrono::milliseconds wait = std::min(window.x11.repaint_asked().value_or(UNASKED_FRAME), LONGEST_WAIT);
    window.next_frame = Clock::now() + wait;

    bool refit = false;
    if (level) {
        refit = window.level != 0 && *level != window.level;
        window.level = *level;
    }
    if (changed) tell_piano_edited(*host_);
    if (refit) fit_sliders();
}

// The sliders view changed: the window object is fitted to it, and the
// host's frame asked for the height that fits the width; when it refuses,
// the old fit is put back. The frame may call back into the view.
void View::fit_sliders() {
    std::uint8_t old_level = 0;
    {
        std::lock_guard lock(kept_->lock);
        if (!kept_->kept || !kept_->kept->hosted) return;
        tarnvik::live::hosted::Hosted& hosted = *kept_->kept->hosted;
        old_level = hosted.shape();
        hosted.set_shape(hosted.app().view().sliders);
    }
    tresult answer = kResultFalse;
    if (IPlugFrame* frame = frame_; frame != nullptr) {
        frame->addRef();
        ViewRect wanted{0, 0, width_, fitted_height(width_, SHEET_HEIGHT_HOST)};
        answer = frame->resizeView(this, &wanted);
        frame->release();
    }
    if (answer == kResultOk) return;
    std::lock_guard lock(kept_->lock);
    if (kept_->kept && kept_->kept->hosted) kept_->kept->hosted->set_shape(old_level);
}

// [section] closing

// The view's record is cleared first, so that a call from the host during
// the teardown finds no window; the GUI forgets its textures before the
// painter lets them go with the GL context.
void View::close_window() {
    std::unique_ptr<Window> window = std::move(window_);
    if (window == nullptr) return;
    view_open_instances().erase(kept_.get());
    window->run_loop->unregisterTimer(&window->timer);
    window->run_loop->unregisterEventHandler(&window->connection);
    window->run_loop->release();
    {
        std::lock_guard lock(kept_->lock);
        if (kept_->kept && kept_->kept->hosted) kept_->kept->hosted->device_gone();
    }
    window->x11.close();
}

}  // namespace tarnvik_vst::view

namespace tarnvik_vst {

// [section] createView

vst3::IPlugView* Plugin::createView(const char* name) {
    if (name == nullptr || std::strcmp(name, "editor") != 0) return nullptr;
    if (!ensure()) return nullptr;
    bool own_output = false;
    {
        std::lock_guard lock(kept_->lock);
        if (kept_->kept && kept_->kept->hosted)
            own_output = kept_->kept->hosted->app().view().output_mode != tarnvik::player::OutputMode::Host;
    }
    return view::View::make(kept_, host_, view::FIRST_WIDTH, own_output ? view::FIRST_HEIGHT_OWN : view::FIRST_HEIGHT);
}

}  // namespace tarnvik_vst
