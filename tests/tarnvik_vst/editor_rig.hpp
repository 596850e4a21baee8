#pragma once
// An instance made in the checks' own process with its editor in the
// embedding host (vst3host/embed.hpp) on the X server of $DISPLAY: the
// parent window, the run loop that turns the view's timer and handler, and
// the frame. Checks skip without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tarnvik_vst/in_process.hpp"
#include "tarnvik_vst/view.hpp"
#include "vst3host/embed.hpp"

namespace tarnvik_vst::testing {

class EditorRig : public InProcess {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        InProcess::SetUp();
        auto made_parent = vst3host::Parent::open(1200, 704);
        ASSERT_TRUE(made_parent) << made_parent.error();
        parent = std::move(*made_parent);
        frame.run_loop = &loop;
        frame.parent = parent.get();
        loop.each_turn = [this] { parent->pump(); };
        ASSERT_EQ(controller->setComponentHandler(handler.first()), vst3::kResultOk);
    }
    void TearDown() override {
        if (view != nullptr) {
            view->removed();
            view->setFrame(nullptr);
            view->release();
            view = nullptr;
        }
        if (parent == nullptr) return;  // skipped
        controller->setComponentHandler(nullptr);
        InProcess::TearDown();
    }

    // Makes the editor's view and attaches it to the parent; the answer.
    vst3::tresult open_view() {
        view = static_cast<view::View*>(controller->createView("editor"));
        if (view == nullptr) return vst3::kResultFalse;
        view->setFrame(&frame);
        return view->attached(parent->handle(), vst3::kPlatformTypeX11EmbedWindowID);
    }
    // Turns the host's loop until the view has painted `frames` more frames.
    bool frames_painted(std::uint64_t frames, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        const std::uint64_t until = view->frames_painted() + frames;
        return loop.run_until([&] { return view->frames_painted() >= until; }, limit);
    }
    // Turns the loop through `frames` frames the view runs whether or not anything changed.
    void frames_run(int frames) {
        for (int i = 0; i < frames; ++i) {
            loop.run_for(std::chrono::milliseconds(20));
            view->on_timer(true);
        }
    }

    vst3host::RunLoop loop;
    vst3host::Frame frame;
    vst3host::Handler handler;
    std::unique_ptr<vst3host::Parent> parent;
    view::View* view = nullptr;
};

// The process's open file descriptors (a connection to the X server is one).
inline std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

}  // namespace tarnvik_vst::testing
