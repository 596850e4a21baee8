// Where the window's text lands in pixels: a text held at the left edge of a
// clip rectangle starts on the first whole pixel at or right of that edge, so
// its first letter shows whole, at any zoom, and a text in a rectangle sized
// or fitted to it shows its last letter whole too; read back from the
// vertices the frame drew.
#include "tarnvik/live/gui/text.hpp"

#include <imgui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/fonts.hpp"
#include "tarnvik/live/gui/gui_harness.hpp"
#include "tarnvik/live/gui/widgets.hpp"
#include "tarnvik/platform/painter.hpp"

namespace tarnvik::live::gui::testing {
namespace {

// How far a place may lie from a whole pixel, or left of its clip edge, in
// pixels: float products of points and the zoom, not a placement.
constexpr float SLACK_PX = 0.01f;

// The first glyph's quad of a text drawn left-anchored into its own clip
// rectangle (`words_in`), and that rectangle.
struct FirstGlyph {
    ImVec4 clip;
    ImVec2 top_left;
};

// A glyph's quad in a draw command: its corners and its texture's far corner.
struct Quad {
    ImVec2 top_left;
    ImVec2 bottom_right;
    ImVec2 uv_far;
};

// The command's glyph quad from its index `first` on, when it is a glyph's
// (not the atlas's white texel).
std::optional<Quad> glyph_quad(const ImDrawList& list, const ImDrawCmd& cmd, unsigned first) {
    if (cmd.UserCallback != nullptr || first + 6 > cmd.ElemCount) return std::nullopt;
    const ImVec2 white = FontAtlas::shared().atlas()->TexUvWhitePixel;
    Quad quad{ImVec2(INFINITY, INFINITY), ImVec2(-INFINITY, -INFINITY), ImVec2(-INFINITY, -INFINITY)};
    for (unsigned i = first; i < first + 6; ++i) {
        const ImDrawVert& v = list.VtxBuffer[cmd.VtxOffset + list.IdxBuffer[cmd.IdxOffset + i]];
        if (v.uv.x == white.x && v.uv.y == white.y) return std::nullopt;
        quad.top_left = ImVec2(std::min(quad.top_left.x, v.pos.x), std::min(quad.top_left.y, v.pos.y));
        quad.bottom_right = ImVec2(std::max(quad.bottom_right.x, v.pos.x), std::max(quad.bottom_right.y, v.pos.y));
        quad.uv_far = ImVec2(std::max(quad.uv_far.x, v.uv.x), std::max(quad.uv_far.y, v.uv.y));
    }
    return quad;
}

// The glyph quad a draw command begins with, when it is a glyph's.
std::optional<ImVec2> first_quad(const ImDrawList& list, const ImDrawCmd& cmd) {
    const std::optional<Quad> quad = glyph_quad(list, cmd, 0);
    if (!quad) return std::nullopt;
    return quad->top_left;
}

// The first glyph of `text`, found by the clip rectangle whose left edge is its anchor.
std::optional<FirstGlyph> first_glyph(const ImDrawData* drawn, const TextDrawn& text) {
    for (int l = 0; l < drawn->CmdListsCount; ++l) {
        const ImDrawList& list = *drawn->CmdLists[l];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            const ImVec4& clip = cmd.ClipRect;
            if (clip.x != text.at.x || text.at.y < clip.y || text.at.y > clip.w) continue;
            if (const std::optional<ImVec2> quad = first_quad(list, cmd)) return FirstGlyph{clip, *quad};
        }
    }
    return std::nullopt;
}

// Where the text itself starts: the first glyph's quad less the glyph's own
// offset, as the font draws it at the text's size.
float text_left(const FirstGlyph& glyph, const TextDrawn& text) {
    const ImFont* font = FontAtlas::shared().font(text.family, text.size_pt);
    const ImFontGlyph* first = font->FindGlyph(static_cast<ImWchar>(text.text.front()));
    return glyph.top_left.x - first->X0 * text.size_pt / font->FontSize;
}

bool on_whole_pixel(float points, float zoom) {
    const float px = points * zoom;
    return std::abs(px - std::round(px)) <= SLACK_PX;
}

// Checks that a left-anchored clipped text starts on the first whole pixel at
// or right of its anchor, its first letter inside its clip rectangle; and,
// while the words are baked at the zoom (not drawn scaled past the atlas's
// cap), that letter on whole pixels too.
void expect_first_letter_whole(const ImDrawData* drawn, const TextDrawn& text, float zoom) {
    SCOPED_TRACE(text.text);
    const std::optional<FirstGlyph> glyph = first_glyph(drawn, text);
    ASSERT_TRUE(glyph) << "no glyphs clipped at " << text.at.x;
    EXPECT_GE(glyph->top_left.x * zoom, glyph->clip.x * zoom - SLACK_PX) << "the first letter starts left of its clip";
    const float left_px = text_left(*glyph, text) * zoom;
    EXPECT_NEAR(left_px, std::ceil(text.at.x * zoom - SLACK_PX), SLACK_PX) << "the text's own start";
    if (FontAtlas::shared().scale() != zoom) return;
    EXPECT_TRUE(on_whole_pixel(glyph->top_left.x, zoom)) << glyph->top_left.x * zoom << " px";
    EXPECT_TRUE(on_whole_pixel(glyph->top_left.y, zoom)) << glyph->top_left.y * zoom << " px";
}

// [section] the whole window at the zooms of common screens

class ClippedTextOnScreen : public GuiHarness {
protected:
    void SetUp() override {
        GuiHarness::SetUp();
        open_gui();
        // The tonewheel organ in the "All" view: the Tone panel and the EQ show.
        live_state().sound().knobs().set_knob_to("engine", 1.0, false);
        live_state().sound().knobs().set_sliders(3);
    }
    void TearDown() override {
        width_px = 1600;  // back to the scale the other tests bake at
        height_px = 992;
        settle_zoom();
        GuiHarness::TearDown();
    }

    // A window of a common screen's size and the zoom it takes there.
    struct Screen {
        int width_px;
        int height_px;
        float zoom;
    };
    // The window resized to `screen`, its zoom settled.
    void show_at(const Screen& screen) {
        width_px = screen.width_px;
        height_px = screen.height_px;
        settle_zoom();
        ASSERT_FLOAT_EQ(gui->zoom(), screen.zoom);
    }
};

// The MIDI out chooser's "None" (and the MIDI in chooser's), the EQ's hint
// and the Tone panel's "Velocity" lost their first letter's left stroke at
// zooms whose pixels do not fall on whole points.
TEST_F(ClippedTextOnScreen, EveryClippedTextsFirstLetterStartsInsideItsClipOnAWholePixel) {
    const Screen screens[] = {{1600, 992, 1.0f}, {1920, 1200, 1.2f}, {2400, 1500, 1.5f}, {3840, 2400, 2.4f}};
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.zoom);
        ASSERT_NO_FATAL_FAILURE(show_at(screen));
        ASSERT_EQ(FontAtlas::shared().scale(), gui->zoom()) << "the words baked at the zoom";
        for (const char* words : {"None", "Drag the bars \u00b7 wheel: \u00bd dB", "Velocity"}) {
            const std::vector<TextDrawn> shown = texts_reading(words);
            ASSERT_FALSE(shown.empty()) << words;
            for (const TextDrawn& text : shown) expect_first_letter_whole(drawn, text, gui->zoom());
        }
        EXPECT_EQ(texts_reading("None").size(), 2u) << "the MIDI in and the MIDI out choosers";
    }
}

// [section] texts in rectangles sized or fitted to them

// Checks that `text`, drawn left-anchored into its own clip rectangle, shows
// every glyph, its last one inside the pixels the renderer's scissor keeps.
void expect_last_letter_whole(const ImDrawData* drawn, const TextDrawn& text, float zoom) {
    SCOPED_TRACE(text.text);
    const ImFont* font = FontAtlas::shared().font(text.family, text.size_pt);
    int visible = 0;
    const ImFontGlyph* last = nullptr;
    for (const char c : text.text) {  // the texts checked are ASCII
        const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(c));
        if (glyph != nullptr && glyph->Visible) ++visible, last = glyph;
    }
    ASSERT_NE(last, nullptr);
    for (int l = 0; l < drawn->CmdListsCount; ++l) {
        const ImDrawList& list = *drawn->CmdLists[l];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            const ImVec4& clip = cmd.ClipRect;
            if (clip.x != text.at.x || text.at.y < clip.y || text.at.y > clip.w || !first_quad(list, cmd)) continue;
            EXPECT_EQ(static_cast<int>(cmd.ElemCount / 6), visible) << "glyphs drawn";
            const std::optional<Quad> quad = glyph_quad(list, cmd, cmd.ElemCount - 6);
            ASSERT_TRUE(quad);
            EXPECT_EQ(quad->uv_far.x, last->U1) << "the last glyph drawn is not the text's last letter";
            const platform::PixelRect kept =
                platform::renderer_scissor({clip.x, clip.y, clip.z, clip.w}, {0.0f, 0.0f, zoom, zoom, 1 << 14});
            const float right_px = quad->bottom_right.x * zoom;
            EXPECT_LE(std::ceil(right_px - SLACK_PX), static_cast<float>(kept.right))
                << "the last letter ends at " << right_px << " px, its clip at " << kept.right << " px";
            return;
        }
    }
    ADD_FAILURE() << "no glyphs clipped at " << text.at.x;
}

// The key take's notice (its box its own width and a point) lost its last
// "s" below zoom 1, and a slot's summary (at the largest size that fits its
// box) the right edge of its last "5": a left-anchored text starts up to a
// pixel right of its box's edge, and a glyph's ink may reach past its advance.
TEST_F(ClippedTextOnScreen, TheTakesNoticeAndTheSlotsSummaryShowTheirLastLetterWholeAtEveryZoom) {
    // Slot A's summary beside the Room buttons of two slots: at zoom 1 it
    // fits its 94.5 points at 11.5 points with less than a tenth to spare.
    tarnvik_core::stream::layers::LayerSettings mix;
    mix.level_db = -1.0f;
    mix.channels = 0x5555;
    live_state().sound().bank().set_mix(0, mix);
    live_state().sound().bank().toggle_layer(1);
    const std::string summary = "-1 dB, ch 1,3,5,7,9,11,13,15";
    const auto check_at_every_zoom = [&](const std::string& notice) {
        const Screen screens[] = {
            {640, 397, 0.4f}, {720, 447, 0.45f}, {880, 546, 0.55f}, {1120, 695, 0.7f}, {1600, 992, 1.0f}};
        for (const Screen& screen : screens) {
            SCOPED_TRACE(screen.zoom);
            ASSERT_NO_FATAL_FAILURE(show_at(screen));
            for (const std::string& words : {notice, summary}) {
                const std::vector<TextDrawn> shown = texts_reading(words);
                ASSERT_EQ(shown.size(), 1u) << words;
                expect_last_letter_whole(drawn, shown[0], gui->zoom());
            }
        }
    };
    // The notice while keys are recorded, and once four notes are taken.
    gui->app().run_action(act::TakeRecord{});
    frame();
    check_at_every_zoom("recording keys");
    for (const std::uint8_t key : {60, 62, 64, 65}) {
        live_state().midi().hold_key_at(true, key, 90);
        live_state().midi().hold_key_at(false, key, 0);
    }
    gui->app().run_action(act::TakeRecord{});
    frame();
    const std::string taken = gui->app().view().take.summary;
    ASSERT_TRUE(taken.starts_with("4 notes, ")) << taken;
    check_at_every_zoom(taken);
}

// [section] clipped words alone, over the zooms the window takes

class ClippedWords : public WidgetRig {
protected:
    void TearDown() override {
        zoom_to(1.0f);  // as the other tests bake the fonts
        WidgetRig::TearDown();
    }
    // As the window's frame takes a zoom: the fonts baked for it (the
    // context's default font made anew with them), the pixels per point set.
    void zoom_to(float zoom) {
        FontAtlas& fonts = FontAtlas::shared();
        fonts.bake(zoom, 4096);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplayFramebufferScale = ImVec2(zoom, zoom);
        io.FontGlobalScale = 1.0f / fonts.scale();
        io.FontDefault = fonts.font(Family::words, 13.0f);
    }
};

TEST_F(ClippedWords, StartOnTheFirstWholePixelAtOrRightOfTheirLeftEdgeAtEveryZoom) {
    for (const float zoom : {0.4f, 0.75f, 1.0f, 1.058f, 1.2f, 1.53f, 2.4f, 3.3f, 4.0f}) {
        zoom_to(zoom);
        for (const float left : {100.0f, 100.25f, 100.5f, 100.9f, 1456.0f}) {
            SCOPED_TRACE(::testing::Message() << "zoom " << zoom << ", left " << left);
            frame([&] {
                words_in({left, 100.0f, left + 120.0f, 120.0f}, "None", Family::words, WIDGET_TEXT_PT, palette::TEXT);
            });
            ASSERT_EQ(texts.size(), 1u);
            expect_first_letter_whole(drawn, texts[0], zoom);
        }
    }
}

}  // namespace
}  // namespace tarnvik::live::gui::testing
