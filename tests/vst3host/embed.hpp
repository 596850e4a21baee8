#pragma once
// The checks' embedding host for a plug-in's editor on X11, as a Linux host
// gives it: a top-level parent window on a connection of its own that takes
// its XEmbed client as the interface's sample host does (it reads
// _XEMBED_INFO when the child is made, sends the embedded notice and maps
// it), a run loop of timers and file handlers turned by a poll loop, and the
// frame around the view (resizeView resizes and calls onSize, as the sample
// host does). Input goes through the XTEST extension, so the X server
// delivers it to the child as it would a user's.
// X's own headers stay in embed.cpp.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarnvik_vst/vst3/view.hpp"
#include "vst3host/host.hpp"

namespace vst3host {

namespace linux_ui = tarnvik_vst::vst3::linux_ui;

class RunLoop final : public linux_ui::IRunLoop, public Counted {
public:
    vst3::tresult queryInterface(const char* iid, void** obj) override;
    std::uint32_t addRef() override { return add(); }
    std::uint32_t release() override { return drop(); }
    vst3::tresult registerEventHandler(linux_ui::IEventHandler* handler, int fd) override;
    vst3::tresult unregisterEventHandler(linux_ui::IEventHandler* handler) override;
    vst3::tresult registerTimer(linux_ui::ITimerHandler* handler, std::uint64_t milliseconds) override;
    vst3::tresult unregisterTimer(linux_ui::ITimerHandler* handler) override;

    // Turns the loop until `done` answers true or `limit` has passed; whether it did.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
    void run_for(std::chrono::milliseconds time) { run_until([] { return false; }, time); }
    std::size_t timers() const { return timers_.size(); }
    std::size_t handlers() const { return handlers_.size(); }

    std::function<void()> each_turn;     // the host's own work at each turn (its X events)
    std::function<void()> before_call;   // before each call into a handler
    std::function<void()> after_call;    // after it
    std::uint64_t calls = 0;             // calls made into handlers

private:
    struct Timer {
        linux_ui::ITimerHandler* handler;
        std::chrono::milliseconds period;
        std::chrono::steady_clock::time_point due;
    };
    struct Watch {
        linux_ui::IEventHandler* handler;
        int fd;
    };
    std::vector<Timer> timers_;
    std::vector<Watch> handlers_;
};

// The host's top-level window, `width` × `height`, at the screen's top left.
// The host's top-level window, `width` × `height`, at (`left`, `top`) on the screen.
class Parent {
public:
    static std::expected<std::unique_ptr<Parent>, std::string> open(int width, int height, int left = 0, int top = 0);
    ~Parent();
    Parent(const Parent&) = delete;
    Parent& operator=(const Parent&) = delete;

    std::uint64_t window() const { return window_; }
    void* handle() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window_)); }
    // Reads the embedder's events: a child made inside is embedded; a focus
    // request gives the child the keyboard.
    void pump();
    void resize(int width, int height);
    // Destroys the window (and the child in it) as a host that closes
    // without `removed` does.
    void destroy();
    // The windows inside the parent now.
    std::vector<std::uint64_t> children() const;

    std::vector<std::string> faults;      // what the embedder found wrong with a client
    std::vector<std::uint64_t> embedded;  // clients embedded, in order

    // XTEST input, delivered by the server: the pointer to (x, y) in the
    // parent, a button pressed or released, a key by its key symbol.
    void move_pointer(int x, int y);
    void button(unsigned button, bool pressed);
    void key(unsigned long keysym, bool pressed);
    void flush();

    // A GLX context of the host's own on a drawable of its own, to make current.
    bool make_host_context();
    void host_context_current();
    bool host_context_is_current() const;

private:
    Parent() = default;
    struct Gl;
    void* display_ = nullptr;
    std::uint64_t window_ = 0;
    bool destroyed_ = false;
    std::unique_ptr<Gl> gl_;
};

class Frame final : public vst3::IPlugFrame, public Counted {
public:
    vst3::tresult queryInterface(const char* iid, void** obj) override;
    std::uint32_t addRef() override { return add(); }
    std::uint32_t release() override { return drop(); }
    vst3::tresult resizeView(vst3::IPlugView* view, vst3::ViewRect* new_size) override;

    RunLoop* run_loop = nullptr;  // offered through queryInterface; none: the host has no run loop
    Parent* parent = nullptr;     // resized by resizeView
    bool refuse = false;          // resizeView answers kResultFalse and resizes nothing
    std::vector<vst3::ViewRect> asked;
};

}  // namespace vst3host
