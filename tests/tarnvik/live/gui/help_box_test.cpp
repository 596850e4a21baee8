// The Help box: the rows its table shows in the window program and in a
// host, its empty cells, and "User guide" closing the box whatever opened.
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
namespace help_box_test {


// The table's rows: all, or without what a host refuses, with or without the organ switch.
std::vector<Shortcut> rows_of(bool host, bool organ) {
    std::vector<Shortcut> rows;
    for (const Shortcut& row : SHORTCUTS) {
        // Each filter stands alone: a host drops the keys it refuses whatever the organ switch
        // says, and without the organ switch only the row whose key equals ORGAN_SHORTCUT goes. So
        // the cases below differ by one for the organ switch and by thirteen for the host (38
        // against 25). Rows keep the order of SHORTCUTS.
        if ((host && host_refuses(row.key)) || (!organ && row.key == ORGAN_SHORTCUT)) continue;
        rows.push_back(row);
    }
    return rows;
}

// Draws help_body alone in a widget frame. The rig's `texts` then holds every string drawn in that
// frame, with its family, colour, size and place.
class HelpBody : public WidgetRig {
protected:
    BoxAnswer answer;
    bool guide = false;
    void draw(std::span<const Shortcut> rows, float x = -1000.0f, float y = -1000.0f, bool left = false) {
        // Each call draws one frame. guide keeps help_body's return value from that frame, and
        // answer is filled in by reference, so both reflect only the latest draw.
        frame([&] { guide = help_body(rows, "An instrument.", answer); }, x, y, left);
    }
    // The drawn line that a cell's text starts with, in its family and colour.
    std::optional<TextDrawn> first_line(std::string_view cell, Family family, Colour colour) const {
        // Matches by prefix because a long cell may be drawn as several lines, of which only the
        // first starts the cell's text. Empty drawn strings are skipped because they would be a
        // prefix of every cell. Only 13 pt text counts. The first match in draw order wins.
        for (const TextDrawn& t : texts)
            if (t.family == family && t.colour == colour && t.size_pt == 13.0f && !t.text.empty() && cell.starts_with(t.text))
                return t;
        return std::nullopt;
    }
    std::size_t rows_shown() const {
        // Counts over all of SHORTCUTS, not over the rows passed to draw, so any row drawn that
        // was not given raises the count above the expected number.
        return std::ranges::count_if(SHORTCUTS, [&](const Shortcut& row) {
            return first_line(row.what, Family::words, palette::TEXT).has_value();
        });
    }
};

TEST_F(HelpBody, ShowsTheRowsItIsGivenAndNoOthers) {
    struct Case {
        bool host, organ;
        std::size_t rows;
    } cases[] = {{false, true, 38}, {false, false, 37}, {true, true, 25}, {true, false, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::pair{c.host, c.organ}));
        const std::vector<Shortcut> rows = rows_of(c.host, c.organ);
        // Checking the filter first means a failure at the next check points at the drawing, not
        // at rows_of.
        ASSERT_EQ(rows.size(), c.rows);
        draw(rows);
        EXPECT_EQ(rows_shown(), c.rows);
        // Index 3's description must appear exactly when the organ switch row is kept.
        EXPECT_EQ(first_line(SHORTCUTS[3].what, Family::words, palette::TEXT).has_value(), c.organ) << "the F3 row";
    }
    // The headings are checked in the last frame drawn, that of the final case; they are drawn in
    // the strong family and dimmed.
    for (const char* heading : {"Key", "What it does", "On the screen"}) {
        const bool found = std::ranges::any_of(texts, [&](const TextDrawn& t) {
            return t.text == heading && t.family == Family::strong && t.colour == palette::DIM_TEXT;
        });
        EXPECT_TRUE(found) << heading;
    }
}

TEST_F(HelpBody, ARowWithoutAKeyOrAPlaceLeavesThatCellEmpty) {
    const std::vector<Shortcut> rows = rows_of(false, true);
    draw(rows);
    const auto on_line = [&](const TextDrawn& line, Family family, Colour colour) {
        // Text drawn at the same y as the found line belongs to the same table row, so this counts
        // what a row shows in one column's family and colour.
        return std::ranges::count_if(texts, [&](const TextDrawn& t) {
            return t.family == family && t.colour == colour && t.at.y == line.at.y;
        });
    };
    // Row 15: no key; row 22 (", and ."): no place on the screen.
    ASSERT_TRUE(SHORTCUTS[14].key.empty());
    const auto solo = first_line(SHORTCUTS[14].what, Family::words, palette::TEXT);
    ASSERT_TRUE(solo);
    // The key column is drawn in mono yellow; a row with an empty key draws nothing there, rather
    // than a blank string.
    EXPECT_EQ(on_line(*solo, Family::mono, palette::YELLOW), 0);
    // The dimmed words column still holds row 15's place on the screen.
    EXPECT_EQ(on_line(*solo, Family::words, palette::DIM_TEXT), 1);
    ASSERT_EQ(SHORTCUTS[21].key, ", and .");
    const auto jump = first_line(SHORTCUTS[21].what, Family::words, palette::TEXT);
    ASSERT_TRUE(jump);
    EXPECT_EQ(on_line(*jump, Family::mono, palette::YELLOW), 1) << "its key, in gold";
    EXPECT_EQ(on_line(*jump, Family::words, palette::DIM_TEXT), 0);
}

TEST_F(HelpBody, TheTableScrollsPastWhatTheWindowLeaves) {
    struct Case {
        float window, most;
    } cases[] = {{992.0f, 790.0f}, {400.0f, 242.0f}, {100.0f, 80.0f}, {2000.0f, 790.0f}};
    // Windows of 992 and 2000 both give 790, so the table's height stops growing past some window
    // height, while smaller windows give less. EXPECT_EQ means the float results must come out
    // exact.
    for (const Case& c : cases) EXPECT_EQ(shortcuts_height(c.window), c.most) << c.window;
}

// Runs the whole GUI with the Help box already open for each test.
class HelpBox : public GuiHarness {
protected:
    void SetUp() override {
        GuiHarness::SetUp();
        open_gui();
        gui->app().run_action(act::Help{});
        // Two frames run after opening, the same as wherever the box is reopened below, before any
        // text is looked up.
        frame();
        frame();
    }
    void click_text(const std::string& words) {
        // The last match in draw order is clicked. The assertion stops the test rather than
        // clicking at a default place when the words are not drawn.
        const auto found = texts_reading(words);
        ASSERT_FALSE(found.empty()) << words;
        click(found.back().at.x, found.back().at.y);
    }
};

TEST_F(HelpBox, UserGuideClosesTheBoxWhateverOpened) {
    {
        // The FakeOpener lives only in this block, so its recorded calls cover just the first
        // click.
        const tarnvik::testing::FakeOpener opener(scratch);
        gui->app().clear_status();
        // A known status is set first so the check below can see that a successful open leaves it
        // untouched.
        gui->app().say("As it was.");
        click_text("User guide");
        EXPECT_FALSE(gui->app().view().box_open());
        EXPECT_NE(opener.calls().find("share/bellowyn/help/index.html"), std::string::npos) << "the build tree's guide";
        EXPECT_EQ(gui->app().status(), "As it was.");
    }
    // The click closed the box, so it is reopened for the failing case.
    gui->app().run_action(act::Help{});
    frame();
    frame();
    // With the path pointing at a directory that does not exist, the guide cannot be opened. The
    // box still closes, and the reason goes to the status line instead.
    set_environment("PATH", (scratch / "nowhere").string());  // no opener to start
    click_text("User guide");
    EXPECT_FALSE(gui->app().view().box_open());
    EXPECT_TRUE(gui->app().status().starts_with("Can't open the user guide: ")) << gui->app().status();
}

TEST_F(HelpBox, CloseAndAboutLeaveIt) {
    // About replaces the Help box with the About dialog, rather than closing it.
    click_text("About");
    EXPECT_TRUE(std::holds_alternative<dialog::About>(gui->app().view().box));
    gui->app().run_action(act::Help{});
    frame();
    frame();
    click_text("Close");
    EXPECT_FALSE(gui->app().view().box_open());
}

// The box's frame and the table's own area, as the toolkit laid them out last frame.
struct HelpAreas {
    // The active top-level window of the box, as the toolkit saw it last frame.
    const ImGuiWindow* box = nullptr;
    // The scrolling child that holds the shortcuts table.
    const ImGuiWindow* table = nullptr;
};
HelpAreas help_areas() {
    HelpAreas found;
    // Only windows active in the last frame are looked at. ImGui names a child window after its
    // parent with a '/' between them, so the '/' test keeps the box's own window and skips its
    // children. A later match overwrites an earlier one.
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (!window->WasActive) continue;
        const std::string_view name = window->Name;
        if (name.starts_with("over the sheet##") && name.find('/') == std::string_view::npos) found.box = window;
        if (name.find("##shortcuts") != std::string_view::npos) found.table = window;
    }
    return found;
}

class HelpBoxSize : public GuiHarness {};

// However high the window, the box fits and only the table scrolls: one scroll bar.
TEST_F(HelpBoxSize, OnlyTheTableScrolls) {
    struct Case {
        int height_px;
        bool table_scrolls;  // the whole table is taller than 790 points
    } cases[] = {{992, true}, {300, true}, {220, true}};
    open_gui();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height_px);
        // height_px sets the window height in pixels that the harness hands the GUI on the next
        // frame.
        height_px = c.height_px;
        gui->app().run_action(act::Help{});
        for (int i = 0; i < 6; ++i) {
            services.time_s += 0.15;  // a new zoom holds, and is taken
            frame();
        }
        const HelpAreas areas = help_areas();
        ASSERT_NE(areas.box, nullptr);
        ASSERT_NE(areas.table, nullptr);
        // A box frame that fit its content has no scroll range and no vertical scroll bar.
        EXPECT_EQ(areas.box->ScrollMax.y, 0.0f) << "the box's frame has nothing to scroll";
        EXPECT_FALSE(areas.box->ScrollbarY);
        EXPECT_EQ(areas.table->ScrollMax.y > 0.0f, c.table_scrolls) << areas.table->ScrollMax.y;
        // The box is closed so the next height starts from a fresh open.
        gui->app().run_action(act::CloseDialog{});
        frame();
    }
    height_px = 992;  // back to the scale the other tests bake at
    // The frames are timed as in the loop, so the restored height's zoom is taken before the test
    // ends.
    services.time_s += 0.15;
    frame();
    services.time_s += 0.15;
    frame();
}

}  // namespace help_box_test
}  // namespace tarnvik::live::gui::testing
