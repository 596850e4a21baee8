// The About box: opened from Help, its Credits and Copied, the credits of
// every face the program carries, the credits area's height, and the maker's
// link opened or failing.
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include "support/fake_opener.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/box_bodies.hpp"
#include "tarnvik/live/gui/gui_harness.hpp"

namespace tarnvik::live::gui::testing {
namespace about_box_test {


// The exact row a hosted credits list must end with; one test compares it whole against the last
// row, and another checks that some drawn text starts it.
constexpr std::string_view TRADEMARK_ROW = "VST\u00ae is a registered trademark of Steinberg Media Technologies GmbH.";

// [section] the credits

std::string all_credits(bool host) {
    std::string text;
    for (const CreditRow& row : credits_rows(host)) text.append(row.text).append("\n");
    return text;
}

TEST(AboutCredits, NameEveryFaceCarriedWithItsLicence) {
    const std::string credits = all_credits(false);
    // The faces the window and the videos embed (fonts.hpp, the video text).
    for (const char* face : {"Manrope", "Regular", "SemiBold", "ExtraBold", "Hack", "DejaVu Sans,", "DejaVu Sans Bold",
                             "DejaVu Sans Mono", "Bitstream Vera Sans Mono"}) {
        EXPECT_NE(credits.find(face), std::string::npos) << face;
    }
    for (const char* licence : {"SIL Open Font License 1.1", "MIT License", "Bitstream Vera License", "public domain",
                                "share/doc/bellowyn", "fonts-manrope.copyright", "fonts-hack.copyright",
                                "fonts-dejavu-core.copyright"}) {
        EXPECT_NE(credits.find(licence), std::string::npos) << licence;
    }
    EXPECT_EQ(credits.find("window toolkit"), std::string::npos) << "no face comes with the toolkit";
}

TEST(AboutCredits, AHostEndsThemWithTheTrademarkRowAndTheWindowProgramWithout) {
    const auto hosted = credits_rows(true);
    const auto own = credits_rows(false);
    // The hosted list is the window program's list plus exactly one row. That row is last, and no
    // row in the hosted list is a link.
    ASSERT_EQ(hosted.size(), own.size() + 1);
    EXPECT_EQ(hosted.back().text, TRADEMARK_ROW);
    EXPECT_EQ(all_credits(false).find("trademark of Steinberg"), std::string::npos);
    for (const CreditRow& row : hosted) EXPECT_FALSE(row.link) << row.text;
}

// Worked cases for credits_height: a 300 or 20 point window gives the floor of 80, a 1000 point
// window gives the ceiling of 220, and a 400 point window falls between at 132.
TEST(AboutCredits, TheAreaIsEightyToTwoHundredTwentyPointsHigh) {
    struct Case {
        float window, area;
    } cases[] = {{300.0f, 80.0f}, {1000.0f, 220.0f}, {20.0f, 80.0f}, {400.0f, 132.0f}};
    for (const Case& c : cases) EXPECT_EQ(credits_height(c.window), c.area) << c.window;
}

// [section] the body alone

class AboutBody : public WidgetRig {
protected:
    // Holds what about_body returned in the last frame drawn.
    std::optional<AboutPress> press;
    // Draws the body alone for one frame. The default pointer at -1000,-1000 lies outside every
    // widget, so nothing is hovered or clicked unless a test places it.
    void draw(dialog::About box, bool host = false, float x = -1000.0f, float y = -1000.0f, bool left = false) {
        frame([&] { press = about_body(box, host, 0); }, x, y, left);
    }
    std::optional<TextDrawn> text(std::string_view wanted) const {
        for (const TextDrawn& t : texts)
            if (t.text == wanted) return t;
        return std::nullopt;
    }
    // True when some non-empty drawn piece is a prefix of start, so a row the frame's width cuts
    // short still counts as shown.
    bool shown_starting(std::string_view start) const {
        return std::ranges::any_of(texts, [&](const TextDrawn& t) { return !t.text.empty() && start.starts_with(t.text); });
    }
};

TEST_F(AboutBody, CopiedStaysWhileTheCreditsComeAndGo) {
    struct Case {
        dialog::About box;
        bool credits_shown;
    } cases[] = {{{false, false}, false}, {{true, false}, false}, {{true, true}, true}, {{false, true}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::pair{c.box.copied, c.box.credits}));
        draw(c.box);
        EXPECT_EQ(text("Copied").has_value(), c.box.copied);
        if (c.box.copied) {
            EXPECT_EQ(text("Copied")->colour, rgba(60, 210, 90));
        }
        EXPECT_EQ(text("Esc: close").has_value(), !c.credits_shown);
        EXPECT_EQ(text("Fonts carried in the program:").has_value(), c.credits_shown);
    }
    // The version and link lines are checked once, on the last case's frame; they are expected
    // whatever the flags.
    EXPECT_TRUE(text("Version 1.0.0"));
    EXPECT_TRUE(text("https://mirelund.example"));
}

TEST_F(AboutBody, TheCreditsFrameIsAsHighAsTheWindowLeavesAndTheHostsEndsWithTheTrademark) {
    for (const auto& [window, area] : {std::pair{1000.0f, 220.0f}, std::pair{300.0f, 80.0f}}) {
        SCOPED_TRACE(window);
        // The height is set before both frames, because the box is measured in the first frame at
        // the display height then in force.
        ImGui::GetIO().DisplaySize.y = window;
        draw({false, true}, true);
        frame([&] { press = about_body({false, true}, true, 0); });  // the frame's window at its new height
        const auto first = text("Fonts carried in the program:");
        ASSERT_TRUE(first);
        EXPECT_TRUE(shown_starting(TRADEMARK_ROW));
        // The frame: the area and its two 8-point margins, filled rgb(16,18,22) (its edges are smoothed).
        const auto framed = std::ranges::find_if(GImGui->Windows, [](const ImGuiWindow* w) {
            return std::string_view(w->Name).find("##credits") != std::string_view::npos;
        });
        ASSERT_NE(framed, GImGui->Windows.end());
        // Worked: a 1000 point window gives 220 + 16 = 236 points high, and a 300 point window
        // gives 80 + 16 = 96; the width is 600 in both cases.
        EXPECT_EQ((*framed)->Size.y, area + 16.0f);
        EXPECT_EQ((*framed)->Size.x, 600.0f);
        // The fill is sampled 2 points below the frame's top and 40 points into the first row,
        // inside the frame but past its smoothed edge.
        EXPECT_EQ(fill_at(first->at.x + 40.0f, (*framed)->Pos.y + 2.0f), palette::PANEL);
    }
}

// [section] the box in the window

class AboutBox : public GuiHarness {
protected:
    void SetUp() override {
        GuiHarness::SetUp();
        open_gui();
        frame();
    }
    // texts_reading can return several matches; the last one drawn is taken.
    std::optional<TextDrawn> text(const std::string& wanted) const {
        const auto found = texts_reading(wanted);
        if (found.empty()) return std::nullopt;
        return found.back();
    }
    void click_text(const std::string& words) {
        const auto found = text(words);
        ASSERT_TRUE(found) << words;
        // A centred text's x is already its middle; otherwise half the width is added to the left
        // edge, so the click lands inside the button.
        const float x = found->anchor == Anchor::centre ? found->at.x : found->at.x + found->width / 2.0f;
        click(x, found->at.y);
        // The box as it now is, measured again and placed: two frames.
        frame();
        frame();
    }
    const dialog::About* about() const {
        // The returned pointer points into box_, so it stays valid only until the next call of
        // about overwrites box_.
        box_ = gui->app().view().box;
        return std::get_if<dialog::About>(&box_);
    }
    // mutable so that the const about() can refresh it.
    mutable BoxView box_;
};

TEST_F(AboutBox, FromHelpBothFlagsAreOffAndCreditsTwiceComesBackToTheHint) {
    gui->app().run_action(act::Help{});
    // Two frames after Help, so that the help box is measured and placed before its About text is
    // looked for.
    frame();
    frame();
    click_text("About");
    ASSERT_NE(about(), nullptr);
    EXPECT_FALSE(about()->copied);
    EXPECT_FALSE(about()->credits);
    EXPECT_TRUE(text("Esc: close"));
    EXPECT_FALSE(text("Copied"));
    // The icon is recognised as an uploaded texture that is drawn 64 by 64 points.
    const bool icon_shown = std::ranges::any_of(services.uploads, [&](const FakeServices::Upload& upload) {
        const auto rect = texture_rect(upload.id);
        return rect && rect->width() == 64.0f && rect->height() == 64.0f;
    });
    EXPECT_TRUE(icon_shown) << "the icon, 64 points a side";

    // Credits toggles its flag: the first click replaces the hint with the list, and the second
    // click brings the hint back.
    click_text("Credits");
    ASSERT_NE(about(), nullptr);
    EXPECT_TRUE(about()->credits);
    EXPECT_FALSE(text("Esc: close"));
    click_text("Credits");
    EXPECT_FALSE(about()->credits);
    EXPECT_TRUE(text("Esc: close"));
    click_text("Close");
    EXPECT_FALSE(gui->app().view().box_open());
}

TEST_F(AboutBox, TheMakersLinkOpensOrSaysWhyNotAndTheBoxStays) {
    gui->app().run_action(act::About{});
    frame();
    frame();
    {
        // The fake opener is scoped so that it is gone before PATH is replaced below. While it
        // lives, each target opened is recorded, one per line.
        const tarnvik::testing::FakeOpener opener(scratch);
        click_text("https://mirelund.example");
        EXPECT_EQ(opener.calls(), "https://mirelund.example\n");
    }
    // No opener to start.
    set_environment("PATH", (scratch / "nowhere").string());
    click_text("https://mirelund.example");
    EXPECT_EQ(gui->app().status(), "The system could not open https://mirelund.example");
    EXPECT_NE(about(), nullptr) << "the box stays open";
}

}  // namespace about_box_test
}  // namespace tarnvik::live::gui::testing
