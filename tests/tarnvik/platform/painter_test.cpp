/*
 * Tests three parts of the painter against real ImGui frames. PaintedFrame says whether a frame
 * would look different from the last one painted. renderer_scissor and clip_for_scissor convert
 * between clip boxes and the integer GL scissor at fractional scales. FrameTiles reports which
 * pixel rectangles changed. The fixture gives each test a fresh ImGui context with a 320 by 200
 * display, and frame() runs NewFrame, the caller's drawing into the foreground list, then Render.
 * PaintedFrame and FrameTiles keep the last frame they saw, so frames are fed in sequence and
 * forget() clears that memory.
 */
#include "tarnvik/platform/painter.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tarnvik::platform {
namespace {

// A toolkit context drawing straight into its foreground list, as a GUI's
// frame would draw its widgets.
class ToolkitFrames : public ::testing::Test {
protected:
    // Owned by the fixture: created in SetUp and destroyed in TearDown.
    ImGuiContext* context = nullptr;

    void SetUp() override {
        context = ImGui::CreateContext();
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        // No ini file, so the tests neither read nor write window settings on disk.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(320.0f, 200.0f);
        io.DeltaTime = 1.0f / 30.0f;
        // ImGui's NewFrame expects a built font atlas.
        io.Fonts->Build();
    }
    void TearDown() override { ImGui::DestroyContext(context); }

    const ImDrawData& frame(const std::function<void(ImDrawList&)>& draw) {
        ImGui::NewFrame();
        draw(*ImGui::GetForegroundDrawList());
        ImGui::Render();
        // The reference points into the context's draw data, which the next Render overwrites, so
        // each result must be compared before the next frame() call.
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
        // Runs just before the changed frame, for cases that change display settings instead of
        // the drawing.
        std::function<void()> before = [] {};
    };
    const Case cases[] = {
        {"a colour", [](ImDrawList& list) { list.AddRectFilled(ImVec2(10, 10), ImVec2(100, 60), IM_COL32(30, 34, 44, 255)); }},
        {"a place", [](ImDrawList& list) { list.AddRectFilled(ImVec2(11, 10), ImVec2(101, 60), IM_COL32(16, 18, 22, 255)); }},
        {"the clip rectangle alone",
         [](ImDrawList& list) {
             // The vertices are the same as the panel's; only the command's clip rectangle
             // differs.
             list.PushClipRect(ImVec2(0, 0), ImVec2(50, 50));
             panel(list);
             list.PopClipRect();
         }},
        {"the texture alone",
         [](ImDrawList& list) {
             // An arbitrary texture id, so only the command's texture differs.
             list.PushTextureID(reinterpret_cast<ImTextureID>(std::intptr_t{7}));
             panel(list);
             list.PopTextureID();
         }},
        {"the display's size", panel, [] { ImGui::GetIO().DisplaySize = ImVec2(321.0f, 200.0f); }},
        {"the display's scale (the zoom)", panel, [] { ImGui::GetIO().DisplayFramebufferScale = ImVec2(2.0f, 2.0f); }},
        {"a second list's command",
         [](ImDrawList& list) {
             panel(list);
             // The background list belongs to the same draw data, so a command there alone must
             // also count as a change.
             ImGui::GetBackgroundDrawList()->AddLine(ImVec2(0, 0), ImVec2(5, 5), IM_COL32_WHITE);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets size and scale for every case, because an earlier case's before() changed them.
        ImGui::GetIO().DisplaySize = ImVec2(320.0f, 200.0f);
        ImGui::GetIO().DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
        // A fresh PaintedFrame per case, so its first frame is always new.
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

// The renderer's scissor as it computes it (project, truncate, count GL rows
// from the bottom), and clip rectangles found for any target pixel rectangle
// at zooms whose single-precision steps do not land on whole pixels.
TEST(RendererScissor, FollowsTheRenderersTruncationAndAClipIsFoundForEveryTarget) {
    // scale_x is the third field and height_px the last; plain maps clip coordinates straight onto
    // pixels of a 200-row framebuffer.
    const FrameScale plain{0.0f, 0.0f, 1.0f, 1.0f, 200};
    // PixelRect is left, top, right, bottom counted from the top. Left 10.7 truncates to 10 and
    // width 40.2 to 40, so right is 50. GL row 139 plus height 40 gives top 200 - 179 = 21 and
    // bottom 200 - 139 = 61.
    EXPECT_EQ(renderer_scissor({10.7f, 20.2f, 50.9f, 60.5f}, plain), (PixelRect{10, 21, 50, 61}))
        << "x 10 wide (int)40.2; GL rows from (int)(200 - 60.5) = 139, (int)40.3 high";
    EXPECT_TRUE(renderer_scissor({50.0f, 20.0f, 50.0f, 60.0f}, plain).empty()) << "skipped: no width";
    EXPECT_TRUE(renderer_scissor({0.0f, 0.0f, 0.0f, 0.0f}, FrameScale{3.5f, 1.5f, 1.3f, 0.7f, 480}).empty());

    const FrameScale scales[] = {plain, {0.0f, 0.0f, 1.25f, 1.25f, 1200}, {0.0f, 0.0f, 0.4f, 0.4f, 300},
                                 {0.0f, 0.0f, 1.3731f, 1.3731f, 1043}, {12.5f, -3.25f, 2.0f, 2.0f, 400},
                                 {0.0f, 0.0f, 3.9997f, 3.9997f, 2160}};
    for (const FrameScale& scale : scales) {
        SCOPED_TRACE(scale.scale_x);
        int checked = 0;
        // Targets step by 37 rows and 53 columns, with sides of 1, 31, 32 and 97 pixels, and are
        // clamped at the framebuffer's bottom. Every one must have a clip box that maps back to
        // exactly the same pixels.
        for (int top = 0; top < scale.height_px; top += 37) {
            for (int left = 0; left < 1900; left += 53) {
                for (const int side : {1, 31, 32, 97}) {
                    const PixelRect target{left, top, left + side, std::min(top + side, scale.height_px)};
                    const std::optional<ClipBox> clip = clip_for_scissor(target, scale);
                    ASSERT_TRUE(clip) << target.left << "," << target.top << " " << side;
                    ASSERT_EQ(renderer_scissor(*clip, scale), target) << target.left << "," << target.top << " " << side;
                    ++checked;
                }
            }
        }
        // More than 100 targets per scale, so the loops cannot pass while checking almost nothing.
        EXPECT_GT(checked, 100);
    }
    EXPECT_FALSE(clip_for_scissor({5, 5, 5, 9}, plain)) << "an empty target";
    EXPECT_FALSE(clip_for_scissor({5, 150, 9, 201}, plain)) << "below the framebuffer";
}

// The tiles tell which parts of a frame changed: none for the same frame,
// the whole framebuffer when nothing is known or the display changed, and
// only the pixels about a moved or recoloured shape otherwise, both where it
// was and where it is.
TEST_F(ToolkitFrames, TilesGiveThePartsAShapeLeftAndReached) {
    // The whole framebuffer at scale 1.
    const PixelRect whole{0, 0, 320, 200};
    // Each frame paints the full background, then a 20 by 20 square from x to x + 20 and from row
    // 50 to 70.
    const auto square_at = [](float x, ImU32 colour) {
        return [x, colour](ImDrawList& list) {
            list.AddRectFilled(ImVec2(0, 0), ImVec2(320, 200), IM_COL32(16, 18, 22, 255));
            list.AddRectFilled(ImVec2(x, 50), ImVec2(x + 20, 70), colour);
        };
    };
    const ImU32 blue = IM_COL32(58, 150, 221, 255);
    const auto covers = [](const std::vector<PixelRect>& parts, int x, int y) {
        return std::ranges::any_of(parts, [&](const PixelRect& p) { return p.left <= x && x < p.right && p.top <= y && y < p.bottom; });
    };
    FrameTiles tiles;
    EXPECT_EQ(tiles.changes(frame(square_at(40, blue))), std::vector<PixelRect>{whole}) << "the first frame";
    EXPECT_TRUE(tiles.changes(frame(square_at(40, blue))).empty()) << "the same frame again";

    // Moving the square from 40 to 200 must cover the corners of both places, in at most
    // MOST_PARTS rectangles. It must not cover the untouched gap at x 120 or the background below.
    const std::vector<PixelRect> moved = tiles.changes(frame(square_at(200, blue)));
    ASSERT_FALSE(moved.empty());
    EXPECT_LE(moved.size(), FrameTiles::MOST_PARTS);
    for (const auto& [x, y] : {std::pair{40, 50}, {59, 69}, {200, 50}, {219, 69}}) EXPECT_TRUE(covers(moved, x, y)) << x << "," << y;
    EXPECT_FALSE(covers(moved, 120, 60)) << "between the two places nothing changed";
    EXPECT_FALSE(covers(moved, 40, 150));

    // Recolouring in place marks only the square at 200; the old place at 40 is unchanged since
    // the last frame.
    const std::vector<PixelRect> recoloured = tiles.changes(frame(square_at(200, IM_COL32(200, 20, 20, 255))));
    EXPECT_TRUE(covers(recoloured, 210, 60));
    EXPECT_FALSE(covers(recoloured, 40, 60));

    // Shapes in many places: one rectangle about them all, or the whole when that is most of it.
    const std::vector<PixelRect> spread = tiles.changes(frame([](ImDrawList& list) {
        list.AddRectFilled(ImVec2(0, 0), ImVec2(320, 200), IM_COL32(16, 18, 22, 255));
        for (int i = 0; i < 6; ++i) list.AddRectFilled(ImVec2(10.0f + 50 * i, 10.0f + 30 * i), ImVec2(14.0f + 50 * i, 14.0f + 30 * i), IM_COL32_WHITE);
    }));
    EXPECT_LE(spread.size(), FrameTiles::MOST_PARTS);

    (void)tiles.changes(frame(square_at(40, blue)));
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(1.25f, 1.25f);
    // At scale 1.25 the framebuffer is 400 by 250, and a changed scale marks all of it.
    EXPECT_EQ(tiles.changes(frame(square_at(40, blue))), (std::vector<PixelRect>{{0, 0, 400, 250}})) << "a new zoom";
    EXPECT_TRUE(tiles.changes(frame(square_at(40, blue))).empty());
    tiles.forget();
    EXPECT_EQ(tiles.changes(frame(square_at(40, blue))), (std::vector<PixelRect>{{0, 0, 400, 250}})) << "forgotten";
    // The kept frame is already the square at 40, so only the added callback command can cause the
    // whole framebuffer to be reported.
    EXPECT_EQ(tiles.changes(frame([&](ImDrawList& list) {
                  square_at(40, blue)(list);
                  list.AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
              })),
              (std::vector<PixelRect>{{0, 0, 400, 250}}))
        << "a callback may draw anything";
}

}  // namespace
}  // namespace tarnvik::platform
