/*
 * Tests key_effect, which turns a LiveView, an organ flag, a KeyPress and modifier bits into a
 * KeyOutcome. Small builders make presses and outcomes so that each table row reads as a box, a
 * press and the expected result. One table covers the main window, lists, the save box, the slot
 * box and the other boxes. A second test varies the view itself: file playing, fine mode, no
 * sliders and host output. The KeyHandler fixture then sends keys through the running GUI and
 * checks that the effects reach the app's state.
 */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/gui_harness.hpp"
#include "tarnvik/live/gui/keys.hpp"
#include "tarnvik/live/slots.hpp"

namespace tarnvik::live::gui::testing {
namespace {

namespace mod = key_modifier;

// KeyPress takes kind, number and character in that order: fn fills only the number and ch only
// the character.
KeyPress press(KeyPress::Kind kind) { return KeyPress{kind, 0, 0}; }
KeyPress fn(std::uint8_t number) { return KeyPress{KeyPress::function, number, 0}; }
KeyPress ch(char32_t c) { return KeyPress{KeyPress::character, 0, c}; }

// Wraps an Action as a KeyOutcome. The builders below make the actions the table expects most
// often.
KeyOutcome act(Action action) { return action; }
KeyOutcome select_row(std::size_t row) { return act(act::SelectRow{row}); }
KeyOutcome name_at(std::string name, std::size_t cursor) {
    return act(act::NameAt{.name = std::move(name), .cursor = cursor});
}
KeyOutcome layer(LayerEdit field, std::uint8_t value = 0) {
    // act::LayerEdit stores its field as a byte, so the enum is cast.
    return act(act::LayerEdit{.field = static_cast<std::uint8_t>(field), .value = value});
}
KeyOutcome slot_box(std::size_t slot, std::uint8_t row, std::uint8_t column) {
    return act(act::SlotSettings{.slot = slot, .row = row, .column = column});
}
// The default KeyOutcome, expected wherever a key does nothing.
const KeyOutcome NOTHING{};

std::vector<dialog::Row> rows_of(std::initializer_list<const char*> keys) {
    std::vector<dialog::Row> rows;
    // Each row's label is its key with " label" appended, so rows stay distinct.
    for (const char* key : keys) rows.push_back({key, std::string(key) + " label"});
    return rows;
}
dialog::List list_of(std::vector<dialog::Row> rows, std::size_t selected, ListKind kind = ListKind::Presets) {
    return dialog::List{.selected = selected, .title = "List", .rows = std::move(rows), .kind = kind};
}

// The main window's view: three sliders with the middle one chosen, slot B edited.
LiveView main_view() {
    // The middle knob is chosen, so Up and Down choose knobs 0 and 2. Slot 1 is edited, so l and k
    // act on slot 1.
    LiveView view;
    for (std::string_view name : {"gain", "reverb_amount", "reverb_decay"}) {
        KnobView knob;
        knob.name = name;
        view.knobs.push_back(knob);
    }
    view.knobs[1].chosen = true;
    view.slots[1].edited = true;
    return view;
}

struct Case {
    const char* what;
    BoxView box;
    KeyPress key;
    std::uint8_t modifiers;
    KeyOutcome effect;
};

// Each case: the box open (none for the main window), the press and its
// modifiers, and what the handler does.
const std::vector<Case>& cases() {
    // Built once, on first call, by the lambda, and then shared by reference.
    static const std::vector<Case> all = [] {
        const BoxView none = std::monostate{};
        // Headings sit at rows 0, 3 and 5, so only rows 1, 2 and 4 can be selected. headed starts
        // on row 1 and at_z on row 4.
        const auto headed = list_of(rows_of({"heading:a", "x", "y", "heading:b", "z", "heading:end"}), 1);
        const auto at_z = list_of(rows_of({"heading:a", "x", "y", "heading:b", "z", "heading:end"}), 4);
        const auto help = list_of(rows_of({"F1", "F2"}), 0, ListKind::Help);
        const auto plain = list_of(rows_of({"a", "b", "c"}), 0);
        // The first field is the cursor. past_end's 9 lies beyond "xy" and is pulled back to 2.
        // asking differs only by its second field.
        const dialog::SavePreset typing{1, std::nullopt, "Save preset", "xy"};
        const dialog::SavePreset past_end{9, std::nullopt, "Save preset", "xy"};
        const dialog::SavePreset at_start{0, std::nullopt, "Save preset", "xy"};
        const dialog::SavePreset at_end{2, std::nullopt, "Save preset", "xy"};
        const dialog::SavePreset asking{2, "xy", "Save preset", "xy"};
        const auto slot = [](std::size_t s, std::size_t row, std::size_t column) {
            return dialog::SlotSettings{.slot = s, .row = row, .column = column};
        };
        // Notable rows: Alt+Page Down still gives NextPreset with Shift held. Shifted symbols map
        // to the copy slots as their digits do, and § and £ both mean slot 2. Moves that would
        // land on a heading at either end do nothing, while Down over a middle heading skips it.
        // Home and End go to the first and last selectable rows. On the slot box's channel rows
        // the channel is (row − 5) × 8 + column, so row 6, column 7 is 15. Columns stop at 0 and
        // 7, and rows at 6.
        return std::vector<Case>{
            // The main window.
            {"Escape alone", none, press(KeyPress::escape), 0, NOTHING},
            {"Ctrl+Escape", none, press(KeyPress::escape), mod::CTRL, QuitNow{}},
            {"q without Ctrl", none, ch(U'q'), 0, NOTHING},
            {"Ctrl+q", none, ch(U'q'), mod::CTRL, act(act::Quit{})},
            {"r", none, ch(U'r'), 0, act(act::ResetSlider{})},
            {"Ctrl+r", none, ch(U'r'), mod::CTRL, act(act::ResetAll{})},
            {"Enter", none, press(KeyPress::enter), 0, act(act::PlayFromStart{})},
            {"Left", none, press(KeyPress::left), 0, act(act::AdjustKnob{-0.05})},
            {"Shift+Right", none, press(KeyPress::right), mod::SHIFT, act(act::NudgeKnob{1.0})},
            {"Up", none, press(KeyPress::up), 0, act(act::ChooseKnob{0})},
            {"Down", none, press(KeyPress::down), 0, act(act::ChooseKnob{2})},
            {"Page Up alone", none, press(KeyPress::page_up), 0, NOTHING},
            {"Alt+Page Up", none, press(KeyPress::page_up), mod::ALT, act(act::PreviousPreset{})},
            {"Alt+Page Down", none, press(KeyPress::page_down), mod::ALT | mod::SHIFT, act(act::NextPreset{})},
            {"F1", none, fn(1), 0, act(act::Help{})},
            {"F2", none, fn(2), 0, act(act::CycleSliders{})},
            {"F5 with no file", none, fn(5), 0, act(act::PlayStop{})},
            {"F6 with no file", none, fn(6), 0, NOTHING},
            {"Tab", none, press(KeyPress::tab), 0, NOTHING},
            {"space", none, ch(U' '), 0, act(act::PlayStop{})},
            {"=", none, ch(U'='), 0, act(act::VolumeUp{})},
            {"p", none, ch(U'p'), 0, act(act::ChoosePreset{})},
            {"P", none, ch(U'P'), mod::SHIFT, act(act::DeletePreset{})},
            {"O", none, ch(U'O'), mod::SHIFT, act(act::ChooseOutput{})},
            {"o", none, ch(U'o'), 0, act(act::OpenMidi{})},
            {"a", none, ch(U'a'), 0, act(act::ChooseSpace{0})},
            {"A", none, ch(U'A'), mod::SHIFT, NOTHING},
            {",", none, ch(U','), 0, act(act::Jump{.seconds = -5})},
            {".", none, ch(U'.'), 0, act(act::Jump{.seconds = 5})},
            {"l: the edited slot", none, ch(U'l'), 0, act(act::ToggleLayer{1})},
            {"k: the edited slot", none, ch(U'k'), 0, act(act::SlotSettings{1})},
            {"1", none, ch(U'1'), 0, act(act::SwitchSlot{0})},
            {"Shift+4", none, ch(U'4'), mod::SHIFT, act(act::CopyToSlot{3})},
            {"!", none, ch(U'!'), mod::SHIFT, act(act::CopyToSlot{0})},
            {"double quote without Shift", none, ch(U'"'), 0, NOTHING},
            {"double quote with Shift", none, ch(U'"'), mod::SHIFT, act(act::CopyToSlot{1})},
            {"§ without Shift", none, ch(U'§'), 0, NOTHING},
            {"§ with Shift", none, ch(U'§'), mod::SHIFT, act(act::CopyToSlot{2})},
            {"£", none, ch(U'£'), mod::SHIFT, act(act::CopyToSlot{2})},
            {"$", none, ch(U'$'), mod::SHIFT, act(act::CopyToSlot{3})},
            {"~", none, ch(U'~'), mod::SHIFT, act(act::CurveKey{})},
            {"W", none, ch(U'W'), mod::SHIFT, act(act::MakeVideo{})},
            // Lists: "heading:a", x, y, "heading:b", z, "heading:end".
            {"Up from the first selectable row", headed, press(KeyPress::up), 0, NOTHING},
            {"Down onto a heading goes past it", list_of(headed.rows, 2), press(KeyPress::down), 0, select_row(4)},
            {"Down onto the final heading", at_z, press(KeyPress::down), 0, NOTHING},
            {"Page Down onto the final heading", at_z, press(KeyPress::page_down), 0, NOTHING},
            {"Page Up onto the first heading", at_z, press(KeyPress::page_up), 0, NOTHING},
            {"Home", at_z, press(KeyPress::home), 0, select_row(1)},
            {"End", headed, press(KeyPress::end), 0, select_row(4)},
            {"Down in an empty list", list_of({}, 0), press(KeyPress::down), 0, NOTHING},
            {"End in an empty list", list_of({}, 0), press(KeyPress::end), 0, NOTHING},
            {"Enter", plain, press(KeyPress::enter), 0, act(act::ConfirmDialog{})},
            {"space", plain, ch(U' '), 0, act(act::ConfirmDialog{})},
            {"Escape", plain, press(KeyPress::escape), 0, act(act::CloseDialog{})},
            {"A letter", plain, ch(U'A'), mod::SHIFT, act(act::PresetByLetter{U'A'})},
            {"A letter of another script", plain, ch(U'ж'), 0, act(act::PresetByLetter{U'ж'})},
            {"A digit", plain, ch(U'7'), 0, act(act::PresetByLetter{U'7'})},
            {"Punctuation", plain, ch(U'-'), 0, NOTHING},
            {"Ctrl+q in a list", plain, ch(U'q'), mod::CTRL, act(act::PresetByLetter{U'q'})},
            {"Help: space", help, ch(U' '), 0, act(act::ConfirmDialog{})},
            {"Help: a", help, ch(U'a'), 0, act(act::About{})},
            {"Help: A", help, ch(U'A'), mod::SHIFT, NOTHING},
            {"Help: Down", help, press(KeyPress::down), 0, select_row(1)},
            // The save box, typing "xy".
            {"A cursor past the end is pulled back", past_end, press(KeyPress::tab), 0, name_at("xy", 2)},
            {"Backspace at 0", at_start, press(KeyPress::backspace), 0, NOTHING},
            {"Backspace", typing, press(KeyPress::backspace), 0, name_at("y", 0)},
            {"ä at 1", typing, ch(U'ä'), 0, name_at("xäy", 2)},
            {"a space is typed", typing, ch(U' '), 0, name_at("x y", 2)},
            {"Delete at the end", at_end, press(KeyPress::del), 0, NOTHING},
            {"Delete", typing, press(KeyPress::del), 0, name_at("x", 1)},
            {"Left", typing, press(KeyPress::left), 0, name_at("xy", 0)},
            {"Right at the end", at_end, press(KeyPress::right), 0, NOTHING},
            {"Home", typing, press(KeyPress::home), 0, name_at("xy", 0)},
            {"End", typing, press(KeyPress::end), 0, name_at("xy", 2)},
            {"Enter", typing, press(KeyPress::enter), 0, act(act::ConfirmDialog{})},
            {"Escape", typing, press(KeyPress::escape), 0, act(act::CloseDialog{})},
            {"The question: Enter", asking, press(KeyPress::enter), 0, act(act::ConfirmDialog{})},
            {"The question: Escape", asking, press(KeyPress::escape), 0, act(act::CloseDialog{})},
            {"The question: a letter", asking, ch(U'z'), 0, NOTHING},
            // The slot box.
            {"Enter on the level row", slot(2, 1, 3), press(KeyPress::enter), 0, layer(LayerEdit::Close)},
            {"space on the level row", slot(2, 1, 3), ch(U' '), 0, NOTHING},
            {"Left on the level row", slot(2, 1, 3), press(KeyPress::left), 0, layer(LayerEdit::Level, 255)},
            {"Right on the delay row", slot(2, 3, 3), press(KeyPress::right), 0, layer(LayerEdit::Delay, 1)},
            {"Right on the on row", slot(2, 0, 3), press(KeyPress::right), 0, act(act::ToggleLayer{2})},
            {"space on the all row", slot(2, 4, 3), ch(U' '), 0, layer(LayerEdit::AllChannels)},
            {"1 moves to slot A", slot(2, 5, 3), ch(U'1'), 0, slot_box(0, 5, 3)},
            {"Left at column 0", slot(2, 5, 0), press(KeyPress::left), 0, slot_box(2, 5, 0)},
            {"Right at column 7", slot(2, 6, 7), press(KeyPress::right), 0, slot_box(2, 6, 7)},
            {"Right on a channel row", slot(2, 6, 3), press(KeyPress::right), 0, slot_box(2, 6, 4)},
            {"Enter on row 5, column 2", slot(2, 5, 2), press(KeyPress::enter), 0, layer(LayerEdit::Channel, 2)},
            {"Enter on row 6, column 7", slot(2, 6, 7), press(KeyPress::enter), 0, layer(LayerEdit::Channel, 15)},
            {"Down on the last row", slot(2, 6, 7), press(KeyPress::down), 0, slot_box(2, 6, 7)},
            {"Up", slot(2, 6, 7), press(KeyPress::up), 0, slot_box(2, 5, 7)},
            {"l", slot(2, 1, 0), ch(U'l'), 0, act(act::ToggleLayer{2})},
            {"Ctrl+q", slot(2, 1, 0), ch(U'q'), mod::CTRL, act(act::CloseDialog{})},
            {"k", slot(2, 1, 0), ch(U'k'), 0, act(act::CloseDialog{})},
            {"Escape", slot(2, 1, 0), press(KeyPress::escape), 0, act(act::CloseDialog{})},
            {"another letter", slot(2, 1, 0), ch(U'z'), 0, NOTHING},
            // The other boxes.
            {"About: Enter", dialog::About{}, press(KeyPress::enter), 0, act(act::CloseDialog{})},
            {"About: a letter", dialog::About{}, ch(U'a'), 0, NOTHING},
            {"Confirm: Enter", dialog::Confirm{}, press(KeyPress::enter), 0, act(act::ConfirmDialog{})},
            {"Confirm: Escape", dialog::Confirm{}, press(KeyPress::escape), 0, act(act::CloseDialog{})},
            {"Confirm: Ctrl+q", dialog::Confirm{}, ch(U'q'), mod::CTRL, NOTHING},
            {"Compare: Tab", dialog::Compare{}, press(KeyPress::tab), 0, act(act::CompareHear{})},
            {"Compare: space", dialog::Compare{}, ch(U' '), 0, act(act::PlayStop{})},
            {"Compare: Enter ends it", dialog::Compare{}, press(KeyPress::enter), 0, act(act::CloseDialog{})},
            {"Audio saved: Enter", dialog::AudioSaved{}, press(KeyPress::enter), 0, NOTHING},
            {"Audio saved: Escape", dialog::AudioSaved{}, press(KeyPress::escape), 0, act(act::CloseDialog{})},
        };
    }();
    return all;
}

// Which outcome, and for an action which record: enough to find the row that failed.
std::string shown(const KeyOutcome& e) {
    // The two variant indices are printed, so the failing row can be found without a printer for
    // KeyOutcome.
    std::string said = "outcome " + std::to_string(e.index());
    if (const Action* action = std::get_if<Action>(&e)) said += " action " + std::to_string(action->index());
    return said;
}

TEST(Keys, EachPressDoesWhatItsBoxOrTheWindowSays) {
    for (const Case& c : cases()) {
        LiveView view = main_view();
        // Every case starts from the same main view with only the box replaced, and with the organ
        // flag off.
        view.box = c.box;
        const KeyOutcome got = key_effect(view, false, c.key, c.modifiers);
        EXPECT_EQ(got, c.effect) << c.what << ": got " << shown(got) << ", wanted " << shown(c.effect);
    }
}

TEST(Keys, TheWindowsKeysDependOnFileFineModeSlidersTheOrganAndTheHost) {
    LiveView view = main_view();
    view.file = FileView{};
    view.file->playing = true;
    // While a file plays, F5 does nothing and F6 stops it; once it is stopped the two swap.
    EXPECT_EQ(key_effect(view, false, fn(5), 0), NOTHING) << "F5 while a file plays";
    EXPECT_EQ(key_effect(view, false, fn(6), 0), act(act::PlayStop{}));
    view.file->playing = false;
    EXPECT_EQ(key_effect(view, false, fn(6), 0), NOTHING) << "F6 while stopped";
    EXPECT_EQ(key_effect(view, false, fn(5), 0), act(act::PlayStop{}));

    EXPECT_EQ(key_effect(view, false, fn(3), 0), NOTHING) << "F3 with no organ playing";
    // F3 needs the organ flag that key_effect is given.
    EXPECT_EQ(key_effect(view, true, fn(3), 0), act(act::SwitchOrgan{}));

    view.fine = true;
    // In fine mode Left nudges by a whole step rather than adjusting by −0.05.
    EXPECT_EQ(key_effect(view, false, press(KeyPress::left), 0), act(act::NudgeKnob{-1.0}));

    view.knobs.clear();
    EXPECT_EQ(key_effect(view, false, press(KeyPress::down), 0), act(act::ChooseKnob{0}))
        << "Down with no sliders";

    view.output_mode = player::OutputMode::Host;
    // In host output both quit keys do nothing, unlike in the window program.
    EXPECT_EQ(key_effect(view, false, press(KeyPress::escape), mod::CTRL), NOTHING);
    EXPECT_EQ(key_effect(view, false, ch(U'q'), mod::CTRL), NOTHING);
}

// The handler on a live state: the effects reach the state they name.
class KeyHandler : public GuiHarness {
protected:
    void SetUp() override {
        GuiHarness::SetUp();
        open_gui();
        frame();
    }
    // Sends the key straight to the GUI without drawing a frame, so the box can be read at once.
    void key(KeyPress p, std::uint8_t modifiers = 0) { gui->key(p, modifiers); }
    // Frames until the builds are in and no edit waits (at most 10 s).
    void settle_frames() {
        // At least one frame is drawn. More follow while the bank is still settling, up to 1000
        // frames of 10 ms real sleep each, with the fake clock moved one frame each time.
        for (int i = 0; i < 1000 && (i == 0 || gui->app().sound().bank().settling()); ++i) {
            clock->advance(FRAME);
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    BoxView box() const { return gui->app().view().box; }
    // A copy of the open box when it is a `Box`.
    template <class Box>
    std::optional<Box> open() const {
        // A copy is returned, so it stays valid after later keys change the box.
        const BoxView now = box();
        if (const auto* b = std::get_if<Box>(&now)) return *b;
        return std::nullopt;
    }
};

TEST_F(KeyHandler, PThenDownAndEnterOpensThePresetTwoRowsOn) {
    key(ch(U'p'));
    const auto list = open<dialog::List>();
    ASSERT_TRUE(list);
    const std::size_t from = list->selected;
    // The expected row comes from the same list_move the handler uses, applied twice, so headings
    // are skipped the same way.
    std::size_t expected = list_move(*list, from + 1);
    dialog::List moved = *list;
    moved.selected = expected;
    expected = list_move(moved, expected + 1);
    key(press(KeyPress::down));
    key(press(KeyPress::down));
    const auto after = open<dialog::List>();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->selected, expected);
    // The preset's name is the label up to its first tab.
    const std::string name = after->rows[expected].label.substr(0, after->rows[expected].label.find('\t'));
    key(press(KeyPress::enter));
    // The frames let the chosen preset finish loading before its name is checked.
    settle_frames();
    EXPECT_FALSE(gui->app().view().box_open());
    EXPECT_EQ(gui->app().view().preset_name, name);
}

TEST_F(KeyHandler, CtrlEscapeQuitsWithUnsavedChangesWhileCtrlQAsks) {
    gui->app().sound().knobs().set_knob_to("gain", -3.0, false);
    // With an unsaved edit, Ctrl+q opens a confirmation instead of quitting.
    key(ch(U'q'), key_modifier::CTRL);
    EXPECT_TRUE(std::holds_alternative<dialog::Confirm>(box()));
    EXPECT_FALSE(gui->quit());
    key(press(KeyPress::escape));
    EXPECT_FALSE(gui->app().view().box_open());
    // Ctrl+Escape quits at once despite the unsaved edit.
    key(press(KeyPress::escape), key_modifier::CTRL);
    EXPECT_TRUE(gui->quit());
}

TEST_F(KeyHandler, TheSaveBoxTakesTypingAndTheSlotBoxItsMoves) {
    key(ch(U's'));
    key(press(KeyPress::home));
    key(ch(U'ä'));
    const auto save = open<dialog::SavePreset>();
    ASSERT_TRUE(save);
    EXPECT_TRUE(save->name.starts_with("ä"));
    // The cursor counts characters, not bytes: ä typed at the start leaves it at 1 even though ä
    // is two bytes in UTF-8.
    EXPECT_EQ(save->cursor, 1u);
    key(press(KeyPress::escape));
    EXPECT_FALSE(gui->app().view().box_open());

    key(ch(U'k'));
    key(press(KeyPress::down));
    // The digit moves the box to slot index 2 and keeps the row that Down chose.
    key(ch(U'3'));
    const auto slot = open<dialog::SlotSettings>();
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->slot, 2u);
    EXPECT_EQ(slot->row, 1u);
    key(press(KeyPress::enter));
    EXPECT_FALSE(gui->app().view().box_open()) << "Enter on the level row closes";
}

TEST_F(KeyHandler, TheCurveKeyAndTheSliderKeysActOnTheLiveState) {
    key(ch(U'~'));
    // The chosen knob takes no curve, so the key only reports this on the status line.
    EXPECT_TRUE(gui->app().view().status.starts_with("This slider takes no curve along the keyboard."));
    const LiveView view = gui->app().view();
    ASSERT_GE(view.knobs.size(), 2u);
    key(press(KeyPress::down));
    const auto chosen = [&] {
        const LiveView now = gui->app().view();
        for (std::size_t i = 0; i < now.knobs.size(); ++i)
            if (now.knobs[i].chosen) return i;
        return now.knobs.size();
    };
    EXPECT_EQ(chosen(), 1u);
    const double before = gui->app().view().knobs[1].position;
    key(press(KeyPress::right));
    // Right changes the knob that Down chose, in the app's live state.
    EXPECT_NE(gui->app().view().knobs[1].position, before);
}

}  // namespace
}  // namespace tarnvik::live::gui::testing
