#pragma once
// The editor's interfaces: the view a host embeds, the host's frame around it
// and, on Linux, the host's run loop that stands in for a system event loop
// (timers and file descriptors on the host's user-interface thread).
#include <cstddef>
#include <cstdint>

#include "tarnvik_vst/vst3/base.hpp"

namespace tarnvik_vst::vst3 {

// The platform type of an X11 parent: `attached` receives the window id itself.
inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

struct ViewRect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};
static_assert(sizeof(ViewRect) == 16 && offsetof(ViewRect, bottom) == 12);

class IPlugFrame;

class IPlugView : public FUnknown {
public:
    virtual tresult isPlatformTypeSupported(const char* type) = 0;
    virtual tresult attached(void* parent, const char* type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16 key, std::int16_t key_code, std::int16_t modifiers) = 0;
    virtual tresult onKeyUp(char16 key, std::int16_t key_code, std::int16_t modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* new_size) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
};
inline constexpr Tuid IPlugView_iid = tuid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);

class IPlugFrame : public FUnknown {
public:
    virtual tresult resizeView(IPlugView* view, ViewRect* new_size) = 0;
};
inline constexpr Tuid IPlugFrame_iid = tuid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);

namespace linux_ui {

class IEventHandler : public FUnknown {
public:
    virtual void onFDIsSet(int fd) = 0;
};
inline constexpr Tuid IEventHandler_iid = tuid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);

class ITimerHandler : public FUnknown {
public:
    virtual void onTimer() = 0;
};
inline constexpr Tuid ITimerHandler_iid = tuid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

class IRunLoop : public FUnknown {
public:
    virtual tresult registerEventHandler(IEventHandler* handler, int fd) = 0;
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult registerTimer(ITimerHandler* handler, std::uint64_t milliseconds) = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
};
inline constexpr Tuid IRunLoop_iid = tuid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);

}  // namespace linux_ui

}  // namespace tarnvik_vst::vst3
