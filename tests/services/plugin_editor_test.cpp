// The plug-in's editor in the embedding host on the test X server: it opens
// inside the host's window, draws the instrument's screen, takes keys as the
// X server delivers them, tells the host of a changed sound and of a new
// sliders view, puts the details on the clipboard, and closes leaving
// nothing. Each attach is checked for several things (a start of llvmpipe
// costs seconds).
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cstdio>
#include <future>
#include <string>

#include "services/window_rig.hpp"
#include "tarnvik/platform/x11_view.hpp"
#include "tarnvik_vst/editor_rig.hpp"

namespace tarnvik_vst::testing {
namespace {

using namespace std::chrono_literals;
using tarnvik::testing::Rgb;

// The central panel's fill: the whole screen is drawn over it.
constexpr Rgb EDITOR_PANEL{16, 18, 22};

class PluginEditor : public EditorRig {
protected:
    // Turns the loop until the view has run a frame after the input just sent.
    void settle() {
        frames_painted(1, 1000ms);
        loop.run_for(100ms);
    }
    std::uint8_t sliders() { return hosted()->app().view().sliders; }
};

TEST_F(PluginEditor, OpensDrawsTakesKeysAsksForSizesAndCloses) {
    ASSERT_TRUE(parent->make_host_context());
    int lost_host_context = 0;
    loop.before_call = [&] { parent->host_context_current(); };
    loop.after_call = [&] { lost_host_context += parent->host_context_is_current() ? 0 : 1; };

    ASSERT_EQ(open_view(), vst3::kResultOk);
    EXPECT_EQ(view->attached(parent->handle(), vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultFalse);
    ASSERT_TRUE(frames_painted(1));
    EXPECT_TRUE(parent->faults.empty()) << parent->faults.front();
    ASSERT_EQ(parent->embedded.size(), 1u);
    EXPECT_EQ(parent->children(), std::vector<std::uint64_t>{view->x_window()});
    EXPECT_EQ(loop.timers(), 1u);
    EXPECT_EQ(loop.handlers(), 1u);

    // At the design size the screen fills the window over the panel's colour.
    vst3::ViewRect design{0, 0, 1600, 938};
    parent->resize(1600, 938);
    ASSERT_EQ(view->onSize(&design), vst3::kResultOk);
    // Once the starting sound's engines are built, the words are baked for
    // the new zoom (it holds 150 ms first) and the pointer is away, the screen holds still.
    parent->move_pointer(1700, 1100);
    loop.run_until([&] { return !hosted()->app().view().pacing.busy; }, 5000ms);
    loop.run_for(300ms);
    frames_run(3);
    const tarnvik::testing::WindowRig rig;
    ASSERT_TRUE(rig.connected());
    const tarnvik::testing::Shot shot = rig.shot(0, 0, 1600, 938);
    std::size_t panel = 0, black = 0;
    for (const Rgb& pixel : shot.pixels) {
        panel += tarnvik::testing::near(pixel, EDITOR_PANEL, 2) ? 1 : 0;
        black += pixel == Rgb{0, 0, 0} ? 1 : 0;
    }
    EXPECT_GT(panel, shot.pixels.size() / 8);
    EXPECT_LT(black, shot.pixels.size() / 200);

    // The same screen as the window object's own frame drawn straight into
    // a window of that size: at least 99.5 % of the pixels within 2/255.
    ASSERT_EQ(view->removed(), vst3::kResultOk);
    {
        tarnvik::live::hosted::Hosted* own_window = hosted();
        auto drawn = tarnvik::platform::X11View::open(parent->window(), 1600, 938);
        ASSERT_TRUE(drawn) << drawn.error();
        for (int i = 0; i < 4; ++i) {
            parent->pump();
            drawn->pump();
            const tarnvik::platform::FrameInput input = drawn->begin_frame();
            ImDrawData* lists = nullptr;
            {
                std::lock_guard lock(plugin->kept_record()->lock);
                lists = own_window->frame(input, drawn->services());
            }
            drawn->end_frame(lists);
            loop.run_for(30ms);
        }
        const tarnvik::testing::Shot own = rig.shot(0, 0, 1600, 938);
        std::size_t same = 0;
        for (std::size_t i = 0; i < own.pixels.size(); ++i)
            same += tarnvik::testing::near(own.pixels[i], shot.pixels[i], 2) ? 1 : 0;
        EXPECT_GE(double(same), 0.995 * double(own.pixels.size()));
        std::lock_guard lock(plugin->kept_record()->lock);
        own_window->device_gone();
    }
    // Attached again, it draws again.
    ASSERT_EQ(view->attached(parent->handle(), vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultOk);
    ASSERT_TRUE(frames_painted(1));

    // Idle frames: no sliders request, nothing told the host.
    frames_run(2);
    EXPECT_TRUE(frame.asked.empty());
    EXPECT_TRUE(handler.calls.empty());

    // A key from the X server moves the chosen knob: "Piano edited" once, with setDirty.
    parent->move_pointer(800, 300);
    parent->key(XK_Right, true);
    parent->key(XK_Right, false);
    settle();
    frames_run(2);
    const std::vector<std::string> edited = {"dirty 1", "begin 5", "perform 5 1", "end 5"};
    EXPECT_EQ(handler.calls, edited);

    // F2 shows the next sliders view: exactly one request for the height that fits the width.
    handler.calls.clear();
    const std::uint8_t before = sliders();
    parent->key(XK_F2, true);
    parent->key(XK_F2, false);
    settle();
    frames_run(2);
    ASSERT_NE(sliders(), before);
    ASSERT_EQ(frame.asked.size(), 1u);
    EXPECT_EQ(frame.asked[0].right, 1600);
    EXPECT_EQ(frame.asked[0].bottom, 938);
    EXPECT_EQ(hosted()->shape(), sliders());

    // A frame that refuses: the old fitted view is put back.
    frame.refuse = true;
    const std::uint8_t fitted = hosted()->shape();
    parent->key(XK_F2, true);
    parent->key(XK_F2, false);
    settle();
    frames_run(2);
    EXPECT_EQ(frame.asked.size(), 2u);
    EXPECT_NE(sliders(), fitted);
    EXPECT_EQ(hosted()->shape(), fitted);
    EXPECT_EQ(lost_host_context, 0);

    // After `removed` nothing of the editor is left and no frame runs.
    ASSERT_EQ(view->removed(), vst3::kResultOk);
    EXPECT_EQ(loop.timers() + loop.handlers(), 0u);
    parent->pump();
    EXPECT_TRUE(parent->children().empty());
    const std::uint64_t calls = loop.calls;
    loop.run_for(100ms);
    EXPECT_EQ(loop.calls, calls);
    EXPECT_FALSE(view->is_open());
}

// Two instances' editors draw at once; a second view of one instance stays closed.
TEST_F(PluginEditor, TwoInstancesDrawTheirOwnScreens) {
    ASSERT_EQ(open_view(), vst3::kResultOk);
    vst3::IPlugView* second_view = controller->createView("editor");
    ASSERT_NE(second_view, nullptr);
    second_view->setFrame(&frame);
    EXPECT_EQ(second_view->attached(parent->handle(), vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultFalse);
    second_view->setFrame(nullptr);
    second_view->release();

    vst3::FUnknown* other = Plugin::make(seams());
    Plugin* other_plugin = Plugin::of(other);
    ASSERT_EQ(static_cast<vst3::IComponent*>(other)->initialize(&host), vst3::kResultOk);
    auto other_parent = vst3host::Parent::open(640, 375, 1240, 0);
    ASSERT_TRUE(other_parent);
    vst3host::Frame other_frame;
    other_frame.run_loop = &loop;
    other_frame.parent = other_parent->get();
    loop.each_turn = [&] {
        parent->pump();
        (*other_parent)->pump();
    };
    auto* other_view = static_cast<view::View*>(static_cast<vst3::IEditController*>(other_plugin)->createView("editor"));
    ASSERT_NE(other_view, nullptr);
    other_view->setFrame(&other_frame);
    ASSERT_EQ(other_view->attached((*other_parent)->handle(), vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultOk);
    EXPECT_TRUE(loop.run_until([&] { return view->frames_painted() >= 1 && other_view->frames_painted() >= 1; }, 5000ms));
    EXPECT_EQ(loop.timers(), 2u);
    // Each window shows its own screen: the panel's colour, at its own zoom.
    const tarnvik::testing::WindowRig rig;
    const auto panel_share = [&rig](int left, int width, int height) {
        const tarnvik::testing::Shot shot = rig.shot(left, 0, width, height);
        std::size_t panel = 0;
        for (const Rgb& pixel : shot.pixels) panel += tarnvik::testing::near(pixel, EDITOR_PANEL, 2) ? 1 : 0;
        return double(panel) / double(shot.pixels.size());
    };
    EXPECT_GT(panel_share(0, 1200, 704), 0.125);
    EXPECT_GT(panel_share(1240, 640, 375), 0.125);
    EXPECT_EQ(other_view->removed(), vst3::kResultOk);
    other_view->setFrame(nullptr);
    EXPECT_EQ(other_view->release(), 0u);
    EXPECT_EQ(loop.timers(), 1u);
    view->on_timer(true);  // the first instance's editor draws on
    EXPECT_TRUE(view->is_open());
    loop.each_turn = [this] { parent->pump(); };
    static_cast<vst3::IComponent*>(other)->terminate();
    EXPECT_EQ(static_cast<vst3::IComponent*>(other)->release(), 0u);
}

// The view holds the clipboard it was given during a frame, and answers
// another program's request for it while it is open.
TEST(PluginEditorClipboard, TheDetailsAreReadBackWhileTheEditorIsOpen) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    auto parent = vst3host::Parent::open(640, 375);
    ASSERT_TRUE(parent);
    auto opened = tarnvik::platform::X11View::open((*parent)->window(), 640, 375);
    ASSERT_TRUE(opened) << opened.error();
    tarnvik::platform::X11View& x11 = *opened;
    (void)x11.begin_frame();
    EXPECT_TRUE(tarnvik::platform::set_clipboard("Bellowyn details: one line\nanother"));
    x11.end_frame(nullptr);
    EXPECT_FALSE(tarnvik::platform::set_clipboard("outside a frame"));  // no holder is left registered

    auto read = std::async(std::launch::async, [] {
        std::string text;
        FILE* pipe = popen("timeout 5 xclip -o -selection clipboard", "r");
        if (pipe == nullptr) return text;
        char buffer[256];
        while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
        pclose(pipe);
        return text;
    });
    while (read.wait_for(10ms) != std::future_status::ready) x11.pump();
    EXPECT_EQ(read.get(), "Bellowyn details: one line\nanother");
}

}  // namespace
}  // namespace tarnvik_vst::testing
