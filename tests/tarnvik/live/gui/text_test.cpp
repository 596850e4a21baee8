// Where the window's text lands in pixels: a text held at the left edge of a
// clip rectangle starts on the first whole pixel at or right of that edge, so
// its first letter shows whole, at any zoom; read back from the vertices the
// frame drew.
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

// The glyph quad a draw command begins with, when it is a glyph's (not the atlas's white texel).
std::optional<ImVec2> first_quad(const ImDrawList& list, const ImDrawCmd& cmd) {
    if (cmd.UserCallback != nullptr || cmd.ElemCount < 6) return std::nullopt;
    const ImVec2 white = FontAtlas::shared().atlas()->TexUvWhitePixel;
    ImVec2 top_left(INFINITY, INFINITY);
    for (unsigned i = 0; i < 6; ++i) {
        const ImDrawVert& v = list.VtxBuffer[cmd.VtxOffset + list.IdxBuffer[cmd.IdxOffset + i]];
        if (v.uv.x == white.x && v.uv.y == white.y) return std::nullopt;
        top_left = ImVec2(std::min(top_left.x, v.pos.x), std::min(top_left.y, v.pos.y));
    }
    return top_left;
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
};

// The MIDI out chooser's "None" (and the MIDI in chooser's), the EQ's hint
// and the Tone panel's "Velocity" lost their first letter's left stroke at
// zooms whose pixels do not fall on whole points.
TEST_F(ClippedTextOnScreen, EveryClippedTextsFirstLetterStartsInsideItsClipOnAWholePixel) {
    struct Case {
        int width_px;
        int height_px;
        float zoom;
    } cases[] = {{1600, 992, 1.0f}, {1920, 1200, 1.2f}, {2400, 1500, 1.5f}, {3840, 2400, 2.4f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        width_px = c.width_px;
        height_px = c.height_px;
        settle_zoom();
        ASSERT_FLOAT_EQ(gui->zoom(), c.zoom);
        ASSERT_EQ(FontAtlas::shared().scale(), gui->zoom()) << "the words baked at the zoom";
        for (const char* words : {"None", "Drag the bars \u00b7 wheel: \u00bd dB", "Velocity"}) {
            const std::vector<TextDrawn> shown = texts_reading(words);
            ASSERT_FALSE(shown.empty()) << words;
            for (const TextDrawn& text : shown) expect_first_letter_whole(drawn, text, gui->zoom());
        }
        EXPECT_EQ(texts_reading("None").size(), 2u) << "the MIDI in and the MIDI out choosers";
    }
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
