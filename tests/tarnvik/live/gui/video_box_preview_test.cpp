// The make-video box's preview as the window caches it (when it is reused,
// when it is made again, what a failing picture leaves) with the default note
// colour it sets in the box.
#include "tarnvik/live/gui/video_box.hpp"
#include "tarnvik/video/draw.hpp"
#include "tarnvik/video/palette.hpp"

#include "support/scratch_folder.hpp"
#include "tarnvik/video/picture_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarnvik::live::gui {
namespace video_box_preview_test {

namespace fs = std::filesystem;
namespace picture_files = video::picture_files;
using video::hand::Choices;
using video::hand::CoverSizes;
using video::hand::Kept;
using video::hand::NoteColour;
using video::hand::VideoBox;
using video::hand::Way;
using video::hand::picture_key;
using video::text::Rgb;

constexpr Rgb RED{255, 0, 0};

// A texture that counts its own release, so a test sees whether the preview
// that held it was kept or made again.
struct CountedTexture : Texture {
    explicit CountedTexture(int& freed) : freed(freed) {}
    ~CountedTexture() override { ++freed; }
    int& freed;
};

Rgb cover_at(const Thumb& t, std::uint64_t x, std::uint64_t y) {
    const std::uint8_t* at = t.cover.pixels.data() + (y * t.cover.sizes.cover_width + x) * 3;
    return {at[0], at[1], at[2]};
}

// Pictures in the picture area's tall proportions (90 × 99 covers 1080 × 1188
// exactly): the left half transparent, the right half red, so the cover copy
// shows the theme's background on the left.
class VideoBoxPreview : public ::testing::Test {
protected:
    VideoBoxPreview() {
        const auto half = picture_files::Rgba8::drawn(90, 99, [](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
            p[0] = 255, p[1] = 0, p[2] = 0, p[3] = x < 45 ? 0 : 255;
        });
        picture_files::write_bytes(picture, picture_files::png_bytes(half));
        // The same name in other letters is another file here.
        picture_files::write_bytes(dir / "Sunset.png", picture_files::png_bytes(half));
        picture_files::write_bytes(photo, picture_files::jpeg_bytes(picture_files::Rgba8::flat(90, 99, {30, 90, 200})));
        box.choices.picture = picture;
    }
    // The screen's preview made, with a texture that counts its release.
    const Thumb* made() {
        const Thumb* t = screen.thumb(box);
        EXPECT_NE(t, nullptr) << box.picture_problem.value_or("");
        if (t != nullptr) screen.preview->texture = std::make_unique<CountedTexture>(freed);
        return t;
    }
    tarnvik::testing::ScratchFolder scratch{"video-box"};
    fs::path dir = scratch.path();
    fs::path picture = dir / "sunset.png";
    fs::path photo = dir / "photo.jpg";
    VideoBox box;
    VideoBoxScreen screen;
    int freed = 0;
};

TEST_F(VideoBoxPreview, MadeForThePictureShapeAndTheme) {
    const Thumb* t = screen.thumb(box);
    ASSERT_NE(t, nullptr) << box.picture_problem.value_or("");
    EXPECT_EQ(t->path, picture);
    EXPECT_FALSE(t->texture);  // the window makes it
    EXPECT_FALSE(t->landscape);
    EXPECT_EQ(t->theme, video::draw::ThemeName::Quillo);
    EXPECT_EQ(t->small.width, 218u);
    EXPECT_EQ(t->small.height, 240u);
    EXPECT_EQ(t->cover.sizes, (CoverSizes{1080, 1188, 1.0, 1080, 1188, 1080, 1188}));
    EXPECT_EQ(cover_at(*t, 20, 594), (Rgb{15, 17, 21}));  // the dark theme's background
    EXPECT_EQ(cover_at(*t, 1060, 594), RED);
    EXPECT_EQ(box.picture_problem, std::nullopt);
}

TEST_F(VideoBoxPreview, ReusedWhilePathShapeAndThemeStayEvenWithTheFileGone) {
    ASSERT_NE(made(), nullptr);
    // The same picture spelled with repeated separators and "." parts.
    for (const fs::path& same : {picture, fs::path(dir.string() + "//./sunset.png"), dir / "." / "sunset.png"}) {
        SCOPED_TRACE(same.string());
        box.choices.picture = same;
        ASSERT_NE(screen.thumb(box), nullptr);
        EXPECT_TRUE(screen.preview->texture);
        EXPECT_EQ(freed, 0);
    }
    fs::remove(picture);
    box.choices.picture = picture;
    EXPECT_NE(screen.thumb(box), nullptr);  // the file is not looked at again
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(box.choices.picture, picture);
    EXPECT_EQ(box.picture_problem, std::nullopt);
}

TEST_F(VideoBoxPreview, MadeAgainForAnotherThemeShapeOrSpelling) {
    struct Case {
        std::string name;
        std::function<void(Choices&)> change;
        std::function<void(const Thumb&)> check;
    };
    const std::vector<Case> cases = {
        {"theme",
         [](Choices& c) { c.theme = video::draw::ThemeName::Light; },
         [](const Thumb& t) {
             EXPECT_EQ(t.theme, video::draw::ThemeName::Light);
             EXPECT_EQ(cover_at(t, 20, 594), (Rgb{233, 236, 240}));  // the light theme's background
         }},
        {"letter case",
         [this](Choices& c) { c.picture = dir / "Sunset.png"; },
         [this](const Thumb& t) { EXPECT_EQ(t.path, dir / "Sunset.png"); }},
        {"another picture",
         [this](Choices& c) { c.picture = photo; },
         [this](const Thumb& t) {
             EXPECT_EQ(t.path, photo);
             EXPECT_EQ(t.small.width, 218u);
         }},
        {"shape",
         [](Choices& c) { c.landscape = true; },
         [](const Thumb& t) {
             EXPECT_TRUE(t.landscape);
             EXPECT_EQ(t.cover.sizes.area_width, 1920u);
             EXPECT_EQ(t.cover.sizes.area_height, 560u);
         }},
    };
    // One change after the other, each from the preview the last one made.
    ASSERT_NE(screen.thumb(box), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freed = 0;
        screen.preview->texture = std::make_unique<CountedTexture>(freed);
        c.change(box.choices);
        const Thumb* t = screen.thumb(box);
        ASSERT_NE(t, nullptr) << box.picture_problem.value_or("");
        EXPECT_EQ(freed, 1);  // the old preview and its texture went
        EXPECT_FALSE(t->texture);
        c.check(*t);
    }
}

TEST_F(VideoBoxPreview, APictureThatFailsIsDroppedWithItsSentence) {
    picture_files::write_bytes(dir / "notes.png", {'n', 'o', 't', 'e', 's'});
    struct Case {
        std::string name;
        std::function<void(VideoBox&)> change;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"gone when the theme changed",
         [this](VideoBox& b) {
             fs::remove(picture);
             b.choices.theme = video::draw::ThemeName::Warm;
         },
         "The background picture sunset.png isn't there any more."},
        {"gone when the shape changed",
         [this](VideoBox& b) {
             fs::remove(picture);
             b.choices.landscape = true;
         },
         "The background picture sunset.png isn't there any more."},
        {"another picture that can't be read",
         [this](VideoBox& b) { b.choices.picture = dir / "notes.png"; },
         "The background picture notes.png couldn't be read. Choose a JPEG or PNG photo."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        picture_files::write_bytes(picture, picture_files::png_bytes(picture_files::Rgba8::flat(90, 99, RED)));
        box = VideoBox{};
        screen = VideoBoxScreen{};
        box.choices.picture = picture;
        freed = 0;
        ASSERT_NE(made(), nullptr);
        c.change(box);
        EXPECT_EQ(screen.thumb(box), nullptr);
        EXPECT_EQ(box.picture_problem, c.problem);
        EXPECT_EQ(box.choices.picture, std::nullopt);
        EXPECT_FALSE(screen.preview.has_value());  // the previous preview does not linger
        EXPECT_EQ(freed, 1);
    }
}

TEST_F(VideoBoxPreview, WithoutAPictureNothingAndThePreviewKept) {
    box.choices.picture.reset();
    EXPECT_EQ(screen.thumb(box), nullptr);
    EXPECT_FALSE(screen.preview.has_value());

    box.choices.picture = picture;
    ASSERT_NE(made(), nullptr);
    box.choices.picture.reset();
    EXPECT_EQ(screen.thumb(box), nullptr);
    EXPECT_TRUE(screen.preview.has_value());
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(box.choices.note, (NoteColour{Way::Eyedropper, RED}));  // set when it was first made
}

TEST_F(VideoBoxPreview, DefaultNoteColourFromTheMemoryElseThePicturesVividColour) {
    const Kept kept{Way::Picker, {1, 2, 3}, 100, 900};
    struct Case {
        std::string name;
        std::optional<NoteColour> chosen;
        bool remembered;
        std::optional<NoteColour> expected;  // none: the small copy's vivid colour by the eyedropper
    };
    const std::vector<Case> cases = {
        {"remembered", std::nullopt, true, NoteColour{Way::Picker, {1, 2, 3}}},
        {"not remembered", std::nullopt, false, std::nullopt},
        {"already chosen", NoteColour{Way::Theme, {9, 9, 9}}, true, NoteColour{Way::Theme, {9, 9, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box = VideoBox{};
        screen = VideoBoxScreen{};
        box.choices.picture = picture;
        box.choices.note = c.chosen;
        box.choices.colours["/elsewhere/sunset.png"] = Kept{Way::Theme, {7, 7, 7}, 0, 0};
        if (c.remembered) box.choices.colours[picture_key(picture)] = kept;
        const Thumb* t = screen.thumb(box);
        ASSERT_NE(t, nullptr);
        if (c.expected) {
            EXPECT_EQ(box.choices.note, c.expected);
        } else {
            EXPECT_EQ(box.choices.note, (NoteColour{Way::Eyedropper, video::palette::vivid(t->small.pixels)}));
            EXPECT_EQ(box.choices.note->colour, RED);
        }
        EXPECT_EQ(box.choices.position, (std::array<std::int64_t, 2>{500, 500}));  // positions are not restored here
    }
}

TEST_F(VideoBoxPreview, DefaultNoteColourAlsoWhenThePreviewIsReused) {
    ASSERT_NE(made(), nullptr);
    box.choices.note.reset();
    box.choices.colours[picture_key(picture)] = Kept{Way::Picker, {4, 5, 6}, 500, 500};
    ASSERT_NE(screen.thumb(box), nullptr);
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(box.choices.note, (NoteColour{Way::Picker, {4, 5, 6}}));
}

}  // namespace video_box_preview_test
}  // namespace tarnvik::live::gui
