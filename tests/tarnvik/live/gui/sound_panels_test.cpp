/*
 * Tests the level pictures and the sound band the screen draws. The free functions `box_averaged`,
 * `decode_level_picture` and `cover_crop` are checked directly on small pictures built here. The
 * `SoundPanels` tests drive the app through `GuiHarness`: they set knobs or run `SetSliders`, draw
 * a frame, then read back the texts, texture rectangles, uploads and releases that the fake
 * services recorded. Tests that need the preset card set `services.largest_side` small, so the
 * reduced picture never goes up and the card is drawn in its place.
 */
#include "tarnvik/live/gui/sound_panels.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/gui_harness.hpp"
#include "tarnvik/live/gui/level_picture.hpp"
#include "tarnvik/live/gui/level_textures.hpp"
#include "tarnvik/builtin_presets.hpp"
#include "tarnvik/live/preset_ids.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live::gui::testing {
namespace {

// [section] the pictures' pixels

platform::Picture picture(int width, int height, unsigned char fill) {
    // A picture of four bytes a pixel with every byte set to `fill`; the size is multiplied as
    // `int` before the cast.
    return platform::Picture{width, height, std::vector<unsigned char>(static_cast<std::size_t>(width * height * 4), fill)};
}

TEST(LevelPictures, BoxAveragingReducesByAWholeFactorRoundingDown) {
    platform::Picture p = picture(600, 3, 0);
    // Only the red byte of the top row's first three pixels is set, so the first 3 × 3 block sums
    // to 6 over 9 pixels.
    for (int x = 0; x < 3; ++x) p.rgba[static_cast<std::size_t>(x) * 4] = static_cast<unsigned char>(x + 1);  // 1, 2, 3
    const platform::Picture small = box_averaged(p, 200);  // m = max(256, 200): f = ⌈600 / 256⌉ = 3
    EXPECT_EQ(small.width, 200);
    EXPECT_EQ(small.height, 1);
    EXPECT_EQ(small.rgba[0], 0) << "(1 + 2 + 3) / 9 rounds down";
    // 600 is within a largest side of 4096, so the picture comes back at its own width.
    EXPECT_EQ(box_averaged(p, 4096).width, 600) << "fits: as it is";
    // m = max(256, 300) = 300 and f = ⌈1000 / 300⌉ = 4: 1000 / 4 = 250 wide, and 7 / 4 rounds down
    // to 1 high; an even fill of 200 averages to 200.
    const platform::Picture odd = box_averaged(picture(1000, 7, 200), 300);  // f = 4
    EXPECT_EQ(odd.width, 250);
    EXPECT_EQ(odd.height, 1);
    EXPECT_EQ(odd.rgba[4], 200);
}

TEST(LevelPictures, OnlyEightBitRgbAndRgbaDecode) {
    // The smallest PNGs of a kind: signature, IHDR of a 1 × 1 picture.
    std::vector<unsigned char> header = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                         0, 0, 0, 1, 0, 0, 0, 1, 16, 2, 0, 0, 0};
    EXPECT_FALSE(decode_level_picture(header)) << "16 bits";
    // In the PNG layout, byte 24 is IHDR's bit depth and byte 25 its colour type: 2 is RGB, 0 grey
    // and 3 a palette.
    header[24] = 8;
    header[25] = 0;
    EXPECT_FALSE(decode_level_picture(header)) << "grey";
    header[25] = 3;
    EXPECT_FALSE(decode_level_picture(header)) << "a palette";
    EXPECT_FALSE(decode_level_picture({})) << "nothing";
    // `value_or` turns a failed decode into an empty picture, so the check fails both when the
    // decode fails and when it yields no pixels.
    EXPECT_FALSE(decode_level_picture(product::get().icon).value_or(platform::Picture{}).rgba.empty())
        << "the icon is 8-bit RGBA";
}

TEST(LevelPictures, TheCoverCropTakesMoreFromTheBottomThanTheTopAndTheSidesEqually) {
    // Traced from the expected values: the first pair is the area covered and the second the
    // picture. Area 2000 × 200 (aspect 10) over a 1000 × 500 picture shows 1000 / 10 = 100 of its
    // 500 rows, 0.2; the 0.8 cut off is split 20 % at the top (0.16) and 80 % at the bottom.
    const Crop wide = cover_crop(2000, 200, 1000, 500);  // k = 2: shows the full width, a fifth of the height
    EXPECT_FLOAT_EQ(wide.u0, 0.0f);
    EXPECT_FLOAT_EQ(wide.u1, 1.0f);
    EXPECT_FLOAT_EQ(wide.v0, 0.8f * 0.2f);
    EXPECT_FLOAT_EQ(wide.v1, 0.16f + 0.2f);
    EXPECT_GT(1.0f - wide.v1, wide.v0) << "more from the bottom";
    // Area 100 × 1000 (aspect 0.1) over 1000 × 500 shows 500 × 0.1 = 50 of 1000 columns, 0.05; the
    // 0.95 cut off is split evenly, 0.475 a side.
    const Crop tall = cover_crop(100, 1000, 1000, 500);  // k = 2: a twentieth of the width
    EXPECT_FLOAT_EQ(tall.u0, 0.475f);
    EXPECT_FLOAT_EQ(tall.u1, 0.525f);
    EXPECT_FLOAT_EQ(tall.v0, 0.0f);
    EXPECT_FLOAT_EQ(tall.v1, 1.0f);
}

// [section] the band drawn by the screen

class SoundPanels : public GuiHarness {
protected:
    // Within half a point: the rounded corners' smoothing lies outside the rectangle.
    static void expect_near(const Rect& drawn, const Rect& expected) {
        EXPECT_NEAR(drawn.left, expected.left, 0.5f);
        EXPECT_NEAR(drawn.top, expected.top, 0.5f);
        EXPECT_NEAR(drawn.right, expected.right, 0.5f);
        EXPECT_NEAR(drawn.bottom, expected.bottom, 0.5f);
    }
    // Switches the slider view and draws one frame, so the texts and textures read next are the
    // new view's.
    void show(std::uint8_t sliders) {
        gui->app().run_action(act::SetSliders{.view = sliders});
        frame();
    }
};

TEST_F(SoundPanels, TheAllViewHeadsTheEnginesFivePanels) {
    open_gui();
    struct Case {
        double engine;
        double wave;
        const char* heading;
        const char* fifth;
    };
    // Engine 1.4 and 2 pick the two organs, and engine 0 the synthesizer, whose fifth panel
    // follows `osc1_wave`: 4 gives Organ and 5 gives FM.
    for (const Case c : {Case{1.4, 0, "Tonewheel organ", "Vibrato"}, Case{2, 0, "Pipe organ", "Voicing"},
                         Case{0, 4, "Synthesizer", "Organ"}, Case{0, 5, "Synthesizer", "FM"}}) {
        gui->app().sound().knobs().set_knob_to("osc1_wave", c.wave, false);
        gui->app().sound().knobs().set_knob_to("engine", c.engine, false);
        show(3);
        EXPECT_EQ(texts_reading(c.heading).size(), 1u) << c.heading;
        // The fifth panel's name may appear elsewhere on screen; only its orange title is counted.
        const auto titles = std::ranges::count_if(texts_reading(c.fifth),
                                                  [](const TextDrawn& t) { return t.colour == palette::ORANGE; });
        EXPECT_EQ(titles, 1) << c.fifth;
        // The view's `engine_top` reports the same heading the screen drew.
        EXPECT_EQ(engine_top(gui->app().view()).heading, c.heading);
    }
    EXPECT_EQ(texts_reading("Space").size(), 1u);
    EXPECT_EQ(texts_reading("sets Reverb & output  \u00b7  key a").size(), 1u);
    EXPECT_EQ(texts_reading("Velocity Curve").size(), 1u);
}

TEST_F(SoundPanels, TheLevelPictureCoversTheFreeAreaOfTheOtherViews) {
    open_gui();
    show(1);
    ASSERT_FALSE(services.uploads.empty());
    // The last upload after switching to view 1 is that view's picture.
    const FakeServices::Upload& hidden = services.uploads.back();
    EXPECT_EQ(hidden.height, 756);
    const std::optional<Rect> drawn_at = texture_rect(hidden.id);
    ASSERT_TRUE(drawn_at);
    // The picture covers the window's 1600 points less 8 a side, from 274 down to 142 points above
    // the 992-point bottom.
    expect_near(*drawn_at, {8, 274, 1592, 992 - 142});
    show(2);
    const std::optional<Rect> mix_at = texture_rect(services.uploads.back().id);
    ASSERT_TRUE(mix_at);
    EXPECT_EQ(services.uploads.back().height, 483);
    // View 2 leaves the picture less room, 350 points above the bottom, and uploads a shorter
    // picture for it.
    expect_near(*mix_at, {8, 274, 1592, 992 - 350});
    const std::size_t uploads = services.uploads.size();
    show(1);
    show(2);
    EXPECT_EQ(services.uploads.size(), uploads) << "each picture goes up once";
    // Destroying the window releases every texture it uploaded, one release per upload.
    gui.reset();
    EXPECT_EQ(services.releases.size(), uploads) << "the pictures go with the window, as the fonts and the icon do";
}

TEST_F(SoundPanels, AMissingPictureLeavesTheCardWhereThereIsRoomForIt) {
    // With no picture uploaded, the preset card is the only thing that can fill the free area.
    services.largest_side = 100;  // the reduced picture is still wider: it does not go up
    open_gui();
    struct Case {
        int height_px;
        bool card;
    };
    // At the floor zoom, 0.4, the window is 2.5 points a pixel; view 1's free
    // area is 274 .. B − 142: 39, 41.5, 59 and 61.5 points high.
    width_px = 640;
    for (const Case c : {Case{182, false}, Case{183, false}, Case{190, false}, Case{191, true}}) {
        height_px = c.height_px;
        gui->app().run_action(act::SetSliders{.view = 1});
        frame();
        // The fake clock is advanced 0.2 s and a second frame is drawn; the cards are counted in
        // that frame.
        services.time_s += 0.2;
        frame();
        const std::string name = gui->app().view().preset_name;
        // The card is told from other places the preset name is drawn by its 34-point size.
        const auto cards = std::ranges::count_if(texts_reading(name), [](const TextDrawn& t) { return t.size_pt == 34.0f; });
        // Only 191 px (61.5 points of room) shows the card; 190 px (59 points) does not.
        EXPECT_EQ(cards, c.card ? 1 : 0) << c.height_px;
    }
}

}  // namespace
}  // namespace tarnvik::live::gui::testing

namespace tarnvik::live::gui::testing {
namespace {

TEST_F(SoundPanels, ThePresetCardNamesTheStartingSoundAndABuiltInsFamily) {
    services.largest_side = 100;  // no picture goes up: the card stands in for it
    open_gui();
    show(1);
    const auto at_size = [&](float size) {
        std::vector<std::string> found;
        for (const TextDrawn& t : texts)
            if (t.size_pt == size) found.push_back(t.text);
        return found;
    };
    const std::string_view description = product::get().start_preset_description;
    ASSERT_EQ(gui->app().view().preset_name, product::get().start_preset_name);
    const std::vector<std::string> lines = at_size(16.0f);
    ASSERT_FALSE(lines.empty());
    // The description may wrap over several 16-point lines, so only the first line is checked, as
    // a prefix.
    EXPECT_TRUE(description.starts_with(lines[0])) << lines[0];

    gui->app().run_action(act::NextPreset{});
    const LiveView view = gui->app().view();
    // The next preset is a built-in, whose id is `set:` followed by its number.
    ASSERT_TRUE(view.panels.preset_id.starts_with("set:")) << view.panels.preset_id;
    frame();
    // `substr(4)` drops the `set:` prefix, and `builtin_number` turns the rest into an index into
    // `built_ins()`.
    const BuiltIn& built_in = built_ins()[*builtin_number(view.panels.preset_id.substr(4))];
    const std::vector<std::string> shown = at_size(16.0f);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0], built_in.family);
    // The only 34-point text is the card's preset name.
    EXPECT_EQ(at_size(34.0f), std::vector<std::string>{view.preset_name});
}

}  // namespace
}  // namespace tarnvik::live::gui::testing
