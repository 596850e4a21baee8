// The editor's teardown in a host on the X server of $DISPLAY (skipped
// without one; the sanitizer build runs these inside the test services): a
// parent the host destroys before `removed`, and many opens and closes.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "tarnvik_vst/editor_rig.hpp"

namespace tarnvik_vst::testing {
namespace {

using namespace std::chrono_literals;

constexpr int ATTACHES = 25;

class EditorTeardown : public EditorRig {
protected:
    // Mesa loads its software driver for each display connection and lets it
    // go with the last: kept mapped, what it keeps for the process is named
    // in a leak report, where the suppressions (tests/editor.lsan) find it.
    static void SetUpTestSuite() {
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
    }
};

// The host destroys its window, and the view's with it, before `removed`:
// the view notices at its next turn, lets go of everything without touching
// the dead window, and `removed` and the release find nothing left to free.
TEST_F(EditorTeardown, AParentDestroyedFirstLeavesTheHostRunning) {
    ASSERT_EQ(open_view(), vst3::kResultOk);
    ASSERT_TRUE(frames_painted(1));
    parent->destroy();
    EXPECT_TRUE(loop.run_until([&] { return !view->is_open(); }, 3000ms));
    EXPECT_EQ(loop.timers() + loop.handlers(), 0u);
    EXPECT_EQ(view->removed(), vst3::kResultOk);
    // The instance opens an editor again, in a new parent.
    view->release();
    view = nullptr;
    auto again = vst3host::Parent::open(640, 375);
    ASSERT_TRUE(again);
    parent = std::move(*again);
    frame.parent = parent.get();
    ASSERT_EQ(open_view(), vst3::kResultOk);
    EXPECT_TRUE(frames_painted(1));
}

// Each attach opens a connection, a window and a GL context, and each
// `removed` closes them all: the process's descriptors and the parent's
// children come back to where they started. (Mesa sets its screen up anew
// for each connection, about 0.1 s: a leak per attach shows as well in 25.)
TEST_F(EditorTeardown, AttachAndRemoveManyTimesLeavesNothing) {
    view = static_cast<view::View*>(controller->createView("editor"));
    ASSERT_NE(view, nullptr);
    view->setFrame(&frame);
    const std::size_t descriptors = open_descriptors();
    for (int i = 0; i < ATTACHES; ++i) {
        ASSERT_EQ(view->attached(parent->handle(), vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultOk) << i;
        parent->pump();  // the host embeds the child
        if (i % 8 == 0) {
            ASSERT_TRUE(frames_painted(1)) << i;
        }
        ASSERT_EQ(view->removed(), vst3::kResultOk);
    }
    parent->pump();
    EXPECT_TRUE(parent->children().empty());
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(loop.timers() + loop.handlers(), 0u);
    EXPECT_TRUE(parent->faults.empty()) << parent->faults.front();
    EXPECT_EQ(parent->embedded.size(), std::size_t{ATTACHES});
}

}  // namespace
}  // namespace tarnvik_vst::testing
