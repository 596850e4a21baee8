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
#include <thread>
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

// Where the window shows parts of its back buffer, a frame painted in parts
// (only what changed, every command cut to each part) shows exactly the
// pixels the same frame painted whole shows, at a zoom whose clip rectangles
// fall between pixels, with text, rounded shapes and clipped commands.
TEST_F(PaintedWindow, AFramePaintedInPartsShowsWhatItShowsPaintedWhole) {
    if (!window->shows_parts()) GTEST_SKIP() << "the display shows no parts of a back buffer";
    constexpr float ZOOM = 1.25f;
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(WIDTH / ZOOM, HEIGHT / ZOOM);
    io.DisplayFramebufferScale = ImVec2(ZOOM, ZOOM);
    const auto draw = [&](float x, const char* figure, bool forced) {
        window->begin_frame(0s);
        ImGui::NewFrame();
        ImDrawList& list = *ImGui::GetBackgroundDrawList();
        // A translucent panel over the clear colour: a part cleared twice or drawn twice shows.
        list.AddRectFilled(ImVec2(0, 0), io.DisplaySize, IM_COL32(PANEL.r, PANEL.g, PANEL.b, 200));
        list.AddText(ImVec2(10.3f, 7.7f), IM_COL32(226, 218, 214, 255), figure);
        // Shapes cut by a clip rectangle whose edges fall between pixels.
        list.PushClipRect(ImVec2(60.4f, 30.1f), ImVec2(170.7f, 95.3f));
        list.AddCircleFilled(ImVec2(x, 60.6f), 21.3f, IM_COL32(BLUE.r, BLUE.g, BLUE.b, 230));
        list.AddRect(ImVec2(x - 30.2f, 40.9f), ImVec2(x + 8.6f, 80.1f), IM_COL32(240, 200, 60, 200), 5.0f, 0, 1.7f);
        list.AddRectFilled(ImVec2(x + 30.1f, 70.3f), ImVec2(x + 90.4f, 120.2f), IM_COL32(200, 60, 60, 150));
        list.PopClipRect();
        list.AddLine(ImVec2(3.3f, 150.2f), ImVec2(250.9f, 120.4f), IM_COL32_WHITE, 1.3f);
        ImGui::Render();
        const std::vector<PixelRect> parts = painter->paint_parts(ImGui::GetDrawData(), forced);
        if (window->show(parts)) painter->forget_painted();
        glFinish();
        return parts;
    };
    const PixelRect whole{0, 0, WIDTH, HEIGHT};
    ASSERT_EQ(draw(90.2f, "load 0.3% of one core", true), std::vector<PixelRect>{whole});
    EXPECT_EQ(draw(90.2f, "load 0.3% of one core", false), std::vector<PixelRect>{whole})
        << "the first frame was swapped in: the back buffer holds nothing known";
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(draw(90.2f, "load 0.3% of one core", false).empty()) << "nothing changed";

    const std::vector<PixelRect> parts = draw(121.9f, "load 0.4% of one core", false);
    ASSERT_FALSE(parts.empty());
    for (const PixelRect& part : parts) EXPECT_LT((part.right - part.left) * (part.bottom - part.top), WIDTH * HEIGHT / 2);
    std::this_thread::sleep_for(200ms);
    const tarnvik::testing::Shot in_parts = rig.shot(LEFT, TOP, WIDTH, HEIGHT);

    ASSERT_EQ(draw(121.9f, "load 0.4% of one core", true), std::vector<PixelRect>{whole});
    std::this_thread::sleep_for(200ms);
    const tarnvik::testing::Shot painted_whole = rig.shot(LEFT, TOP, WIDTH, HEIGHT);
    ASSERT_EQ(in_parts.pixels.size(), painted_whole.pixels.size());
    int differing = 0;
    for (std::size_t i = 0; i < in_parts.pixels.size(); ++i) differing += in_parts.pixels[i] == painted_whole.pixels[i] ? 0 : 1;
    EXPECT_EQ(differing, 0) << "pixels that differ between the frame painted in parts and whole";
    EXPECT_NE(in_parts.at(LEFT + static_cast<int>(121.9f * ZOOM), TOP + static_cast<int>(60.6f * ZOOM)),
              in_parts.at(LEFT + WIDTH - 10, TOP + HEIGHT - 5))
        << "the circle moved into the part";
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
