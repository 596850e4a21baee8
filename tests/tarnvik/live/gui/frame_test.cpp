/*
 * Tests the window's frame loop with no display, through `GuiHarness`: the panel fill and frame
 * count, font and icon uploads tied to the zoom, repaint requests, how input that arrives together
 * is spread over frames, wheel steps, pasting, the title, the close confirmation and the icon
 * picture. The `Frame` fixture builds the window in `SetUp`, and each `frame()` call moves the
 * fake clock on by 33 ms before drawing. `services` keeps every upload, release and shortest
 * repaint request for the tests to read. Several tests change the shared font atlas's zoom and
 * return it to 1 before they end.
 */
#include <imgui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/fonts.hpp"
#include "tarnvik/live/gui/gui_harness.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live::gui::testing {
namespace {

using std::chrono::milliseconds;

// Fixture whose window is already open, with the slider count fixed, so that every test starts
// from the same view.
class Frame : public GuiHarness {
protected:
    void SetUp() override {
        GuiHarness::SetUp();
        open_gui();
        // The "All" view shows no level picture: the textures counted here are the fonts' and the icon's.
        gui->app().sound().knobs().set_sliders(3);
    }
    // Moves one knob so the state holds an unapplied, unsaved change; the repaint and closing
    // tests rely on that change.
    void edit_something() { gui->app().sound().knobs().set_knob_to("gain", -3.0, false); }
    // The box is copied into the member `box` first, so the returned pointer stays valid until the
    // next call; a pointer into a local copy would dangle once this returns.
    const dialog::Confirm* confirm() {
        box = gui->app().view().box;
        return std::get_if<dialog::Confirm>(&box);
    }
    BoxView box;
};

TEST_F(Frame, FillsTheWindowWithThePanelAndCountsItsFrames) {
    // The count is read before the frame, so the check below does not depend on how many frames
    // `SetUp` drew.
    const std::uint64_t before = gui->app().view().pacing.frames;
    frame();
    EXPECT_EQ(fill_at(4, 980), palette::PANEL) << "left of the keys";
    EXPECT_EQ(gui->app().view().pacing.frames, before + 1);
    // A window of 1600 by 992 pixels is the design size, so the zoom is 1.
    EXPECT_EQ(gui->zoom(), 1.0f);
}

// Doubling the window to 3200 by 1984 doubles the zoom, but the fonts and icon are baked again
// only after that zoom has held for 150 ms.
TEST_F(Frame, UploadsTheFontsOnceAndABakeForANewZoomOnlyOnceItHolds) {
    frame();
    ASSERT_EQ(services.uploads.size(), 2u) << "the fonts, then the icon";
    const platform::TextureId first = services.uploads[0].id;
    frame();
    EXPECT_EQ(services.uploads.size(), 2u) << "an unchanged zoom uploads nothing";

    width_px = 3200;
    height_px = 1984;
    frame();
    EXPECT_EQ(gui->zoom(), 2.0f);
    EXPECT_EQ(services.uploads.size(), 2u) << "the zoom has not held for 150 ms";
    ASSERT_TRUE(services.repaint);
    EXPECT_LE(*services.repaint, milliseconds(150)) << "a frame comes to bake it";
    // The 0.15 s added here plus the frame's own 0.033 s passes the 150 ms hold, so this frame
    // bakes.
    services.time_s += 0.15;
    frame();
    ASSERT_EQ(services.uploads.size(), 4u) << "the fonts and the icon for the new zoom";
    EXPECT_GT(services.uploads[2].width, services.uploads[0].width);
    // The two textures from zoom 1, the fonts (the first upload) and the icon (the second), are
    // released once their replacements exist.
    EXPECT_EQ(services.releases, (std::vector<platform::TextureId>{first, services.uploads[1].id}));
    EXPECT_EQ(FontAtlas::shared().scale(), 2.0f);

    width_px = 1600;  // back to the scale the other tests bake at
    height_px = 992;
    // Going back to zoom 1 also needs its own hold, so it takes two frames before the atlas scale
    // returns to 1.
    frame();
    services.time_s += 0.15;
    frame();
    EXPECT_EQ(FontAtlas::shared().scale(), 1.0f);
}

// The window is built again so that `largest_side` is lowered before its first frame, which then
// has to fit the fonts into 1024 pixels by baking them at a scale below 1.
TEST_F(Frame, CapsTheFontsAtTheLargestTextureTheDeviceTakes) {
    gui.reset();
    ASSERT_TRUE(start());
    open_gui();
    services.largest_side = 1024;
    FontAtlas::shared().bake(1.0f, 4096);  // as the other tests left it
    frame();
    ASSERT_EQ(services.uploads.size(), 2u);
    EXPECT_LE(std::max(services.uploads[0].width, services.uploads[0].height), 1024);
    EXPECT_LT(FontAtlas::shared().scale(), 1.0f);
    // The atlas is shared by the whole test program, so it is put back to zoom 1 with a 4096 limit
    // for the tests that follow.
    FontAtlas::shared().bake(1.0f, 4096);
}

TEST_F(Frame, ReleasesItsTexturesWhenItGoes) {
    frame();
    ASSERT_EQ(services.uploads.size(), 2u);
    gui.reset();
    // Destroying the window releases both textures, in the order they were uploaded.
    EXPECT_EQ(services.releases, (std::vector<platform::TextureId>{services.uploads[0].id, services.uploads[1].id}));
}

// Repaints are asked every 200 ms while idle and every 33 ms while an edit waits; with
// `TARNVIK_TEST_NO_REDRAW` set, a waiting edit no longer speeds frames up.
TEST_F(Frame, AsksForFramesByWhatMoves) {
    frame();
    EXPECT_EQ(services.repaint, milliseconds(200)) << "idle";
    edit_something();  // an edit waits to be applied
    frame();
    EXPECT_EQ(services.repaint, milliseconds(33));
    set_environment("TARNVIK_TEST_NO_REDRAW", "1");
    edit_something();
    frame();
    EXPECT_EQ(services.repaint, milliseconds(200));
}

TEST_F(Frame, SpreadsAPressAndAReleaseOfOneFrameOverTwo) {
    frame({platform::PointerMoved{400, 400}, platform::ButtonEvent{platform::MouseButton::left, true, 0, 400, 400},
           platform::ButtonEvent{platform::MouseButton::left, false, 0, 400, 400}});
    EXPECT_TRUE(ImGui::GetIO().MouseDown[0]) << "the press this frame";
    EXPECT_TRUE(gui->pointer_active);
    // A delay of 0 asks for the next frame at once, so the held-back release is not left waiting.
    EXPECT_EQ(services.repaint, milliseconds(0)) << "the release is due at once";
    frame();
    EXPECT_FALSE(ImGui::GetIO().MouseDown[0]) << "the release the next";
    EXPECT_FALSE(gui->pointer_active);
    frame({platform::KeyEvent{platform::Key::tab, 0, platform::KeyAction::press, 0},
           platform::KeyEvent{platform::Key::tab, 0, platform::KeyAction::release, 0}});
    EXPECT_TRUE(ImGui::GetIO().KeysDown[static_cast<int>(platform::Key::tab)]);
    frame();
    EXPECT_FALSE(ImGui::GetIO().KeysDown[static_cast<int>(platform::Key::tab)]);
}

// A click and the pointer's move away, in one frame (a busy machine sends them
// together): the toolkit sees the release where the click was, and the move a
// frame later, or a button would take the release away from it for no click.
TEST_F(Frame, KeepsTheReleaseWhereTheClickWasWhenThePointerMovesOn) {
    using platform::ButtonEvent, platform::MouseButton, platform::PointerMoved, platform::PointerInside;
    // Three ways the pointer can move on in the same frame as a click: a plain move, a press of
    // another button, and leaving the window.
    const std::vector<std::pair<std::string, platform::InputEvent>> moves_on{
        {"moved", PointerMoved{700, 500}},
        {"pressed elsewhere", ButtonEvent{MouseButton::right, true, 0, 700, 500}},
        {"left the window", PointerInside{false}},
    };
    for (const auto& [how, move_on] : moves_on) {
        SCOPED_TRACE(how);
        frame({PointerMoved{400, 400}, ButtonEvent{MouseButton::left, true, 0, 400, 400},
               ButtonEvent{MouseButton::left, false, 0, 400, 400}, move_on});
        const ImVec2 clicked = ImGui::GetIO().MousePos;
        EXPECT_TRUE(ImGui::GetIO().MouseDown[0]);
        frame();
        EXPECT_FALSE(ImGui::GetIO().MouseDown[0]) << "the release the next frame";
        EXPECT_EQ(ImGui::GetIO().MousePos.x, clicked.x) << "where the click was";
        EXPECT_EQ(ImGui::GetIO().MousePos.y, clicked.y);
        frame();
        EXPECT_NE(ImGui::GetIO().MousePos.x, clicked.x) << "then the pointer's move";
        // Ends the right press from the second case, and the frame after lets that release
        // through, so the next case starts with no button down.
        frame({ButtonEvent{MouseButton::right, false, 0, 700, 500}});
        frame();
    }
}

// A drag whose last moves and release come in one slow frame: the toolkit sees
// the pointer's last place with the button still down, and the release a frame
// later, so the drag ends where it was let go. A release that names a place
// the pointer never moved to is held there first the same way.
TEST_F(Frame, ADragEndsWhereItWasLetGoWhenItsLastMoveAndReleaseShareAFrame) {
    using platform::ButtonEvent, platform::MouseButton, platform::PointerMoved;
    // Two ends to a drag: moves followed by a release, or a release alone at a point the pointer
    // never moved to.
    const std::vector<std::pair<std::string, std::vector<platform::InputEvent>>> endings{
        {"moved, then let go",
         {PointerMoved{420, 460}, PointerMoved{430, 500}, ButtonEvent{MouseButton::left, false, 0, 430, 500}}},
        {"let go elsewhere", {ButtonEvent{MouseButton::left, false, 0, 430, 500}}},
    };
    for (const auto& [how, ending] : endings) {
        SCOPED_TRACE(how);
        frame({PointerMoved{400, 400}, ButtonEvent{MouseButton::left, true, 0, 400, 400}});
        ASSERT_TRUE(ImGui::GetIO().MouseDown[0]);
        const ImVec2 pressed = ImGui::GetIO().MousePos;
        frame(ending);
        EXPECT_TRUE(ImGui::GetIO().MouseDown[0]) << "still held where the pointer was let go";
        // Positions are compared as ratios of the press point, so a press at 400 maps to 430 on x
        // and to 500 on y at whatever scale turns events into points.
        EXPECT_EQ(ImGui::GetIO().MousePos.x, pressed.x * 430.0f / 400.0f);
        EXPECT_EQ(ImGui::GetIO().MousePos.y, pressed.y * 500.0f / 400.0f);
        EXPECT_EQ(services.repaint, milliseconds(0)) << "the release is due at once";
        frame();
        EXPECT_FALSE(ImGui::GetIO().MouseDown[0]) << "the release the next frame";
        EXPECT_EQ(ImGui::GetIO().MousePos.y, pressed.y * 500.0f / 400.0f) << "where it was let go";
        // An empty frame so that the next case starts with the button up.
        frame();
    }
}

// Scrolls in one frame add up: 1 + 2 gives 3, and 2 - 2 gives 0. A 0.2 scroll, with the other axis
// at 0, still counts as one whole step.
TEST_F(Frame, SumsTheWheelIntoWholeSteps) {
    frame({platform::Scrolled{0, 1}, platform::Scrolled{0, 2}});
    EXPECT_EQ(gui->wheel, 3);
    frame({platform::Scrolled{0, 2}, platform::Scrolled{0, -2}});
    EXPECT_EQ(gui->wheel, 0);
    frame({platform::Scrolled{0.2, 0}});
    EXPECT_EQ(gui->wheel, 1);
}

// Before the save box opens, a paste changes nothing. With "xy" and the cursor at 1, the blanks
// and tab are removed and "abc" goes in, giving "xabcy" with the cursor at 4. Then "é" gives
// "xabcéy" with the cursor at 5, counted in characters although "é" takes two bytes.
TEST_F(Frame, PastesIntoThePresetNameOnly) {
    frame({platform::Pasted{"ignored"}});  // no box: nothing
    gui->app().run_action(act::SavePreset{});
    gui->app().run_action(act::NameAt{.name = "xy", .cursor = 1});
    frame({platform::Pasted{"  ab\tc  "}, platform::Pasted{"é"}});
    const BoxView open = gui->app().view().box;
    const auto* save = std::get_if<dialog::SavePreset>(&open);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->name, "xabcéy");
    EXPECT_EQ(save->cursor, 5u);
    // Only `PASTE_MOST` bytes of a 5000-byte paste are kept.
    frame({platform::Pasted{std::string(5000, 'z')}});
    const BoxView longer = gui->app().view().box;
    EXPECT_EQ(std::get<dialog::SavePreset>(longer).name.size(), std::string("xabcéy").size() + PASTE_MOST);
}

// Only the first frame sends the title, which is the product's name; after it, `first_frame` is
// false and no further title change is sent.
TEST_F(Frame, SendsTheTitleOnceAndMaximizesOnTheFirstFrame) {
    EXPECT_TRUE(gui->first_frame());
    frame();
    EXPECT_EQ(gui->title_change(), std::string(product::get().name));
    EXPECT_FALSE(gui->first_frame());
    frame();
    EXPECT_EQ(gui->title_change(), std::nullopt);
    EXPECT_TRUE(gui->started);
}

TEST_F(Frame, AsksBeforeAClosingThatLosesChanges) {
    frame();
    EXPECT_TRUE(gui->close_goes_ahead()) << "nothing changed";
    EXPECT_EQ(confirm(), nullptr);

    edit_something();
    EXPECT_FALSE(gui->close_goes_ahead());
    ASSERT_NE(confirm(), nullptr);
    EXPECT_EQ(confirm()->label, "Discard and exit");
    EXPECT_EQ(confirm()->message, "There are unsaved changes. Exit without saving?");

    // Opening Help replaces the confirmation box, and the next close request puts the confirmation
    // back.
    gui->app().run_action(act::Help{});  // another box in its place
    EXPECT_FALSE(gui->close_goes_ahead()) << "a second request asks again";
    ASSERT_NE(confirm(), nullptr);
    EXPECT_FALSE(gui->quit());

    // Confirming sets `quit`, and after that a close goes ahead without asking.
    gui->app().confirm_dialog();
    EXPECT_TRUE(gui->quit());
    EXPECT_TRUE(gui->close_goes_ahead()) << "leaving is confirmed: no question";
}

}  // namespace
}  // namespace tarnvik::live::gui::testing

namespace tarnvik::live::gui::testing {
namespace {

TEST_F(Frame, UploadsTheIconAtItsDrawnSizeOnceAndDrawsItInTheBar) {
    frame();
    frame();
    ASSERT_EQ(services.uploads.size(), 2u) << "the fonts and the icon, once";
    const FakeServices::Upload& icon = services.uploads[1];
    EXPECT_EQ(icon.width, 22) << "averaged down to the pixels it covers";
    EXPECT_EQ(icon.height, 22);
    EXPECT_EQ(gui->icon(), icon.id);
    // The icon is drawn at 12, 6 and is 22 points on each side, the same size as its upload, so
    // nothing is scaled when it is drawn.
    EXPECT_EQ(texture_rect(icon.id), (Rect{12.0f, 6.0f, 34.0f, 28.0f}));
}

TEST_F(Frame, ANewZoomUploadsTheIconAtItsNewSizeAndReleasesTheOld) {
    frame();
    const platform::TextureId small = gui->icon();
    width_px = 3200;
    height_px = 1984;
    frame();
    ASSERT_EQ(gui->zoom(), 2.0f);
    EXPECT_EQ(gui->icon(), small) << "while the zoom may still change, the icon is kept";
    services.time_s += 0.15;
    frame();
    const FakeServices::Upload& large = services.uploads.back();
    EXPECT_EQ(large.width, 44);
    EXPECT_EQ(gui->icon(), large.id);
    EXPECT_NE(std::ranges::find(services.releases, small), services.releases.end());
    // Only one 44-pixel upload exists, so the icon was baked for zoom 2 once, not on each frame
    // the zoom held.
    EXPECT_EQ(std::ranges::count_if(services.uploads, [](const auto& u) { return u.width == 44; }), 1);

    width_px = 1600;  // back to the scale the other tests bake at
    height_px = 992;
    frame();
    services.time_s += 0.15;
    frame();
}

// Bytes that do not decode, and an empty span, both give one transparent pixel rather than
// failing.
TEST(Icon, ABrokenPngIsOneTransparentPixel) {
    const unsigned char garbage[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    const platform::Picture picture = icon_picture(garbage);
    EXPECT_EQ(picture.width, 1);
    EXPECT_EQ(picture.height, 1);
    EXPECT_EQ(picture.rgba, (std::vector<unsigned char>{0, 0, 0, 0}));
    EXPECT_EQ(icon_picture({}).width, 1);
}

}  // namespace
}  // namespace tarnvik::live::gui::testing
