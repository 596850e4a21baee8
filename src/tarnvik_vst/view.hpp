#pragma once
// The plug-in's editor: the instrument's own window, the same screen the
// window program draws, in an X11 child window with OpenGL inside the window
// a host gives. Everything runs on the host's user-interface thread through
// the host's run loop (its timer and a handler on the view's X connection);
// no thread of its own.
//   createView ─► View ─► setFrame ─► attached (parent, "X11EmbedWindowID")
//     ─► every 15 ms: X events in; a frame when input waits, the GUI's repaint
//        time has come, or the window was exposed or resized:
//          kept lock: Hosted::frame, the sound's mark, the sliders view ─► paint
//          then, with no lock held: "Piano edited" to the host, a new height asked of the frame
//   ─► removed (or the host destroys the parent first): everything of the window let go
// The live state lives in the plug-in object: closing the editor keeps the sound.
#include <cstdint>
#include <memory>

#include "tarnvik_vst/counted.hpp"
#include "tarnvik_vst/plugin.hpp"
#include "tarnvik_vst/vst3/view.hpp"

namespace tarnvik_vst::view {

// The design size the editor fits: 1600 wide, 938 high in the host output
// mode (and without a live state), else 992.
inline constexpr double SHEET_WIDTH = 1600.0;
// The view's first size, before a host resizes it.
inline constexpr std::int32_t FIRST_WIDTH = 1200;
inline constexpr std::int32_t FIRST_HEIGHT = 704;       // the host output mode's
inline constexpr std::int32_t FIRST_HEIGHT_OWN = 744;  // a live state with an output of its own

class View final : public Counted<View, Face<vst3::IPlugView, vst3::FUnknown_iid, vst3::IPlugView_iid>> {
public:
    // A closed view of the instance whose records these are, with one reference.
    static View* make(std::shared_ptr<KeptRecord> kept, std::shared_ptr<HostRecord> host, std::int32_t width,
                      std::int32_t height);

    vst3::tresult isPlatformTypeSupported(const char* type) override;
    vst3::tresult attached(void* parent, const char* type) override;
    vst3::tresult removed() override;
    vst3::tresult onWheel(float) override { return vst3::kResultFalse; }
    vst3::tresult onKeyDown(vst3::char16, std::int16_t, std::int16_t) override { return vst3::kResultFalse; }
    vst3::tresult onKeyUp(vst3::char16, std::int16_t, std::int16_t) override { return vst3::kResultFalse; }
    vst3::tresult getSize(vst3::ViewRect* size) override;
    vst3::tresult onSize(vst3::ViewRect* new_size) override;
    vst3::tresult onFocus(vst3::TBool) override { return vst3::kResultOk; }
    vst3::tresult setFrame(vst3::IPlugFrame* frame) override;
    vst3::tresult canResize() override { return vst3::kResultTrue; }
    vst3::tresult checkSizeConstraint(vst3::ViewRect* rect) override;

    // For checks: whether a window is open, its X window id, and the frames painted.
    bool is_open() const { return window_ != nullptr; }
    std::uint64_t x_window() const;
    std::uint64_t frames_painted() const;
    // What the host's timer does (checks call it to run a frame now, `force`
    // making the next frame due).
    void on_timer(bool force = false);

    struct Window;

private:
    friend Counted;
    View(std::shared_ptr<KeptRecord> kept, std::shared_ptr<HostRecord> host, std::int32_t width, std::int32_t height);
    ~View();
    void run_frame();
    void fit_sliders();
    void close_window();

    std::shared_ptr<KeptRecord> kept_;
    std::shared_ptr<HostRecord> host_;
    std::unique_ptr<Window> window_;
    std::int32_t width_;
    std::int32_t height_;
    vst3::IPlugFrame* frame_ = nullptr;  // one counted reference, or none
};

// The height for `width` at the design's proportions, `sheet_height` high at 1600 wide.
std::int32_t fitted_height(std::int32_t width, double sheet_height);

}  // namespace tarnvik_vst::view
