/*
 * Tests the make-video box at rising levels: the pure wording helpers, how keys are routed while
 * the box is open, the picture file box's start folder, slider and crop arithmetic and colour
 * sampling on cover copies, then the box drawn alone in a widget rig against fake services, and
 * last the box inside a full window on the live state. The drawn-alone fixture keeps a VideoBox
 * and its VideoBoxScreen side by side, draws one frame per call, and reads back drawn texts,
 * vertex colours and texture commands to find controls and click them. Answers from the file and
 * colour boxes are jobs placed on the screen state, which each drawn frame polls and then clears.
 * The window tests send real key events and run frames until the background video job ends.
 */
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include <gtest/gtest.h>

#include "tarnvik/base/maker.hpp"
#include "tarnvik/browse.hpp"
#include "tarnvik/folders.hpp"
#include "tarnvik/live/gui/fonts.hpp"
#include "tarnvik/live/gui/gui_harness.hpp"
#include "tarnvik/live/gui/keys.hpp"
#include "tarnvik/live/gui/popup.hpp"
#include "tarnvik/live/gui/video_box.hpp"
#include "tarnvik/platform/desktop.hpp"
#include "support/fake_opener.hpp"
#include "support/scratch_folder.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/video_side.hpp"
#include "tarnvik_core/midi.hpp"
#include "../../../../programs/icons/png_file.hpp"

namespace tarnvik::live::gui::testing {
namespace video_box_test {

namespace fs = std::filesystem;
using video::hand::CoverSizes;
using video::hand::NoteColour;
using video::hand::VideoBox;
using video::hand::Way;
using video::text::Rgb;
using std::chrono::milliseconds;

// [section] the words

TEST(VideoBoxWords, TheLengthCountsTheEndCardAndRoundsToWholeSeconds) {
    // Each case is a song length in seconds (none when unknown), whether the end card is shown,
    // and the text expected; the table shows the card adding to the length (1:05 against 1:04 for
    // 61.6 s), a negative length floored at 0:00, and minutes not carried into hours (60:01).
    const struct {
        std::optional<double> song;
        bool card;
        const char* shown;
    } cases[] = {
        {61.6, true, "1:05"},  {61.6, false, "1:04"}, {std::nullopt, true, "unknown"},
        {-30.0, true, "0:00"}, {0.5, false, "0:03"},  {3597.0, true, "60:01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(video_length(c.song, c.card), c.shown);
    }
    // Only the file name is kept, and the "%s" in it comes out unchanged, so the name never acts
    // as a format string.
    EXPECT_EQ(details_line("/songs/Hymn %s.mid", 61.6, true), "Hymn %s.mid \u00b7 the whole song: the video is 1:05 long");
    // With an empty time-left text the line ends at the percent, with no trailing comma.
    EXPECT_EQ(making_line("/s/a.mid", 45, "3:10 left"), "Making your video of a.mid\u2026 45%, 3:10 left");
    EXPECT_EQ(making_line("/s/a.mid", 0, ""), "Making your video of a.mid\u2026 0%");
}

// The edition's words only when the videos go to Documents/<edition>/videos
// in the home folder, word for word; anywhere else the folder is named.
TEST(VideoBoxWords, TheFolderHintNamesTheFolderTheVideoGoesTo) {
    // One home folder for most cases; the cases vary only the edition flag, the shape, the folder
    // written and whether a home folder is known.
    const fs::path home = "/home/ann";
    const std::string phones = ", as an .mp4 for YouTube Shorts, Instagram Reels and TikTok.";
    const std::string wide = ", as an .mp4 for YouTube and websites.";
    // organ picks which edition's folder counts as its own; landscape picks which of the two
    // endings the hint gets.
    struct Case {
        const char* what;
        bool organ;
        bool landscape;
        fs::path folder;
        std::optional<fs::path> home;
        std::string hint;
    };
    // The short "videos folder in Documents/<edition>" form appears only for home/Documents/<own
    // edition>/videos, even when written with "." parts and trailing separators; another edition's
    // folder, a Documents folder of another name, one outside the home folder, or no home folder
    // at all each give the full path.
    const Case cases[] = {
        {"organ, tall", true, false, home / "Documents/Bellowyn/videos", home,
         "Saved in the videos folder in Documents/Bellowyn" + phones},
        {"other edition, wide", false, true, home / "Documents/Quorzel/videos", home,
         "Saved in the videos folder in Documents/Quorzel" + wide},
        {"the same folder written otherwise", true, true, "/home/ann/Documents/./Bellowyn/videos/", "/home/ann/",
         "Saved in the videos folder in Documents/Bellowyn" + wide},
        {"a Documents folder named otherwise", true, false, home / "Dokumente/Bellowyn/videos", home,
         "Saved in /home/ann/Dokumente/Bellowyn/videos" + phones},
        {"another edition's folder", true, false, home / "Documents/Quorzel/videos", home,
         "Saved in /home/ann/Documents/Quorzel/videos" + phones},
        {"a Documents folder outside the home folder", true, true, "/srv/Documents/Bellowyn/videos", home,
         "Saved in /srv/Documents/Bellowyn/videos" + wide},
        {"data home elsewhere", true, false, "/opt/organ/videos", home, "Saved in /opt/organ/videos" + phones},
        {"no home folder", true, true, "/home/ann/Documents/Bellowyn/videos", std::nullopt,
         "Saved in /home/ann/Documents/Bellowyn/videos" + wide},
        {"the companion's folder", true, false, home / "Documents/Scribbane/videos", home,
         "Saved in /home/ann/Documents/Scribbane/videos" + phones},
    };
    // The case's description is streamed so a failure names the case.
    for (const Case& c : cases)
        EXPECT_EQ(folder_hint(c.organ, c.landscape, c.folder, c.home), c.hint) << c.what;
}

// The edition flag picks the name inside the quotes, and the maker's domain comes from the
// MAKER_DOMAIN macro, so these strings follow whatever that macro holds.
TEST(VideoBoxWords, TheLabelsNameTheEditionAndTheMaker) {
    EXPECT_EQ(tag_label(true), std::string("Show \"Made with Bellowyn\" and ") + MAKER_DOMAIN + " along the bottom");
    EXPECT_EQ(card_label(false), std::string("Show \"Made with Quorzel\" and ") + MAKER_DOMAIN + " at the end, for 3 seconds");
}

// [section] the keys while the box is open

TEST(VideoBoxKeys, EnterAndEscGoToTheVideoSideAndTheArrowsToNothingElse) {
    // A bare view with the video dialog set is enough for key_effect to treat the box as open.
    LiveView view;
    view.box = dialog::Video{};
    const auto press = [](KeyPress::Kind kind) { return KeyPress{kind}; };
    // The video side gives them the box's answer for its stage: Enter 0 while editing, Esc 1 or 3.
    EXPECT_EQ(key_effect(view, false, press(KeyPress::enter), 0),
              KeyOutcome{Action{act::ConfirmDialog{}}});
    EXPECT_EQ(key_effect(view, false, press(KeyPress::escape), 0),
              KeyOutcome{Action{act::CloseDialog{}}});
    // These keys yield an empty outcome so the focused slider or the toolkit's own focus moves can
    // use them instead.
    for (const KeyPress::Kind kind : {KeyPress::left, KeyPress::right, KeyPress::home, KeyPress::end, KeyPress::tab})
        EXPECT_EQ(key_effect(view, false, press(kind), 0), KeyOutcome{}) << int(kind) << ": the slider's, or the toolkit's";
}

// [section] the picture box

class PictureBoxStart : public ::testing::Test {
protected:
    // HOME is pointed at this scratch folder for each test so the picture folder is looked up
    // there.
    tarnvik::testing::ScratchFolder scratch{"picture-box"};
    std::optional<std::string> home, config;
    // The old values are saved first, then XDG_CONFIG_HOME is removed so the user-dirs file is
    // read from the scratch HOME's .config.
    void SetUp() override {
        if (const char* h = std::getenv("HOME")) home = h;
        if (const char* c = std::getenv("XDG_CONFIG_HOME")) config = c;
        ::setenv("HOME", scratch.path().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    // Only values that existed before the test are put back.
    void TearDown() override {
        if (home) ::setenv("HOME", home->c_str(), 1);
        if (config) ::setenv("XDG_CONFIG_HOME", config->c_str(), 1);
    }
};

// Order checked: the chosen picture's folder while it exists, then the Pictures folder named in
// user-dirs.dirs, then ~/Pictures, else none.
TEST_F(PictureBoxStart, OpensInThePicturesFolderFromUserDirsElseTheHomeOnesElseNowhere) {
    EXPECT_EQ(picture_start(std::nullopt), std::nullopt) << "no ~/Pictures yet";
    fs::create_directories(scratch.path() / "Pictures");
    EXPECT_EQ(picture_start(std::nullopt), scratch.path() / "Pictures");
    fs::create_directories(scratch.path() / ".config");
    fs::create_directories(scratch.path() / "Bilder");
    // Both ~/Pictures and Bilder exist now; the user-dirs entry must win over the plain home
    // folder.
    std::ofstream(scratch.path() / ".config" / "user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    EXPECT_EQ(desktop::known_folder(desktop::Known::Pictures), scratch.path() / "Bilder");
    EXPECT_EQ(picture_start(std::nullopt), scratch.path() / "Bilder");
    // The chosen picture's folder first, when it still is one.
    fs::create_directories(scratch.path() / "shots");
    EXPECT_EQ(picture_start(scratch.path() / "shots" / "a.jpg"), scratch.path() / "shots");
    // A chosen picture whose folder is gone falls back to the Pictures folder, not to nothing.
    EXPECT_EQ(picture_start(scratch.path() / "gone" / "a.jpg"), scratch.path() / "Bilder");

    // The parent window string is passed through unchanged so the file box can sit over this
    // window.
    const browse::Kind kind = picture_box(scratch.path() / "shots" / "a.jpg", "x11:1a00004");
    EXPECT_EQ(kind.title, "Choose a picture");
    EXPECT_EQ(kind.parent_window, "x11:1a00004");
    EXPECT_EQ(kind.start_folder, scratch.path() / "shots");
    ASSERT_EQ(kind.filters.size(), 1u);
    // Upper-case patterns are listed beside the lower-case ones since a filter may match
    // case-sensitively.
    EXPECT_EQ(kind.filters[0].pattern, "*.jpg;*.jpeg;*.png;*.JPG;*.JPEG;*.PNG") << "cameras write .JPG";
}

// [section] position and preview, measured

// A picture twice as wide as high over the tall shape's area: it overflows across.
CoverSizes wide_over_tall() {
    // The full picture is 2376 × 1188 over a 1080 × 1188 area: the same height and 1296 pixels too
    // wide, so only the horizontal position matters; the 40 × 20 cover copy is that picture at
    // 40/2376 of its size.
    return CoverSizes{.cover_width = 40, .cover_height = 20, .reduction = 40.0 / 2376.0, .full_width = 2376,
                      .full_height = 1188, .area_width = 1080, .area_height = 1188};
}

// Worked from the table: each step is 50 (500 + 3 steps = 650, 500 − 2 steps = 400), the first
// flag jumps to 0 whatever the steps, with both flags the second one wins at 1000, and after_keys
// itself does not clamp (980 + 1 step = 1030).
TEST(VideoBoxPosition, TheKeysOfAFrameCountTogetherAndEndWins) {
    const struct {
        std::int64_t from;
        SliderKeys keys;
        std::int64_t to;
    } cases[] = {
        {500, {3, false, false}, 650}, {500, {-2, false, false}, 400}, {500, {0, true, true}, 1000},
        {500, {4, true, false}, 0},    {980, {1, false, false}, 1030}, {500, {}, 500},
    };
    for (const auto& c : cases) EXPECT_EQ(after_keys(c.from, c.keys), c.to) << c.from << " " << c.keys.steps;
}

// The used part is a fraction of the full width: at position 0 it runs 0 to 1080/2376, at 1000 it
// runs 1296/2376 to 1, and 5000 gives the same as 1000.
TEST(VideoBoxPosition, TheUsedPartMovesAcrossAWidePictureAndIsNoneForTheAreasShape) {
    EXPECT_EQ(overflow_of(wide_over_tall()), Overflow::across);
    const auto at0 = used_part(wide_over_tall(), 0);
    ASSERT_TRUE(at0);
    EXPECT_EQ(at0->left, 0.0);
    EXPECT_NEAR(at0->right, 1080.0 / 2376.0, 1e-9);
    const auto at1000 = used_part(wide_over_tall(), 1000);
    EXPECT_NEAR(at1000->left, 1296.0 / 2376.0, 1e-9);
    EXPECT_EQ(at1000->right, 1.0);
    EXPECT_EQ(used_part(wide_over_tall(), 5000)->left, at1000->left) << "past the end counts as the end";
    // Once the full width equals the area width nothing overflows and no used part is returned; a
    // taller picture overflows downward instead.
    CoverSizes exact = wide_over_tall();
    exact.full_width = exact.area_width;
    EXPECT_EQ(overflow_of(exact), Overflow::none);
    EXPECT_FALSE(used_part(exact, 0));
    CoverSizes tall = exact;
    tall.full_height = 2000;
    EXPECT_EQ(overflow_of(tall), Overflow::down);
}

// A cover copy of four coloured quadrants.
video::hand::CoverCopy quadrants(std::uint64_t side, std::uint64_t full, double reduction) {
    video::hand::CoverCopy cover;
    cover.sizes = CoverSizes{.cover_width = side, .cover_height = side, .reduction = reduction, .full_width = full,
                             .full_height = full, .area_width = full, .area_height = full};
    for (std::uint64_t y = 0; y < side; ++y)
        for (std::uint64_t x = 0; x < side; ++x) {
            const bool right = x >= side / 2;
            const bool low = y >= side / 2;
            const Rgb c = !right && !low ? Rgb{255, 0, 0} : right && !low ? Rgb{0, 255, 0} : !right ? Rgb{0, 0, 255} : Rgb{255, 255, 0};
            cover.pixels.insert(cover.pixels.end(), {c.r, c.g, c.b});
        }
    return cover;
}

// colour_under takes fractions of the preview's width and height.
TEST(VideoBoxPick, TakesTheQuadrantsColourAndStaysInsideTheCoverCopy) {
    const video::hand::CoverCopy cover = quadrants(40, 40, 1.0);
    EXPECT_EQ(colour_under(cover, 0.25, 0.25), (Rgb{255, 0, 0}));
    EXPECT_EQ(colour_under(cover, 0.75, 0.25), (Rgb{0, 255, 0}));
    EXPECT_EQ(colour_under(cover, 0.25, 0.75), (Rgb{0, 0, 255}));
    // 1.0 would be one past the last column and row; it is clamped so the bottom-right yellow
    // pixel is read.
    EXPECT_EQ(colour_under(cover, 1.0, 1.0), (Rgb{255, 255, 0})) << "the last column and row sample inside";
    // Coordinates outside 0..1 are clamped to the edge: x −3 goes to the left column and y 7 to
    // the bottom row, which is blue.
    EXPECT_EQ(colour_under(cover, -3.0, 7.0), (Rgb{0, 0, 255})) << "outside the preview: its edge";
    // A 5 × 5 square at reduction 1 straddling the middle: 3 of 5 columns red, 2 green.
    EXPECT_EQ(colour_under(cover, 19.0 / 40.0, 0.25), (Rgb{153, 102, 0}));
    // At reduction 0.05 a single pixel: the last one.
    video::hand::CoverCopy small = quadrants(40, 800, 0.05);
    // At 40 × 0.999 = 39.96 the last pixel, 39, is read, in the yellow quadrant.
    EXPECT_EQ(colour_under(small, 0.999, 0.999), (Rgb{255, 255, 0}));
    // 0.49 × 40 = 19.6 lands on pixel 19, the last red column, and the red comes back unmixed with
    // the green at 20.
    EXPECT_EQ(colour_under(small, 0.49, 0.2), (Rgb{255, 0, 0})) << "the pixel left of the middle, not an average";
    // An empty cover copy gives no colour at all.
    EXPECT_FALSE(colour_under(video::hand::CoverCopy{}, 0.5, 0.5));
}

// [section] the box, drawn alone

// The bounding box of every corner drawn in exactly this colour; none when none is.
std::optional<Rect> shape_of(const ImDrawData* drawn, Colour colour) {
    // Every vertex of every draw list is compared by exact packed colour, so a blended or shaded
    // shade of the colour is not counted.
    std::optional<Rect> found;
    for (int l = 0; drawn != nullptr && l < drawn->CmdListsCount; ++l) {
        for (const ImDrawVert& v : drawn->CmdLists[l]->VtxBuffer) {
            if (v.col != colour) continue;
            if (!found) found = Rect{v.pos.x, v.pos.y, v.pos.x, v.pos.y};
            found->left = std::min(found->left, v.pos.x);
            found->top = std::min(found->top, v.pos.y);
            found->right = std::max(found->right, v.pos.x);
            found->bottom = std::max(found->bottom, v.pos.y);
        }
    }
    return found;
}

// Draws the box alone in a widget rig, with fake services that record texture uploads, releases
// and repaint requests.
class VideoBoxDrawn : public WidgetRig {
protected:
    tarnvik::testing::ScratchFolder scratch{"video-box"};
    FakeServices services;
    // Shared so the box's preview can hand its texture back through it after this fixture's frame
    // ends.
    std::shared_ptr<TextureReturn> textures = std::make_shared<TextureReturn>();
    VideoBox box;
    VideoBoxScreen screen;
    SliderKeys keys;
    // The sentinel draw() leaves when the box gives no answer in a frame.
    std::uint8_t answer = NO_VIDEO_ANSWER;
    bool crosshair = false;

    void SetUp() override {
        WidgetRig::SetUp();
        // The shared atlas keeps the texture number of the last window that drew with it, which
        // may be one of these services' numbers: the words are drawn with a number of their own.
        FontAtlas::shared().atlas()->SetTexID(reinterpret_cast<ImTextureID>(std::uintptr_t{0xF0F7}));
        // Ties the texture returner to these fake services so uploads and releases land in
        // services' lists.
        textures->use(&services);
        box.request.midi = "/songs/song.mid";
        box.title = "song";
        box.length = 61.6;
    }
    // The box and screen are cleared before the rig so the preview's texture is handed back while
    // the services still exist.
    void TearDown() override {
        box = VideoBox{};
        screen = VideoBoxScreen{};
        WidgetRig::TearDown();
    }
    // One frame per call; the default pointer at (−1000, −1000) hovers nothing, repaint is cleared
    // so a test sees only this frame's request, and keys are emptied after so they count for this
    // frame only.
    void draw(float x = -1000.0f, float y = -1000.0f, bool left = false) {
        services.repaint.reset();
        frame(
            [&] {
                BoxFrame context{.services = &services, .textures = textures, .now = std::chrono::steady_clock::now(),
                                 .keys = keys, .parent_window = "x11:5"};
                answer = box_ui(box, screen, context);
                crosshair = context.crosshair;
            },
            x, y, left);
        keys = {};
    }
    // Pointer over, press, release: the answer of the release's frame.
    std::uint8_t click_at(float x, float y) {
        draw(x, y);
        draw(x, y, true);
        draw(x, y);
        return answer;
    }
    // Where a texture was drawn last frame.
    std::optional<Rect> texture_rect_of(platform::TextureId texture) const {
        const ImTextureID id = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
        std::optional<Rect> found;
        for (int l = 0; drawn != nullptr && l < drawn->CmdListsCount; ++l) {
            const ImDrawList* list = drawn->CmdLists[l];
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                if (cmd.TextureId != id) continue;
                for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                    // The command's vertex and index offsets are added because one draw list holds
                    // many commands' data.
                    const ImVec2 p = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i]].pos;
                    if (!found) found = Rect{p.x, p.y, p.x, p.y};
                    found->left = std::min(found->left, p.x);
                    found->top = std::min(found->top, p.y);
                    found->right = std::max(found->right, p.x);
                    found->bottom = std::max(found->bottom, p.y);
                }
            }
        }
        return found;
    }
    // The first drawn text equal to wanted, with its position.
    std::optional<TextDrawn> text(const std::string& wanted) const {
        for (const TextDrawn& t : texts)
            if (t.text == wanted) return t;
        return std::nullopt;
    }
    // A missing text fails the test and returns the no-answer sentinel instead of clicking
    // anywhere.
    std::uint8_t click_text(const std::string& wanted) {
        const std::optional<TextDrawn> t = text(wanted);
        EXPECT_TRUE(t) << wanted;
        return t ? click_at(t->at.x, t->at.y) : NO_VIDEO_ANSWER;
    }
    // A picture file the box can open.
    fs::path picture(const std::string& name) {
        // An 8 × 4 mid-grey three-channel PNG, enough for the box to read and make a preview of.
        const fs::path path = scratch.path() / name;
        ::write_png(path.c_str(), 8, 4, 3, [](int, int, float* rgb) { rgb[0] = rgb[1] = rgb[2] = 0.5f; });
        return path;
    }
    // The box with a chosen picture and its preview as the box would have built it.
    void with_preview(CoverSizes sizes) {
        const fs::path path = picture("wide.png");
        box.choices.picture = path;
        box.choices.note = NoteColour{Way::Eyedropper, {10, 20, 30}};
        Thumb thumb;
        thumb.path = path;
        thumb.landscape = box.choices.landscape;
        thumb.theme = box.choices.theme;
        // The small copy is 120 × 60, the width the test later finds in the uploaded texture.
        thumb.small = {120, 60, std::vector<std::uint8_t>(120 * 60 * 3, 200)};
        thumb.cover = quadrants(40, 40, 1.0);
        thumb.cover.sizes = sizes;
        // The quadrant pixels are resized to the given sizes: for the 40 × 20 wide case 4800 bytes
        // shrink to 2400, keeping the red and green top half; for larger sizes the added bytes are
        // 90.
        thumb.cover.pixels.resize(sizes.cover_width * sizes.cover_height * 3, 90);
        screen.preview = std::move(thumb);
    }
    // A job that answers at once.
    template <class T>
    static base::Job<T> answered(T value) {
        // The job returns at once, and the loop waits until it has finished so the next drawn
        // frame finds its answer ready.
        auto job = base::Job<T>::start("answer", [value](base::JobControl&) { return value; });
        while (job.running()) std::this_thread::sleep_for(milliseconds(1));
        return job;
    }
};

// Default choices with the fixture's 61.6 s song show 1:05; switching the card off gives 1:04, and
// an unknown length gives "unknown".
TEST_F(VideoBoxDrawn, EditingShowsTheLengthAndOnlyTheRowsThatApply) {
    draw();
    EXPECT_TRUE(text("song.mid \u00b7 the whole song: the video is 1:05 long"));
    box.choices.card = false;
    draw();
    EXPECT_TRUE(text("song.mid \u00b7 the whole song: the video is 1:04 long"));
    box.length.reset();
    draw();
    EXPECT_TRUE(text("song.mid \u00b7 the whole song: the video is unknown long"));
    for (const char* label : {"Title", "Under the title", "Colors", "Shape", "Background", "None", "Choose picture\u2026", "Make"})
        EXPECT_TRUE(text(label)) << label;
    // The position and note colour rows belong only to a chosen picture, so both are absent here.
    EXPECT_FALSE(text("Picture position")) << "no picture";
    EXPECT_FALSE(text("Note color"));
    EXPECT_EQ(answer, NO_VIDEO_ANSWER);
    // Make answers 0 and Cancel 1 on the release frame.
    EXPECT_EQ(click_text("Make"), 0);
    EXPECT_EQ(click_text("Cancel"), 1);
}

// Each click changes one choice directly; the tag starts on, so its label's click turns it off.
TEST_F(VideoBoxDrawn, TheButtonsSetTheChoices) {
    draw();
    click_text("Warm");
    EXPECT_EQ(box.choices.theme, video::draw::ThemeName::Warm);
    click_text("Wide, for YouTube");
    EXPECT_TRUE(box.choices.landscape);
    click_text(tag_label(true));
    EXPECT_FALSE(box.choices.tag);
    box.choices.picture = "/nowhere/a.png";
    box.picture_problem = "old";
    draw();
    // None clears both the picture and any old problem sentence.
    click_text("None");
    EXPECT_FALSE(box.choices.picture);
    EXPECT_FALSE(box.picture_problem);
}

// Position 0 puts the used part at the left edge, so only the right side gets the half-black
// shade; at 1000 it is the reverse, and at 500 the used part is in the middle with both edges
// shaded.
TEST_F(VideoBoxDrawn, AWidePictureShowsThePositionRowThePreviewAndTheCrop) {
    with_preview(wide_over_tall());
    box.choices.position = {0, 500};
    draw();
    ASSERT_TRUE(text("Picture position")) << "VideoBoxScreen::thumb kept the preview";
    EXPECT_TRUE(text("Note color"));
    EXPECT_TRUE(text("Left"));
    EXPECT_TRUE(text("Center"));
    EXPECT_TRUE(text("Choose which part of the picture the video shows."));
    // The upload's width of 120 matches the small copy, so the texture is made from it and not
    // from the 40-pixel cover copy.
    ASSERT_EQ(services.uploads.size(), 1u) << "the preview's texture, made on first use";
    EXPECT_EQ(services.uploads[0].width, 120);
    const std::optional<Rect> image = texture_rect_of(services.uploads[0].id);
    ASSERT_TRUE(image);
    const float middle = (image->top + image->bottom) / 2.0f;
    const Colour shade = rgba(0, 0, 0, 128);
    EXPECT_NE(fill_at(image->left + 1.0f, middle), shade) << "position 0: the left edge is used";
    EXPECT_EQ(fill_at(image->right - 1.0f, middle), shade);
    EXPECT_TRUE(colour_drawn(drawn, palette::WHITE)) << "the used part's outline";
    box.choices.position[0] = 1000;
    draw();
    EXPECT_EQ(fill_at(image->left + 1.0f, middle), shade);
    EXPECT_NE(fill_at(image->right - 1.0f, middle), shade);
    box.choices.position[0] = 500;
    draw();
    EXPECT_EQ(fill_at(image->left + 1.0f, middle), shade);
    EXPECT_EQ(fill_at(image->right - 1.0f, middle), shade);
    // Redrawing with other positions made no second upload: the texture lives as long as the
    // preview.
    EXPECT_EQ(services.uploads.size(), 1u) << "one texture while the preview stays";
}

// A picture of the area's exact shape has nothing to move: the slider is greyed, no shade is drawn
// and no Center button appears.
TEST_F(VideoBoxDrawn, APictureOfTheAreasShapeGreysTheSliderAndHasNoCentre) {
    CoverSizes exact = wide_over_tall();
    exact.full_width = exact.area_width;
    with_preview(exact);
    draw();
    ASSERT_TRUE(text("Picture position"));
    EXPECT_TRUE(text("The whole picture is shown."));
    EXPECT_FALSE(text("Center"));
    EXPECT_FALSE(colour_drawn(drawn, rgba(0, 0, 0, 128))) << "no darkening";
    EXPECT_TRUE(colour_drawn(drawn, palette::UNAVAILABLE)) << "the greyed knob";
    const std::optional<Rect> knob = shape_of(drawn, palette::UNAVAILABLE);
    ASSERT_TRUE(knob);
    // Neither a click on the greyed knob nor slider keys afterwards change the position from 500.
    click_at(knob->left + 2.0f, (knob->top + knob->bottom) / 2.0f);
    keys = {3, false, false};
    draw();
    EXPECT_EQ(box.choices.position[0], 500) << "not usable";
}

// Keys reach the slider only once it has the focus, which a click on it gives.
TEST_F(VideoBoxDrawn, TheSliderTakesTheFocusAndItsKeysOfOneFrame) {
    with_preview(wide_over_tall());
    draw();
    const std::optional<Rect> knob = shape_of(drawn, palette::LIGHT_BLUE);
    ASSERT_TRUE(knob);
    keys = {3, false, false};
    draw();
    EXPECT_EQ(box.choices.position[0], 500) << "no focus yet";
    click_at((knob->left + knob->right) / 2.0f, (knob->top + knob->bottom) / 2.0f);
    // The click lands on the knob's drawn centre, which may round a few units off 500, so the
    // position is reset before the key checks.
    EXPECT_NEAR(box.choices.position[0], 500, 5) << "a click on the knob keeps about its value";
    box.choices.position[0] = 500;
    keys = {3, false, false};
    draw();
    EXPECT_EQ(box.choices.position[0], 650);
    keys = {0, true, true};
    draw();
    EXPECT_EQ(box.choices.position[0], 1000);
    keys = {2, false, false};
    draw();
    // Two more steps from 1000 would give 1100 by after_keys; the slider stores 1000.
    EXPECT_EQ(box.choices.position[0], 1000) << "stored clamped";
    keys = {-25, false, false};
    draw();
    // From 1000, 25 steps down would be −250, stored as 0.
    EXPECT_EQ(box.choices.position[0], 0);
    const std::optional<TextDrawn> centre = text("Center");
    ASSERT_TRUE(centre);
    click_at(centre->at.x, centre->at.y);
    EXPECT_EQ(box.choices.position[0], 500);
    keys = {1, false, false};
    draw();
    // Clicking Center set 500 and also moved the focus off the slider, so the step key is ignored.
    EXPECT_EQ(box.choices.position[0], 500) << "a click elsewhere took the focus away";
    ASSERT_TRUE(box.choices.picture);
    // Moving the slider also saves the position in the per-picture memory under the picture's key,
    // as position_tall since the shape is tall.
    const auto kept = box.choices.colours.find(video::hand::picture_key(*box.choices.picture));
    ASSERT_NE(kept, box.choices.colours.end()) << "the position is remembered for the picture";
    EXPECT_EQ(kept->second.position_tall, 500);
}

// The preview uses the quadrant sizes, so a click at three-quarters across and a quarter down
// lands in green and one near the bottom-left in blue.
TEST_F(VideoBoxDrawn, TheEyedropperTakesTheColourUnderAClickOnce) {
    with_preview(quadrants(40, 40, 1.0).sizes);
    draw();
    const std::optional<Rect> image = texture_rect_of(services.uploads.at(0).id);
    ASSERT_TRUE(image);
    click_at(image->left + image->width() * 0.75f, image->top + image->height() * 0.25f);
    EXPECT_TRUE(crosshair) << "the pointer is a crosshair over it";
    EXPECT_EQ(box.choices.note, (NoteColour{Way::Eyedropper, {0, 255, 0}}));
    click_at(image->left + 2.0f, image->bottom - 2.0f);
    EXPECT_EQ(box.choices.note, (NoteColour{Way::Eyedropper, {0, 0, 255}}));
    // The swatch shows the colour; "From Colors" keeps it and hides the swatch.
    EXPECT_EQ(fill_at(shape_of(drawn, rgba(0, 0, 255))->left + 5.0f, shape_of(drawn, rgba(0, 0, 255))->top + 5.0f),
              rgba(0, 0, 255));
    // From Colors switches the way to Theme but keeps the last picked colour, so the picked colour
    // returns if the eyedropper is chosen again.
    click_text("From Colors");
    EXPECT_EQ(box.choices.note, (NoteColour{Way::Theme, {0, 0, 255}}));
    draw();
    EXPECT_FALSE(colour_drawn(drawn, rgba(0, 0, 255)));
    EXPECT_TRUE(text("The notes in Dark's three colors, as without a picture."));
    // With the theme's colours a click on the preview takes nothing.
    click_at(image->left + image->width() * 0.75f, image->top + image->height() * 0.25f);
    EXPECT_EQ(box.choices.note, (NoteColour{Way::Theme, {0, 0, 255}}));
}

// The file box's answer is checked in the frame that finds it finished, and the job is cleared
// whatever it held.
TEST_F(VideoBoxDrawn, TheFileBoxsAnswerIsTestedBeforeItIsTaken) {
    const fs::path old = picture("old.png");
    box.choices.picture = old;
    box.picture_problem = "kept";
    screen.picture_answer = answered<std::optional<fs::path>>(std::nullopt);
    draw();
    EXPECT_FALSE(screen.picture_answer) << "a cancelled box";
    EXPECT_EQ(box.choices.picture, old);
    EXPECT_EQ(box.picture_problem, "kept");

    // A box that could not be shown, or failed, says why; the picture stays.
    screen.picture_answer = base::Job<std::optional<fs::path>>::start(
        "ends without answering", [](base::JobControl&) -> std::expected<std::optional<fs::path>, std::string> {
            return std::unexpected(std::string(browse::NO_FILE_BOX));
        });
    while (screen.picture_answer->running()) std::this_thread::sleep_for(milliseconds(1));
    // A job that ended in an error leaves the picture and puts a sentence for the error into
    // picture_problem.
    draw();
    EXPECT_FALSE(screen.picture_answer);
    EXPECT_EQ(box.choices.picture, old);
    EXPECT_EQ(box.picture_problem, "No file box could be shown: a desktop portal or zenity gives one.");

    // A chosen file that does not exist is turned down with a sentence of its own, and the earlier
    // picture stays chosen.
    screen.picture_answer = answered<std::optional<fs::path>>(scratch.path() / "missing.png");
    draw();
    ASSERT_TRUE(box.picture_problem);
    EXPECT_NE(*box.picture_problem, "kept") << "the missing file's sentence";
    EXPECT_EQ(box.choices.picture, old) << "the old picture stays";

    const fs::path chosen = picture("new.png");
    screen.picture_answer = answered<std::optional<fs::path>>(chosen);
    draw();
    EXPECT_EQ(box.choices.picture, chosen);
    EXPECT_FALSE(box.picture_problem);

    // An outside name shows as itself: a format and an identifier mark.
    const fs::path odd = picture("%s##x.png");
    screen.picture_answer = answered<std::optional<fs::path>>(odd);
    // The first frame takes the answer; the second draws the picture row with the new name.
    draw();
    draw();
    EXPECT_EQ(box.choices.picture, odd);
    EXPECT_TRUE(text("%s##x.png"));
}

// The job waits on the flag so the box stays open across frames.
TEST_F(VideoBoxDrawn, OneFileBoxAtATimeAndARepaintWhileItIsOpen) {
    std::atomic<bool> go{false};
    const fs::path first = picture("first.png");
    screen.picture_answer = base::Job<std::optional<fs::path>>::start("held box", [&go, first](base::JobControl&) {
        while (!go.load()) std::this_thread::sleep_for(milliseconds(1));
        return std::optional<fs::path>(first);
    });
    draw();
    // While a file box is open the frame asks for a repaint after 100 ms, so its answer is found
    // even without input.
    EXPECT_EQ(services.repaint, milliseconds(100)) << "its answer is looked for without input";
    click_text("Choose picture\u2026");
    // Clicking Choose picture again while a job runs keeps that job instead of starting a second
    // file box.
    ASSERT_TRUE(screen.picture_answer) << "the open box is kept, no second one";
    go = true;
    while (screen.picture_answer->running()) std::this_thread::sleep_for(milliseconds(1));
    draw();
    EXPECT_EQ(box.choices.picture, first) << "the first box's answer";
}

// The colour box's answer is handled like the file box's: cancel leaves the note, an error gives a
// sentence, and a colour is taken.
TEST_F(VideoBoxDrawn, TheColourBoxsColourBecomesThePickedNoteColour) {
    box.choices.note = NoteColour{Way::Eyedropper, {1, 2, 3}};
    screen.colour_answer = answered<std::optional<Rgb>>(std::nullopt);
    draw();
    EXPECT_FALSE(screen.colour_answer);
    EXPECT_EQ(box.choices.note, (NoteColour{Way::Eyedropper, {1, 2, 3}})) << "cancelled";
    EXPECT_FALSE(box.picture_problem);
    // No colour box to show: said under the choices, the colour as it was.
    screen.colour_answer = base::Job<std::optional<Rgb>>::start(
        "no colour box", [](base::JobControl&) -> std::expected<std::optional<Rgb>, std::string> {
            return std::unexpected(std::string(browse::NO_COLOUR_BOX));
        });
    while (screen.colour_answer->running()) std::this_thread::sleep_for(milliseconds(1));
    draw();
    EXPECT_FALSE(screen.colour_answer);
    EXPECT_EQ(box.choices.note, (NoteColour{Way::Eyedropper, {1, 2, 3}}));
    // The colour box's failure sentence also goes into picture_problem.
    EXPECT_EQ(box.picture_problem, "No colour box could be shown: zenity gives one.");
    screen.colour_answer = answered<std::optional<Rgb>>(Rgb{255, 128, 0});
    draw();
    EXPECT_FALSE(screen.colour_answer);
    // A colour from the colour box becomes a Picker note colour, replacing the eyedropper one.
    EXPECT_EQ(box.choices.note, (NoteColour{Way::Picker, {255, 128, 0}}));
}

// In the making stage the box shows the progress line, a 560-wide track and a bar of percent/100
// of it: 45% gives 252.
TEST_F(VideoBoxDrawn, MakingShowsTheProgressAndItsButtons) {
    box.stage = video::hand::stage::Making{"3:10 left", 45};
    draw();
    EXPECT_TRUE(text("Making your video of song.mid\u2026 45%, 3:10 left"));
    const std::optional<Rect> bar = shape_of(drawn, palette::BLUE);
    const std::optional<Rect> track = shape_of(drawn, palette::BAR_FILL);
    ASSERT_TRUE(bar && track);
    // The rounded fills' corners stand half a point inside their edges.
    EXPECT_NEAR(track->width() + 1.0f, 560.0f, 0.5f);
    EXPECT_NEAR(bar->width() + 1.0f, 560.0f * 0.45f, 0.5f);
    // 140% is drawn as a full bar, no wider than the track.
    box.stage = video::hand::stage::Making{"", 140};
    draw();
    EXPECT_NEAR(shape_of(drawn, palette::BLUE)->width() + 1.0f, 560.0f, 0.5f) << "at most full";
    // Cancel video answers 2 and Close 3.
    EXPECT_EQ(click_text("Cancel video"), 2);
    EXPECT_EQ(click_text("Close"), 3);
}

// The saved stage has three buttons, found by fill colour and clicked 6 points in from their
// bottom-left corner: the primary fill answers 4, the selected-row fill 5 and the cancel fill 3.
TEST_F(VideoBoxDrawn, SavedShowsThePanelAndItsAnswers) {
    box.stage = video::hand::stage::Saved{scratch.path() / "song.mp4", "Saved the video."};
    draw();
    EXPECT_TRUE(text("Video saved"));
    EXPECT_TRUE(text("A click on the path, or Ctrl+C, copies it."));
    const struct {
        Colour fill;
        std::uint8_t answer;
    } buttons[] = {{PRIMARY_FILL, 4}, {palette::SELECTED_ROW, 5}, {CANCEL_FILL, 3}};
    for (const auto& b : buttons) {
        draw();
        const std::optional<Rect> button = shape_of(drawn, b.fill);
        ASSERT_TRUE(button) << int(b.answer);
        EXPECT_EQ(click_at(button->left + 6.0f, button->bottom - 6.0f), b.answer);
    }
}

// The failed stage shows its heading and only a Close button, which answers 3.
TEST_F(VideoBoxDrawn, FailedShowsTheSentenceAndClose) {
    box.stage = video::hand::stage::Failed{"The video was cancelled."};
    draw();
    EXPECT_TRUE(text("The video wasn't made"));
    EXPECT_EQ(click_text("Close"), 3);
}

// [section] the preview's texture

TEST_F(VideoBoxDrawn, APreviewsTextureGoesBackWhenItGoesButNeverIntoAClosedWindow) {
    with_preview(wide_over_tall());
    draw();
    ASSERT_EQ(services.uploads.size(), 1u);
    screen.preview.reset();  // rebuilt for another shape, theme or picture
    EXPECT_EQ(services.releases, std::vector<platform::TextureId>{1});
    with_preview(wide_over_tall());
    draw();
    ASSERT_EQ(services.uploads.size(), 2u);
    // After the window's texture returner is closed, a preview going away releases nothing, so id
    // 2 is never released.
    textures->close();  // the window closed
    screen.preview.reset();
    EXPECT_EQ(services.releases, std::vector<platform::TextureId>{1}) << "nothing into a dead context";
}

// Each change of shape, theme or picture makes a new preview: four uploads in all, and each
// earlier texture (1, 2, 3) released as its preview is replaced.
TEST_F(VideoBoxDrawn, APreviewRebuiltForAnotherShapeThemeAndPictureGivesBackEachOldTexture) {
    const fs::path first = picture("first.png");
    box.choices.picture = first;
    draw();
    ASSERT_TRUE(screen.preview) << box.picture_problem.value_or("");
    box.choices.landscape = true;
    draw();
    box.choices.theme = video::draw::ThemeName::Light;
    draw();
    box.choices.picture = picture("second.png");
    draw();
    EXPECT_EQ(services.uploads.size(), 4u);
    EXPECT_EQ(services.releases, (std::vector<platform::TextureId>{1, 2, 3}));
    // A frame with nothing changed reuses the fourth preview and uploads nothing.
    draw();
    EXPECT_EQ(services.uploads.size(), 4u) << "kept while nothing changes";
}

// [section] the box in the window, on the live state


class VideoBoxWindow : public GuiHarness {
protected:
    fs::path song_file;
    void SetUp() override { GuiHarness::SetUp(); }
    // `data_home`: where the live state keeps its files; none: a folder of the scratch.
    void begin(bool host = false, std::optional<fs::path> data_home = std::nullopt) {
        std::vector<tarnvik_core::midi::Event> events;
        for (double at = 0.0; at + 0.2 <= 1.0; at += 0.25) {
            events.push_back({tarnvik_core::midi::EventKind::NoteOn{60, 100}, at, 0});
            events.push_back({tarnvik_core::midi::EventKind::NoteOff{60}, at + 0.2, 0});
        }
        song_file = write_song("First_Song.mid", events);
        LiveArgs given = args();
        given.file = song_file;
        given.home = data_home.value_or(scratch / "home");  // the videos made go beside its recordings
        fs::create_directories(*given.home);
        // A host rate starts the live state as a plug-in host, where the video box is not offered.
        if (host) given.host_rate = 48000;
        ASSERT_TRUE(start(std::move(given)));
        open_gui();
        frame();
    }
    // Reads the open box through the const video side so reading it does not change the live
    // state.
    const video::hand::VideoBox* box() { return std::as_const(live_state().video()).open_box(); }
    // Press and release go into one frame so one key acts once.
    void key(platform::Key key) { frame({platform::KeyEvent{.key = key}, platform::KeyEvent{.key = key, .action = platform::KeyAction::release}}); }
    // Frames (and real time for the job) until `done`, at most `most`.
    bool frames_until(const std::function<bool()>& done, std::chrono::seconds most = std::chrono::seconds(60)) {
        for (auto until = std::chrono::steady_clock::now() + most; std::chrono::steady_clock::now() < until;) {
            if (done()) return true;
            clock->advance(milliseconds(33));
            frame();
            std::this_thread::sleep_for(milliseconds(5));
        }
        return done();
    }
    bool drawn_starting(const std::string& start) const {
        return std::ranges::any_of(texts, [&](const TextDrawn& t) { return t.text.starts_with(start); });
    }
};

// Shift+W opens the box in editing; two frames let the action reach the live state and the box be
// drawn.
TEST_F(VideoBoxWindow, TheFrameTakesTheKeysByStageAndIgnoresTheBackdrop) {
    begin();
    gui->key(KeyPress{.kind = KeyPress::character, .code_point = U'W'}, key_modifier::SHIFT);
    frame();
    frame();
    ASSERT_NE(box(), nullptr) << gui->app().view().status;
    EXPECT_FALSE(texts_reading("Make a song video").empty()) << "the frame's title";
    EXPECT_TRUE(drawn_starting("First_Song.mid \u00b7 the whole song: the video is 0:0"));
    // A point near the bottom-left corner of the window lies on the backdrop, outside the box.
    click(6.0f, 980.0f);
    ASSERT_NE(box(), nullptr) << "a click on the backdrop changes nothing";
    EXPECT_EQ(box()->stage, video::hand::Stage{video::hand::stage::Editing{}});
    EXPECT_TRUE(gui->video_screen) << "the window's own state of the box";

    key(platform::Key::enter);  // Make
    ASSERT_NE(box(), nullptr);
    ASSERT_TRUE(std::holds_alternative<video::hand::stage::Making>(box()->stage)) << gui->app().view().status;
    // The file row's button and the box show the same figure.
    ASSERT_TRUE(frames_until([&] {
        const auto* making = std::get_if<video::hand::stage::Making>(&box()->stage);
        return making == nullptr || making->percent > 0;
    }));
    ASSERT_TRUE(std::holds_alternative<video::hand::stage::Making>(box()->stage));
    const std::uint32_t percent = std::get<video::hand::stage::Making>(box()->stage).percent;
    // One more frame draws the latest percent, which is read again since the job may have moved
    // on.
    frame();
    const std::uint32_t shown = std::get<video::hand::stage::Making>(box()->stage).percent;
    EXPECT_TRUE(drawn_starting("Making your video of First_Song.mid\u2026 " + std::to_string(shown) + "%"));
    EXPECT_FALSE(texts_reading("Making video " + std::to_string(shown) + "%\u2026").empty())
        << "the file row's button follows the job: " << percent << " " << shown;
    key(platform::Key::enter);
    ASSERT_NE(box(), nullptr) << "Enter does nothing while making";

    // Escape during making puts the box aside; the job keeps running and frames keep being asked
    // for.
    key(platform::Key::escape);  // put aside: the video goes on
    EXPECT_EQ(box(), nullptr);
    EXPECT_TRUE(gui->app().view().video.box_aside);
    frame();
    EXPECT_LE(services.repaint.value_or(milliseconds(1000)), milliseconds(33)) << "frames keep coming while it is made";
    EXPECT_TRUE(gui->video_screen) << "kept while the box is put aside";
    // The Make video action shows the put-aside box again in its making stage.
    gui->app().run_action(act::MakeVideo{});
    frame();
    frame();
    ASSERT_NE(box(), nullptr) << "Make video shows it again";
    ASSERT_TRUE(std::holds_alternative<video::hand::stage::Making>(box()->stage));

    const std::vector<TextDrawn> stop = texts_reading("Cancel video");
    ASSERT_FALSE(stop.empty());
    click(stop.front().at.x, stop.front().at.y);
    // Cancel video ends the job with a Failed stage that names the cancel, and the box stays open
    // on it.
    ASSERT_TRUE(frames_until([&] { return !live_state().video().making(); }));
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->stage, video::hand::Stage{video::hand::stage::Failed{"The video was cancelled. Nothing was saved."}});
    frame();
    EXPECT_FALSE(texts_reading("The video wasn't made").empty());
    key(platform::Key::enter);
    ASSERT_NE(box(), nullptr) << "Enter does nothing once it ended";
    // Escape on an ended stage closes the box and drops the window's screen state along with it.
    key(platform::Key::escape);
    EXPECT_EQ(box(), nullptr);
    EXPECT_FALSE(gui->app().view().box_open());
    EXPECT_FALSE(drawn_starting("Making video "));
    EXPECT_FALSE(gui->video_screen) << "dropped with the box";
}

// Escape while editing closes the box and saves the choices to the choices file, so the next box
// opens with the same theme.
TEST_F(VideoBoxWindow, EscWhileEditingKeepsTheChoicesAndTheSavedStageStaysOpenForOpenAndShow) {
    begin();
    gui->app().run_action(act::MakeVideo{});
    frame();
    frame();
    ASSERT_NE(box(), nullptr);
    const std::vector<TextDrawn> warm = texts_reading("Warm");
    ASSERT_FALSE(warm.empty());
    click(warm.front().at.x, warm.front().at.y);
    key(platform::Key::escape);
    EXPECT_EQ(box(), nullptr);
    EXPECT_EQ(video::hand::Choices::remembered(video::hand::choices_file()).theme, video::draw::ThemeName::Warm);
    gui->app().run_action(act::MakeVideo{});
    frame();
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->choices.theme, video::draw::ThemeName::Warm);

    // Made: the tick leaves the box open on the saved video.
    key(platform::Key::enter);
    ASSERT_TRUE(frames_until([&] { return !live_state().video().making(); }));
    ASSERT_NE(box(), nullptr);
    const auto* saved = std::get_if<video::hand::stage::Saved>(&box()->stage);
    ASSERT_NE(saved, nullptr) << gui->app().view().status;
    const fs::path video = saved->path;
    EXPECT_EQ(video.parent_path(), scratch / "home" / "videos");
    frame();
    EXPECT_FALSE(texts_reading("Video saved").empty());
    // The window's copy keys reach the live state's box as the path's copy.
    EXPECT_FALSE(box()->copied);
    // The window's copy request reaches the box; with no window clipboard it is recorded as a
    // failure.
    frame({platform::CopyAsked{}});
    ASSERT_NE(box(), nullptr);
    ASSERT_TRUE(box()->copied) << "the copy reached the box";
    EXPECT_TRUE(box()->copied->failure) << "no clipboard without a window";
    // Enter on the saved stage leaves the box open.
    key(platform::Key::enter);
    ASSERT_NE(box(), nullptr);
    // The fake opener records each path it is asked to open, a line per call.
    const tarnvik::testing::FakeOpener opener(scratch);
    for (const Colour fill : {PRIMARY_FILL, palette::SELECTED_ROW}) {
        frame();
        const std::optional<Rect> button = shape_of(drawn, fill);
        ASSERT_TRUE(button);
        click(button->left + 6.0f, button->bottom - 6.0f);
        ASSERT_NE(box(), nullptr) << "Open and Open in the file manager leave it open";
    }
    // The two openers run side by side and write their lines in either order.
    const std::string calls = opener.calls(2);
    EXPECT_NE(calls.find(video.string() + "\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find(video.parent_path().string() + "\n"), std::string::npos) << calls;
    key(platform::Key::escape);
    EXPECT_EQ(box(), nullptr);
}

// The data home in the user's Documents folder of another name, as the
// start-up finds it: the box keeps the home folder as it opened and names the
// videos' own folder, not "Documents".
TEST_F(VideoBoxWindow, TheBoxNamesADocumentsFolderOfAnotherName) {
    fs::create_directories(scratch / "config");
    // The user-dirs file names a Documents folder of another name; documents_folder then gives the
    // data home inside it.
    std::ofstream(scratch / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    const std::optional<fs::path> documents = documents_folder();
    ASSERT_EQ(documents, scratch / "Dokumente" / "Bellowyn");
    begin(false, documents);
    gui->key(KeyPress{.kind = KeyPress::character, .code_point = U'W'}, key_modifier::SHIFT);
    frame();
    ASSERT_NE(box(), nullptr) << gui->app().view().status;
    // The box keeps the home folder it was opened with, so the hint can tell whether the videos go
    // under its Documents.
    EXPECT_EQ(box()->home, scratch);
    const std::string hint = folder_hint(true, false, box()->folder, box()->home);
    // The hint names the full videos folder because the Documents folder here is not named
    // Documents.
    EXPECT_TRUE(hint.starts_with("Saved in " + (*documents / "videos").string() + ", as an .mp4 for ")) << hint;
}

// With a host rate set, Shift+W over two frames opens no box at all.
TEST_F(VideoBoxWindow, InAHostShiftWOpensNothing) {
    begin(true);
    gui->key(KeyPress{.kind = KeyPress::character, .code_point = U'W'}, key_modifier::SHIFT);
    frame();
    frame();
    EXPECT_EQ(box(), nullptr);
    EXPECT_FALSE(gui->app().view().box_open());
}

}  // namespace video_box_test
}  // namespace tarnvik::live::gui::testing
