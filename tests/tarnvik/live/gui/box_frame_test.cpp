/*
 * Tests the modal box frame and the box bodies drawn in it. BoxFrame opens boxes through the live
 * app's actions, then checks the backdrop, which clicks outside or behind a box close it, and the
 * height limits for scroll areas and for boxes hung from the top. ListBox, SlotBoxDrawn and
 * SaveBox draw one body at a time through WidgetRig, moving and pressing the pointer frame by
 * frame. They read back both what was drawn and what the body answered. The last tests call the
 * confirm, slot, copy-note and saved-file helpers directly, and SavedBox renders a short song so
 * that the audio-saved box exists before the copy keys are sent.
 */
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include <gtest/gtest.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/box_bodies.hpp"
#include "tarnvik/live/gui/gui_harness.hpp"
#include "tarnvik/live/gui/popup.hpp"
#include "tarnvik/live/gui/saved_ui.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/midi.hpp"
#include "support/fake_opener.hpp"

namespace tarnvik::live::gui::testing {
namespace box_frame {

using std::chrono::milliseconds;

// [section] the frame, on the live state

class BoxFrame : public GuiHarness {
protected:
    // Every test starts with the GUI open and one frame drawn, so that a box opened later has a
    // window to be measured in.
    void SetUp() override {
        GuiHarness::SetUp();
        open_gui();
        frame();
    }
    void run(Action action) { gui->app().run_action(action); }
    // Frames until a box just opened shows: it is measured in its first frame.
    void show_box() {
        frame();
        frame();
    }
    bool open() const { return gui->app().view().box_open(); }
};

// Only the preset list, Confirm, About and slot settings boxes close on a click outside; the save
// preset and Help boxes stay open.
TEST_F(BoxFrame, AClickOutsideClosesAListConfirmAboutAndSlotBoxButNotTheOthers) {
    struct Case {
        const char* what;
        std::function<void(App&)> opens;
        bool closes;
    } cases[] = {
        {"preset list", [](App& a) { a.run_action(act::ChoosePreset{}); }, true},
        {"Confirm", [](App& a) { a.ask_quit(); }, true},
        {"About", [](App& a) { a.run_action(act::About{}); }, true},
        {"slot settings", [](App& a) { a.run_action(act::SlotSettings{.slot = 1}); }, true},
        {"save preset", [](App& a) { a.run_action(act::SavePreset{}); }, false},
        {"Help", [](App& a) { a.run_action(act::Help{}); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case opens its box on the live app state rather than through the GUI.
        c.opens(live_state());
        show_box();
        ASSERT_TRUE(open());
        // Near the window's bottom-left corner, on the backdrop and away from every box.
        click(6.0f, 980.0f);
        EXPECT_EQ(open(), !c.closes);
        EXPECT_FALSE(gui->quit()) << "a Confirm box closed from outside runs nothing";
        // Each case closes its box and draws a frame, so that the next case starts with no box
        // open.
        run(act::CloseDialog{});
        frame();
    }
}

TEST_F(BoxFrame, DimsTheScreenAndTakesTheClicksMeantForIt) {
    run(act::ChoosePreset{});
    show_box();
    // The backdrop colour is sampled at the corner point used above, where the dimmed window shows
    // through.
    EXPECT_EQ(fill_at(6.0f, 980.0f), palette::BACKDROP) << "the backdrop over the window";
    EXPECT_TRUE(colour_drawn(drawn, palette::BOX_OUTLINE));
    // Fine, in the top bar behind the list: the click closes the list and nothing else.
    click(1600.0f - 34.0f, 17.0f);
    EXPECT_FALSE(open());
    EXPECT_FALSE(gui->app().view().fine);
}

// Worked: a 992 point window gives a scroll area of 944 (48 less), while 100 and 20 are both
// raised to the floor of 60. A centred box may be 992 - 24 = 968 high.
TEST_F(BoxFrame, AScrollAreaIsNeverLowerThanSixtyPoints) {
    EXPECT_EQ(scroll_height(992.0f), 944.0f);
    EXPECT_EQ(scroll_height(100.0f), 60.0f);
    EXPECT_EQ(scroll_height(20.0f), 60.0f);
    EXPECT_EQ(box_height_limit(992.0f), 968.0f) << "a centred box, margins included";
}

// A box hung from the top ends 8 points above the line below it (the
// keyboard's top), its scroll area (the box less 24 points of margins) never
// lower than 60.
TEST(HungBox, EndsAboveTheLineBelowItWithAScrollAreaOfAtLeastSixty) {
    struct Case {
        float top, bottom_limit, height;
    } cases[] = {
        {84.0f, 904.0f, 812.0f},      // the default window's keyboard
        {84.0f, 260.0f, 168.0f},      // just room for the least
        {84.0f, 150.0f, 84.0f},       // too low: the least, reaching further down
        {84.0f, -50.0f, 84.0f},
    };
    // The height is bottom_limit - top - 8, raised to at least 84 (60 + 24 of margins). 904 - 84 -
    // 8 = 812 and 260 - 84 - 8 = 168; 150 gives only 58 and -50 gives less, so both become 84.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bottom_limit);
        EXPECT_EQ(hung_box_height_limit(c.top, c.bottom_limit), c.height);
    }
}

TEST_F(BoxFrame, AChosenRowIsSelectedBeforeOkRuns) {
    run(act::ChooseReverbType{});
    show_box();
    const auto list = std::get<dialog::List>(gui->app().view().box);
    ASSERT_GE(list.rows.size(), 3u);
    // Picks a row other than the current selection, so that one click must both select it and run
    // OK.
    const std::size_t wanted = list.selected == 2 ? 1 : 2;
    // The row's name is its label up to the tab; the status is expected to quote it.
    const std::string name = list.rows[wanted].label.substr(0, list.rows[wanted].label.find('\t'));
    const std::vector<TextDrawn> row = texts_reading(name);
    ASSERT_FALSE(row.empty());
    click(row.front().at.x + 2.0f, row.front().at.y);
    EXPECT_FALSE(open());
    EXPECT_EQ(gui->app().view().status, "Reverb: " + name + ".");
}

// [section] the list chooser, drawn alone

class ListBox : public WidgetRig {
protected:
    // Kept across frames for list_body; answer receives the row chosen.
    std::optional<std::size_t> shown_row;
    BoxAnswer answer;
    void draw(const dialog::List& list, float x = -1000.0f, float y = -1000.0f, bool left = false) {
        frame([&] { list_body(list, shown_row, answer); }, x, y, left);
    }
    std::optional<TextDrawn> text(const std::string& wanted) const {
        for (const TextDrawn& t : texts)
            if (t.text == wanted) return t;
        return std::nullopt;
    }
};

// Builds a MidiFiles list titled Things from the given rows and selected index.
dialog::List wide(std::vector<dialog::Row> rows, std::size_t selected = 0) {
    return dialog::List{selected, "Things", std::move(rows), ListKind::MidiFiles, 0};
}

// A row keyed "heading:" indents the rows after it by 16 points. A label starting with a filled or
// empty mark and a space becomes a tick box, with its text 24 points further right.
TEST_F(ListBox, AHeadingIndentsEveryRowAndMarksBecomeTickBoxes) {
    draw(wide({{"a", "Alpha"}}));
    const float plain = text("Alpha")->at.x;
    draw(wide({{"heading:h", "Head"}, {"a", "Alpha"}}, 1));
    EXPECT_EQ(text("Alpha")->at.x, plain + 16.0f);
    EXPECT_TRUE(text("H")) << "the heading in capitals, letter by letter";

    draw(wide({{"a", "(\u2022) Ticked\tits detail"}, {"b", "( ) Empty"}, {"c", "(\u2022)Tight"}}, 2));
    EXPECT_EQ(text("Ticked")->at.x, plain + 24.0f);
    EXPECT_EQ(text("Empty")->at.x, plain + 24.0f);
    // Without a space after the mark, the whole label is drawn as plain text at the unindented
    // place.
    EXPECT_EQ(text("(\u2022)Tight")->at.x, plain) << "no space after the mark: plain text";
    EXPECT_TRUE(colour_drawn(drawn, palette::PLAY_GREEN)) << "a ticked box";
    EXPECT_TRUE(text("its detail"));
}

// The detail column stands 24 points past the widest name, which is counted as at least 80 and at
// most 320 points. A label without a tab has no detail.
TEST_F(ListBox, TheDetailColumnStandsByTheWidestNameWithinLimits) {
    draw(wide({{"a", "A\tone"}, {"b", "B\ttwo"}}));
    EXPECT_EQ(text("one")->at.x - text("A")->at.x, 80.0f + 24.0f);
    const std::string long_name(80, 'W');
    draw(wide({{"a", long_name + "\tone"}, {"b", "B\ttwo"}}));
    EXPECT_EQ(text("one")->at.x - text("B")->at.x, 320.0f + 24.0f);
    draw(wide({{"a", "Alone"}, {"b", "B"}}));
    EXPECT_FALSE(text("one"));
}

// The 400 character detail is drawn shorter and ends in an ellipsis. With the pointer kept on the
// row for two frames, a tooltip shows.
TEST_F(ListBox, ALongDetailEndsInAnEllipsisAndShowsWholeWhenPointedAt) {
    const std::string detail(400, 'd');
    const dialog::List list = wide({{"a", "A\t" + detail}});
    draw(list);
    const auto cut = std::find_if(texts.begin(), texts.end(), [](const TextDrawn& t) { return t.text.ends_with("\u2026"); });
    ASSERT_NE(cut, texts.end());
    EXPECT_LT(cut->text.size(), detail.size());
    const TextDrawn row = *text("A");
    draw(list, row.at.x + 2.0f, row.at.y);
    draw(list, row.at.x + 2.0f, row.at.y);
    EXPECT_TRUE(tooltip_shown());
}

// With 500 rows and row 250 selected, fewer than 60 texts are drawn. Moving the selection to 400
// brings that row to within a point of where row 250 stood.
TEST_F(ListBox, LaysOutOnlyTheRowsInViewAndBringsANewSelectionToTheMiddle) {
    std::vector<dialog::Row> rows;
    for (int i = 0; i < 500; ++i) rows.push_back({"k" + std::to_string(i), "Row " + std::to_string(i)});
    dialog::List list = wide(rows, 250);
    draw(list);
    draw(list);  // the scroll asked for lands
    EXPECT_LT(texts.size(), 60u) << "rows out of view are not drawn";
    ASSERT_TRUE(text("Row 250"));
    const float middle = text("Row 250")->at.y;
    const float first_row = text("Row 240") ? text("Row 240")->at.y : 0.0f;
    EXPECT_GT(middle, first_row);
    draw(list);
    EXPECT_EQ(text("Row 250")->at.y, middle) << "the same selection keeps its place";
    list.selected = 400;
    draw(list);
    draw(list);
    ASSERT_TRUE(text("Row 400"));
    EXPECT_NEAR(text("Row 400")->at.y, middle, 1.0f) << "a new selection comes to the middle";
}

// For presets, the text after the tab shows only in the side pane: the hovered row's text if any,
// else the selected row's.
TEST_F(ListBox, ThePresetPaneFollowsThePointerElseTheSelection) {
    dialog::List list{0, "Preset", {{"a", "Alpha\tFirst sound."}, {"b", "Beta\tSecond sound."}}, ListKind::Presets, 0};
    draw(list);
    EXPECT_TRUE(text("First sound."));
    EXPECT_FALSE(text("Second sound.")) << "never in the row itself";
    const TextDrawn beta = *text("Beta");
    draw(list, beta.at.x + 2.0f, beta.at.y);
    EXPECT_TRUE(text("Second sound."));
    EXPECT_FALSE(text("First sound."));
}

TEST_F(ListBox, AClickOnARowChoosesItAndOnAHeadingNothing) {
    const dialog::List list = wide({{"heading:h", "Head"}, {"a", "Alpha"}}, 1);
    draw(list);
    const TextDrawn head = *text("H");
    const TextDrawn alpha = *text("Alpha");
    // A full click is pointer over, then pressed, then released, over three frames; answer is
    // reset first so that only this click's choice counts.
    const auto click_at = [&](float x, float y) {
        answer = {};
        draw(list, x, y);
        draw(list, x, y, true);
        draw(list, x, y);
        return answer.chosen;
    };
    // The heading is row 0 and chooses nothing; Alpha, row 1, answers 1.
    EXPECT_EQ(click_at(head.at.x, head.at.y), std::nullopt);
    EXPECT_EQ(click_at(alpha.at.x + 2.0f, alpha.at.y), std::optional<std::size_t>(1));
}

// [section] the slot settings box, drawn alone

class SlotBoxDrawn : public WidgetRig {
protected:
    BoxAnswer answer;
    SlotView slot;
    // The grid's columns take their widths from the frame before: two frames.
    void draw(float x = -1000.0f, float y = -1000.0f, bool left = false) {
        frame([&] { slot_body(slot, answer); }, x, y, left);
        frame([&] { slot_body(slot, answer); }, x, y, left);
    }
    std::optional<TextDrawn> text(const std::string& wanted) const {
        for (const TextDrawn& t : texts)
            if (t.text == wanted) return t;
        return std::nullopt;
    }
    // How many tick boxes show their mark (the tick's green strokes, two a mark).
    int marks() const {
        int strokes = 0;
        for (int l = 0; l < drawn->CmdListsCount; ++l)
            for (const ImDrawVert& v : drawn->CmdLists[l]->VtxBuffer)
                if (v.col == palette::GREEN) ++strokes;
        return strokes;
    }
    // Clicks 10 points left of the label, on its tick box. It returns the LayerEdit value
    // answered, or nothing if no action came back.
    std::optional<std::size_t> click_on(const std::string& label) {
        const TextDrawn t = *text(label);
        answer = {};
        draw(t.at.x - 10.0f, t.at.y);
        draw(t.at.x - 10.0f, t.at.y, true);
        draw(t.at.x - 10.0f, t.at.y);
        if (!answer.action) return std::nullopt;
        return std::get<act::LayerEdit>(*answer.action).value;
    }
};

// 0xFFFF sets all sixteen channel bits, which shows as All ticked alone. The tick labelled "3 "
// answers 2 as a Channel edit.
TEST_F(SlotBoxDrawn, EveryChannelTicksAllAloneAndAChannelTickAnswersItsNumber) {
    slot.on = false;
    slot.channels = 0xFFFF;
    draw();
    ASSERT_TRUE(text("Off")) << "a slot that is off";
    const int all_only = marks();
    EXPECT_GT(all_only, 0) << "All is ticked";
    ASSERT_TRUE(text("3 "));
    EXPECT_EQ(click_on("3 "), std::optional<std::size_t>(2));
    EXPECT_EQ(std::get<act::LayerEdit>(*answer.action).field, static_cast<std::uint8_t>(LayerEdit::Channel));

    // Bits 0 and 9 are channels 1 and 10, so two marks are drawn where All alone drew one.
    slot.channels = (1u << 0) | (1u << 9);
    draw();
    EXPECT_EQ(marks(), 2 * all_only) << "channels 1 and 10, not All";
    EXPECT_TRUE(text("+0 dB"));
}

// [section] the other boxes' rules

// The widths are the baked fonts': the rig bakes them.
using SaveBox = WidgetRig;

// With 200 W's and the cursor after the last one, the field scrolls until the cursor sits 2 points
// inside its right end. The cursor counts characters: index 1 in the second text stands after the
// first two-byte character, and index 9 past the end of "xy" stops at its end.
TEST_F(SaveBox, TheCursorStaysInsideTheFieldAndCountsCharacters) {
    const float room = 546.0f;
    const std::string wide(200, 'W');
    const NameScroll end = name_scroll(wide, 200, room);
    EXPECT_FLOAT_EQ(end.before - end.scroll, room - 2.0f) << "the end shows, the cursor 2 points inside";
    EXPECT_EQ(name_scroll(wide, 0, room).scroll, 0.0f) << "the start shows again";
    EXPECT_EQ(name_scroll("", 0, room).before, 0.0f);
    EXPECT_FLOAT_EQ(name_scroll("\u00e4\u00e4b", 1, room).before, text_width("\u00e4", Family::words, 14.0f));
    EXPECT_FLOAT_EQ(name_scroll("xy", 9, room).before, text_width("xy", Family::words, 14.0f));
}

TEST(ConfirmBox, TitlesAndHintFollowWhatOkDoes) {
    // The Quit title names the product passed in; the titles for opening and deleting a preset are
    // fixed.
    EXPECT_EQ(confirm_title(then::Quit{}, product::ORGAN.name), "Exit Bellowyn");
    EXPECT_EQ(confirm_title(then::Quit{}, product::SYNTH.name), "Exit Quorzel");
    EXPECT_EQ(confirm_title(then::OpenPreset{"x"}, product::ORGAN.name), "Open preset");
    EXPECT_EQ(confirm_title(then::DeletePreset{"/p", "x"}, product::ORGAN.name), "Delete preset");
    EXPECT_EQ(confirm_hint(QUIT_LABEL), "Enter: discard and exit \u00b7 Esc: cancel");
}

TEST(SlotBox, NumbersReadWithTheirSigns) {
    EXPECT_EQ(level_text(0.0f), "+0 dB");
    // Negative zero also reads +0 dB.
    EXPECT_EQ(level_text(-0.0f), "+0 dB");
    EXPECT_EQ(level_text(-12.0f), "-12 dB");
    EXPECT_EQ(octave_text(1), "+1");
    EXPECT_EQ(octave_text(-2), "-2");
    EXPECT_EQ(octave_text(0), "+0");
    EXPECT_EQ(delay_text(25.0f), "25 ms");
}

TEST(SavedPanel, TheCopyNoteShowsCopiedForTwoSecondsAndAFailureUntilTheNext) {
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    bool repaint = false;
    // With no copy yet, the hint shows and no repaint is asked.
    EXPECT_EQ(copy_note(std::nullopt, t0, repaint), "A click on the path, or Ctrl+C, copies it.");
    EXPECT_FALSE(repaint);
    const video::hand::PathCopy done{t0, std::nullopt};
    // A copy that worked reads Copied for up to 1999 ms, and also when the clock reads earlier
    // than the copy. It asks for a repaint so that the note can change without input; at 2000 ms
    // the hint returns.
    EXPECT_EQ(copy_note(done, t0 + milliseconds(1999), repaint), "Copied.");
    EXPECT_TRUE(repaint) << "looked at again without input";
    EXPECT_EQ(copy_note(done, t0 - milliseconds(5), repaint), "Copied.") << "a clock gone back";
    EXPECT_EQ(copy_note(done, t0 + milliseconds(2000), repaint), "A click on the path, or Ctrl+C, copies it.");
    EXPECT_FALSE(repaint);
    const video::hand::PathCopy failed{t0, "no window.."};
    // A failure stays shown an hour later, its trailing double dot cut to one; saved_failure does
    // the same and then adds the file's path.
    EXPECT_EQ(copy_note(failed, t0 + std::chrono::hours(1), repaint), "The path couldn't be copied: no window.");
    EXPECT_EQ(saved_failure("x..", "/r/a.wav"), "x. The file is /r/a.wav.");
}

TEST(SavedPanel, PlayHandsTheDesktopTheFilesOwnBytesEachTime) {
    // mkdtemp replaces the X's to make a new directory, which is removed at the end.
    char pattern[] = "/tmp/saved-panel-XXXXXX";
    const std::filesystem::path scratch = ::mkdtemp(pattern);
    {
        const tarnvik::testing::FakeOpener opener(scratch);
        const std::filesystem::path file = scratch / "take \xff\xfe.wav";  // not UTF-8
        std::ofstream(file) << "RIFF";
        EXPECT_TRUE(open_saved(saved_button::FIRST, file));
        EXPECT_TRUE(open_saved(saved_button::FIRST, file));
        // Both opens hand over the file's native path bytes, one call each.
        EXPECT_EQ(opener.calls(2), file.native() + "\n" + file.native() + "\n") << "twice, byte for byte";
        EXPECT_TRUE(open_saved(saved_button::CLOSE, file)) << "Close opens nothing";

        const std::filesystem::path gone = scratch / "gone.wav";
        // A file that does not exist gives an error, and saved_failure turns it into one sentence
        // about the opener followed by the file's path.
        const auto failed = open_saved(saved_button::FIRST, gone);
        ASSERT_FALSE(failed);
        EXPECT_EQ(saved_failure(failed.error(), gone),
                  "The system could not open " + gone.string() + ". The file is " + gone.string() + ".");
    }
    std::filesystem::remove_all(scratch);
}

// The window keeps Ctrl+C (and Ctrl+Insert) to itself and reports them as
// `CopyAsked`: that copies the path of the rendered file. Without a window
// here the copy fails, and the box keeps that answer.
class SavedBox : public GuiHarness {};

TEST_F(SavedBox, TheWindowsCopyKeysCopyThePath) {
    using tarnvik_core::midi::EventKind;
    // Starts the app in scratch, loads a two-event song and renders it. It then waits up to 2000
    // rounds of 2 ms for the saved box before opening the GUI.
    fakes = std::make_shared<live::testing::FakeBuilds>();
    ASSERT_TRUE(start_in(scratch));
    app->file().load_file(write_song("a.mid", {{EventKind::NoteOn{60, 100}, 0.0, 0}, {EventKind::NoteOff{60}, 0.2, 0}}),
                          false);
    app->run_action(act::RenderFile{});
    for (int i = 0; i < 2000 && !app->view().box_open(); ++i) {
        std::this_thread::sleep_for(milliseconds(2));
        pump(FRAME);
    }
    ASSERT_TRUE(std::holds_alternative<dialog::AudioSaved>(app->view().box)) << app->status();
    open_gui();
    frame();
    frame();
    EXPECT_FALSE(std::get<dialog::AudioSaved>(gui->app().view().box).copied);
    // The window reports the copy keys as one CopyAsked event; with no real window here, the
    // copy's failure is kept in the box.
    frame({platform::CopyAsked{}});
    const auto copied = std::get<dialog::AudioSaved>(gui->app().view().box).copied;
    ASSERT_TRUE(copied) << "the copy keys reached the box";
    EXPECT_EQ(copied->failure, "the clipboard: no window is open");
}

}  // namespace box_frame
}  // namespace tarnvik::live::gui::testing
