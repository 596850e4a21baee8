// The editor's view as a host meets it before any window: which names make
// one, its sizes, the platform it takes, and what it refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "tarnvik_vst/in_process.hpp"
#include "tarnvik_vst/view.hpp"
#include "vst3host/embed.hpp"

namespace tarnvik_vst::testing {
namespace {

using vst3::ViewRect;

class EditorTest : public InProcess {
protected:
    // Casts to view::View so checks can reach is_open, which IPlugView lacks.
    view::View* make_view() { return static_cast<view::View*>(controller->createView("editor")); }
};

// Names are matched exactly, so "Editor" fails, and null is refused; hosted() stays null until the
// first editor view is made.
TEST_F(EditorTest, OnlyTheNameEditorMakesAViewBuildingTheLiveStateFirst) {
    for (const char* name : {"Editor", "view", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(controller->createView(name), nullptr) << (name != nullptr ? name : "none");
    }
    EXPECT_EQ(hosted(), nullptr);
    vst3::IPlugView* made = controller->createView("editor");
    ASSERT_NE(made, nullptr);
    EXPECT_NE(hosted(), nullptr);
    ViewRect size{};
    EXPECT_EQ(made->getSize(&size), vst3::kResultOk);
    // The default size is 1200 by 704, the same as the rig's parent window.
    EXPECT_EQ(size.right - size.left, 1200);
    EXPECT_EQ(size.bottom - size.top, 704);
    void* found = nullptr;
    EXPECT_EQ(made->queryInterface(vst3::IPlugView_iid.data(), &found), vst3::kResultOk);
    EXPECT_EQ(found, made);
    // The query added one to the creation's reference, so this release leaves 1.
    EXPECT_EQ(made->release(), 1u);
    EXPECT_EQ(made->queryInterface(vst3::IPlugFrame_iid.data(), &found), vst3::kNoInterface);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(made->release(), 0u);
}

TEST_F(EditorTest, SizesKeepTheDesignsProportionsWithinTheirLimits) {
    vst3::IPlugView* made = make_view();
    ASSERT_NE(made, nullptr);
    const struct {
        std::int32_t width, fitted_width, fitted_height;
    } cases[] = {{100, 640, 375}, {1600, 1600, 938}, {10000, 6400, 3752}};
    for (const auto& c : cases) {
        ViewRect rect{10, 20, 10 + c.width, 20 + 5};
        EXPECT_EQ(made->checkSizeConstraint(&rect), vst3::kResultOk);
        EXPECT_EQ(rect.right - rect.left, c.fitted_width) << c.width;
        EXPECT_EQ(rect.bottom - rect.top, c.fitted_height) << c.width;
        // Only right and bottom move; the origin stays where it was.
        EXPECT_EQ(rect.left, 10);
        EXPECT_EQ(rect.top, 20);
    }
    EXPECT_EQ(made->checkSizeConstraint(nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(made->canResize(), vst3::kResultTrue);
    made->release();
}

TEST_F(EditorTest, OnlyAnX11ParentIsTaken) {
    vst3::IPlugView* made = make_view();
    ASSERT_NE(made, nullptr);
    // Only the X11 embed type is taken; a null type gives false rather than an invalid argument.
    EXPECT_EQ(made->isPlatformTypeSupported("X11EmbedWindowID"), vst3::kResultTrue);
    EXPECT_EQ(made->isPlatformTypeSupported("HWND"), vst3::kResultFalse);
    EXPECT_EQ(made->isPlatformTypeSupported(nullptr), vst3::kResultFalse);
    // Refused on the type alone; the handle 1 is not a window.
    EXPECT_EQ(made->attached(reinterpret_cast<void*>(1), "HWND"), vst3::kResultFalse);
    EXPECT_EQ(made->attached(reinterpret_cast<void*>(1), nullptr), vst3::kResultFalse);
    made->release();
}

// A host whose frame offers no run loop, or that gives no frame, gets no
// editor, and nothing is left registered anywhere.
TEST_F(EditorTest, WithoutARunLoopAttachedRefusesAndLeavesNothing) {
    vst3::IPlugView* made = make_view();
    ASSERT_NE(made, nullptr);
    // With no frame at all, attached refuses.
    EXPECT_EQ(made->attached(reinterpret_cast<void*>(1), "X11EmbedWindowID"), vst3::kResultFalse);
    vst3host::Frame frame;  // no run loop
    vst3host::RunLoop loop;
    EXPECT_EQ(made->setFrame(&frame), vst3::kResultOk);
    // setFrame took a reference, so the count is the frame's own one plus the view's.
    EXPECT_EQ(frame.references(), 2u);
    EXPECT_EQ(made->attached(reinterpret_cast<void*>(1), "X11EmbedWindowID"), vst3::kResultFalse);
    EXPECT_FALSE(static_cast<view::View*>(made)->is_open());
    EXPECT_EQ(loop.timers() + loop.handlers(), 0u);
    EXPECT_EQ(made->removed(), vst3::kResultOk);
    EXPECT_EQ(made->release(), 0u);
    EXPECT_EQ(frame.references(), 1u);  // the view let its frame go
}

TEST_F(EditorTest, SizesAreAtLeastOnePixelAndNeedARectangle) {
    vst3::IPlugView* made = make_view();
    ASSERT_NE(made, nullptr);
    // For a zero width, onSize keeps at least one pixel, without the 640 minimum that
    // checkSizeConstraint applies; getSize then reports from the origin, 1 wide and 300 - 5 = 295
    // high.
    ViewRect flat{5, 5, 5, 300};
    EXPECT_EQ(made->onSize(&flat), vst3::kResultOk);
    ViewRect size{};
    ASSERT_EQ(made->getSize(&size), vst3::kResultOk);
    EXPECT_EQ(size.right, 1);
    EXPECT_EQ(size.bottom, 295);
    EXPECT_EQ(made->getSize(nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(made->onSize(nullptr), vst3::kInvalidArgument);
    // The view takes neither the host's wheel calls nor its key calls, but it accepts focus.
    EXPECT_EQ(made->onWheel(1.0f), vst3::kResultFalse);
    EXPECT_EQ(made->onKeyDown(u'a', 0, 0), vst3::kResultFalse);
    EXPECT_EQ(made->onFocus(1), vst3::kResultOk);
    made->release();
}


// A frame holds the kept lock while the window draws; the audio thread never
// takes it, so blocks go on while a frame (here: the check itself) holds it.
TEST_F(EditorTest, BlocksGoOnWhileAFrameHoldsTheKeptLock) {
    // The processor is set up at 48 kHz and activated so that process runs blocks.
    ASSERT_EQ(setup(48000.0), vst3::kResultOk);
    ASSERT_EQ(component->setActive(1), vst3::kResultOk);
    std::atomic<int> blocks{0};
    std::atomic<bool> stop{false};
    // Taken before the audio thread starts; if process took this lock, the thread would wait and
    // blocks would stay at 0 until the check gives up.
    std::unique_lock frame_lock(plugin->kept_record()->lock);
    std::thread audio([&] {
        vst3host::Block block(256);
        block.events.note_on(0, 60, 0.8f);
        while (!stop.load()) {
            processor->process(&block.ready());
            // Events are cleared so the note-on is sent in the first block only.
            block.events.events.clear();
            blocks.fetch_add(1);
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (blocks.load() < 50 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Read while the lock is still held, so it counts only blocks played under it.
    const int played = blocks.load();
    frame_lock.unlock();
    stop.store(true);
    audio.join();
    EXPECT_GE(played, 50);
    component->setActive(0);
}

}  // namespace
}  // namespace tarnvik_vst::testing
