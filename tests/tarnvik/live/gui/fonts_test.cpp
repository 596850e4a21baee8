/*
 * Checks the font families made from the embedded faces. It covers the order each family falls
 * back through its faces, the signs the shared atlas carries in every family, and which baked size
 * a requested size gets. Each test bakes the atlas at the zoom it reads before asking it for
 * fonts.
 */
#include "tarnvik/live/gui/fonts.hpp"

#include <imgui.h>

#include <gtest/gtest.h>

namespace tarnvik::live::gui {
namespace {

TEST(FontFamilies, AreBuiltInTheSetUpsOrderFromTheFacesThere) {
    const Faces all = embedded_faces();
    Faces no_strong = all;
    // Copies of all the faces, each with one face emptied, show how a family's list changes when
    // its own face is absent.
    no_strong.strong = {};
    Faces no_words = all;
    no_words.words = {};
    using F = Face;
    EXPECT_EQ(family_faces(Family::words, all), (std::vector<Face>{F::words, F::toolkit, F::mono}));
    EXPECT_EQ(family_faces(Family::strong, all), (std::vector<Face>{F::strong, F::words, F::toolkit, F::mono}));
    EXPECT_EQ(family_faces(Family::mono, all), (std::vector<Face>{F::mono, F::toolkit}));
    EXPECT_EQ(family_faces(Family::strong, no_strong), family_faces(Family::words, no_strong))
        << "without its face the strong family shows the proportional list";
    EXPECT_EQ(family_faces(Family::words, no_words), (std::vector<Face>{F::toolkit, F::mono}));
}

TEST(FontFamilies, TakeTheSignsManropeLacksFromDejaVu) {
    const ImWchar play = 0x25B6;  // ▶
    Faces manrope_only;
    manrope_only.words = embedded_faces().words;
    // An atlas baked from the words face alone lacks ▶, so the ▶ found in the shared atlas below
    // must come from another face.
    FontAtlas bare(manrope_only);
    bare.bake(0.5f, 4096);
    EXPECT_EQ(bare.font(Family::words, 13.0f)->FindGlyphNoFallback(play), nullptr) << "Manrope has no ▶";

    FontAtlas& shared = FontAtlas::shared();
    shared.bake(1.0f, 4096);
    for (Family family : {Family::words, Family::strong, Family::mono}) {
        ImFont* font = shared.font(family, 13.0f);
        EXPECT_NE(font->FindGlyphNoFallback(play), nullptr);
        EXPECT_NE(font->FindGlyphNoFallback(0x2212), nullptr) << "the minus sign";
        EXPECT_EQ(font->FindGlyphNoFallback(0x4E00), nullptr) << "no CJK is baked";
        EXPECT_EQ(font->FallbackChar, 0xFFFD) << "what is not baked shows as U+FFFD";
    }
    EXPECT_LE(std::max(shared.atlas()->TexWidth, shared.atlas()->TexHeight), 2048) << "the atlas at zoom 1";
}

TEST(FontFamilies, BakeEachSizeAtItsZoomedPixels) {
    FontAtlas& shared = FontAtlas::shared();
    shared.bake(1.0f, 4096);
    EXPECT_FLOAT_EQ(shared.font(Family::strong, 15.0f)->FontSize, 15.0f);
    EXPECT_FLOAT_EQ(shared.font(Family::mono, 12.5f)->FontSize, 12.5f);
    // A size between baked sizes gets the next one up: a request for 12.7 is served at 13.
    EXPECT_FLOAT_EQ(shared.font(Family::words, 12.7f)->FontSize, 13.0f) << "the next size up";
    EXPECT_FLOAT_EQ(shared.font(Family::words, 40.0f)->FontSize, 15.0f) << "past the largest: the largest";
}

}  // namespace
}  // namespace tarnvik::live::gui
