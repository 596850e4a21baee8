// The painter in a real window on the test X server: a toolkit frame painted
// shows its exact colours on the screen, the same frame again is not painted
// (only an exposure, a resize or a texture coming or going forces it), and
// the textures keep to what the device takes and go when released.
#include "tarnvik/platform/painter.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "tarnvik/platform/window.hpp"
#include "window_rig.hpp"
// After the test framework and the window, whose names the GL header's neighbours would spell.
#include <GL/gl.h>

namespace tarnvik::platform {
namespace {

using namespace std::chrono_literals;
using tarnvik::testing::Rgb;

constexpr int LEFT = 40, TOP = 30, WIDTH = 320, HEIGHT = 200;  // the window on the screen
constexpr Rgb PANEL{16, 18, 22};
constexpr Rgb BLUE{58, 150, 221};

class PaintedWindow : public ::testing::Test {
protected:
    std::optional<Window> window;
    std::optional<Painter> painter;
    ImGuiContext* toolkit = nullptr;
    tarnvik::testing::WindowRig rig;

    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr || std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs scripts/services";
        ASSERT_TRUE(rig.connected());
        auto opened = Window::open(
            [](const Display&) { return WindowLook{"painted", double(WIDTH), double(HEIGHT), double(LEFT), double(TOP), {}}; });
        ASSERT_TRUE(opened) << opened.error();
        window.emplace(std::move(*opened));
        auto made = Painter::create();
        ASSERT_TRUE(made) << made.error();
        painter.emplace(std::move(*made));

        toolkit = ImGui::CreateContext();
        ImGui::SetCurrentContext(toolkit);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(WIDTH, HEIGHT);
        io.DeltaTime = 1.0f / 30.0f;
        unsigned char* atlas = nullptr;
        int atlas_width = 0, atlas_height = 0;
        io.Fonts->GetTexDataAsRGBA32(&atlas, &atlas_width, &atlas_height);
        const auto texture = painter->upload(atlas_width, atlas_height,
                                             {atlas, static_cast<std::size_t>(atlas_width * atlas_height * 4)});
        ASSERT_TRUE(texture);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(*texture)));
    }
    void TearDown() override {
        rig.keep_screen_if_failed();
        if (toolkit != nullptr) ImGui::DestroyContext(toolkit);
        painter.reset();  // while the context is current
    }

    // One frame: the panel, and a blue square at `x`; whether it was painted.
    bool frame(float x, bool forced = false) {
        window->begin_frame(0s);
        painter->delete_released();
        ImGui::NewFrame();
        ImDrawList& list = *ImGui::GetBackgroundDrawList();
        list.AddRectFilled(ImVec2(0, 0), ImVec2(WIDTH, HEIGHT), IM_COL32(PANEL.r, PANEL.g, PANEL.b, 255));
        list.AddRectFilled(ImVec2(x, 50), ImVec2(x + 40, 90), IM_COL32(BLUE.r, BLUE.g, BLUE.b, 255));
        ImGui::Render();
        const bool painted = painter->paint(ImGui::GetDrawData(), forced);
        if (painted) window->end_frame();
        return painted;
    }
};

TEST_F(PaintedWindow, PaintsAChangedFrameOnlyAndShowsItsExactColours) {
    ASSERT_TRUE(frame(20));
    ASSERT_TRUE(rig.wait_for_pixel(LEFT + 30, TOP + 60, BLUE, 5s)) << rig.pixel(LEFT + 30, TOP + 60);
    EXPECT_EQ(rig.pixel(LEFT + 5, TOP + 5), PANEL);
    EXPECT_EQ(rig.pixel(LEFT + WIDTH - 1, TOP + HEIGHT - 1), PANEL) << "the frame fills the window to its last pixel";

    EXPECT_FALSE(frame(20)) << "the same frame again";
    EXPECT_TRUE(frame(20, true)) << "forced, as after an exposure or a resize";
    EXPECT_TRUE(frame(100)) << "the square moved";
    ASSERT_TRUE(rig.wait_for_pixel(LEFT + 110, TOP + 60, BLUE, 5s));
    EXPECT_EQ(rig.pixel(LEFT + 30, TOP + 60), PANEL);

    // A texture that came or went may be drawn under a name the frame already used.
    const std::vector<std::uint8_t> white(4 * 4 * 4, 255);
    const auto texture = painter->upload(4, 4, white);
    ASSERT_TRUE(texture);
    EXPECT_TRUE(frame(100)) << "a texture came";
    EXPECT_FALSE(frame(100));
    painter->release(*texture);
    EXPECT_TRUE(frame(100)) << "a texture went, at the next frame's start";
    EXPECT_FALSE(frame(100));
}

TEST_F(PaintedWindow, TexturesKeepToWhatTheDeviceTakesAndGoWhenReleased) {
    const int largest = painter->largest_texture_side();
    GLint reported = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &reported);
    EXPECT_EQ(largest, reported > 0 ? reported : 4096);

    const std::vector<std::uint8_t> row(static_cast<std::size_t>(largest + 1) * 4, 7);
    EXPECT_FALSE(painter->upload(largest + 1, 1, row)) << "a side over the largest";
    EXPECT_FALSE(painter->upload(0, 1, row)) << "an empty side";
    EXPECT_FALSE(painter->upload(-1, 1, row));
    EXPECT_FALSE(painter->upload(2, 2, row)) << "pixels that are not width x height";
    const auto longest = painter->upload(largest, 1, std::span(row).first(static_cast<std::size_t>(largest) * 4));
    ASSERT_TRUE(longest) << "the largest side itself";

    const auto name = static_cast<GLuint>(*longest);
    EXPECT_EQ(glIsTexture(name), GL_TRUE);
    painter->release(*longest);
    painter->release(*longest);  // twice, as a careless caller might
    painter->release(*longest + 1000);  // not this painter's
    EXPECT_EQ(glIsTexture(name), GL_TRUE) << "still drawable until the next frame starts";
    painter->delete_released();
    EXPECT_EQ(glIsTexture(name), GL_FALSE);

    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0) << "an upload leaves the device's binding as it found it";
}

}  // namespace
}  // namespace tarnvik::platform
