#include "tarnvik/platform/painter.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

namespace tarnvik::platform {
namespace {

// A toolkit context drawing straight into its foreground list, as a GUI's
// frame would draw its widgets.
class ToolkitFrames : public ::testing::Test {
protected:
    ImGuiContext* context = nullptr;

    void SetUp() override {
        context = ImGui::CreateContext();
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(320.0f, 200.0f);
        io.DeltaTime = 1.0f / 30.0f;
        io.Fonts->Build();
    }
    void TearDown() override { ImGui::DestroyContext(context); }

    const ImDrawData& frame(const std::function<void(ImDrawList&)>& draw) {
        ImGui::NewFrame();
        draw(*ImGui::GetForegroundDrawList());
        ImGui::Render();
        return *ImGui::GetDrawData();
    }
};

void panel(ImDrawList& list) { list.AddRectFilled(ImVec2(10, 10), ImVec2(100, 60), IM_COL32(16, 18, 22, 255)); }

// Only a frame that would look different is painted again: every part of
// the draw data that changes the picture counts, each on its own.
TEST_F(ToolkitFrames, AFrameDiffersFromThePaintedOneByAnythingThatChangesThePicture) {
    struct Case {
        const char* name;
        std::function<void(ImDrawList&)> draw;
        std::function<void()> before = [] {};
    };
    const Case cases[] = {
        {"a colour", [](ImDrawList& list) { list.AddRectFilled(ImVec2(10, 10), ImVec2(100, 60), IM_COL32(30, 34, 44, 255)); }},
        {"a place", [](ImDrawList& list) { list.AddRectFilled(ImVec2(11, 10), ImVec2(101, 60), IM_COL32(16, 18, 22, 255)); }},
        {"the clip rectangle alone",
         [](ImDrawList& list) {
             list.PushClipRect(ImVec2(0, 0), ImVec2(50, 50));
             panel(list);
             list.PopClipRect();
         }},
        {"the texture alone",
         [](ImDrawList& list) {
             list.PushTextureID(reinterpret_cast<ImTextureID>(std::intptr_t{7}));
             panel(list);
             list.PopTextureID();
         }},
        {"the display's size", panel, [] { ImGui::GetIO().DisplaySize = ImVec2(321.0f, 200.0f); }},
        {"the display's scale (the zoom)", panel, [] { ImGui::GetIO().DisplayFramebufferScale = ImVec2(2.0f, 2.0f); }},
        {"a second list's command",
         [](ImDrawList& list) {
             panel(list);
             ImGui::GetBackgroundDrawList()->AddLine(ImVec2(0, 0), ImVec2(5, 5), IM_COL32_WHITE);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImGui::GetIO().DisplaySize = ImVec2(320.0f, 200.0f);
        ImGui::GetIO().DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
        PaintedFrame painted;
        EXPECT_TRUE(painted.changed_to(frame(panel))) << "the first frame is new";
        EXPECT_FALSE(painted.changed_to(frame(panel))) << "the same frame again";
        c.before();
        EXPECT_TRUE(painted.changed_to(frame(c.draw)));
        EXPECT_FALSE(painted.changed_to(frame(c.draw))) << "the changed frame is kept";
        painted.forget();
        EXPECT_TRUE(painted.changed_to(frame(c.draw))) << "a forgotten frame is new";
    }
}

}  // namespace
}  // namespace tarnvik::platform
