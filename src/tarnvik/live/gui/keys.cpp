// The key handler: the rules of keys.hpp, and `Gui::key`, which carries out
// their outcome.
//
// Sections: [section] main window · [section] lists · [section] save box
// · [section] slot box · [section] dispatch · [section] Gui::key
#include "tarnvik/live/gui/keys.hpp"

#include <algorithm>
#include <string>
#include <variant>

#include <unicode/uchar.h>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/gui.hpp"
#include "tarnvik/live/preset_ids.hpp"
#include "tarnvik/live/slots.hpp"

namespace tarnvik::live::gui {
namespace {


// A list moves ten rows for Page Up and Page Down.
constexpr std::size_t PAGE_ROWS = 10;
// A slider moves a twentieth of its travel for an arrow key.
constexpr double ARROW_TRAVEL = 0.05;
// The slot box's rows: on/off, level, octave, delay, all channels, channels 1-8, 9-16.
constexpr std::size_t SLOT_ROWS = 7;
// Rows 5 and 6 form the channel grid, 8 columns each: row 5 holds channel values 0..7 and row 6
// holds 8..15.
constexpr std::size_t SLOT_CHANNEL_ROW = 5;
constexpr std::size_t SLOT_COLUMNS = 8;

bool has(std::uint8_t modifiers, std::uint8_t bit) { return (modifiers & bit) != 0; }
// is_char matches only character presses, so a press of another kind never matches by its
// code_point.
bool is_char(KeyPress press, char32_t c) { return press.kind == KeyPress::character && press.code_point == c; }

// The index of the first slot marked edited, or 0 when none is.
std::size_t edited_slot(const LiveView& view) {
    const auto edited = std::ranges::find_if(view.slots, [](const SlotView& slot) { return slot.edited; });
    return edited == view.slots.end() ? 0 : static_cast<std::size_t>(edited - view.slots.begin());
}

// The index of the chosen knob, or 0 when none is chosen or there are no knobs.
std::size_t chosen_index(const LiveView& view) {
    const auto chosen = std::ranges::find_if(view.knobs, [](const KnobView& knob) { return knob.chosen; });
    return chosen == view.knobs.end() ? 0 : static_cast<std::size_t>(chosen - view.knobs.begin());
}

// [section] main window

KeyOutcome main_window_press(const LiveView& view, bool organ_switch, KeyPress press, std::uint8_t modifiers) {
    const bool shift = has(modifiers, key_modifier::SHIFT);
    const bool alt = has(modifiers, key_modifier::ALT);
    const std::size_t n = view.knobs.size();
    // playing is false when no file is loaded.
    const bool playing = view.file && view.file->playing;
    switch (press.kind) {
        case KeyPress::enter: return act::PlayFromStart{};
        case KeyPress::left:
        case KeyPress::right: {
            const double direction = press.kind == KeyPress::left ? -1.0 : 1.0;
            // Shift or fine mode sends a nudge. Otherwise an arrow moves the slider a twentieth of
            // its travel, as −0.05 or +0.05.
            if (shift || view.fine) return act::NudgeKnob{direction};
            return act::AdjustKnob{direction * ARROW_TRAVEL};
        }
        case KeyPress::up: {
            const std::size_t chosen = chosen_index(view);
            // Up stops at the first slider.
            return act::ChooseKnob{chosen == 0 ? 0 : chosen - 1};
        }
        case KeyPress::down:
            // Down stops at the last slider. With no sliders it still chooses 0.
            return act::ChooseKnob{n == 0 ? 0 : std::min(chosen_index(view) + 1, n - 1)};
        // Page Up and Page Down step presets only with Alt; alone they do nothing here.
        case KeyPress::page_up: return alt ? act::PreviousPreset{} : KeyOutcome{};
        case KeyPress::page_down: return alt ? act::NextPreset{} : KeyOutcome{};
        case KeyPress::function:
            switch (press.number) {
                case 1: return act::Help{};
                case 2: return act::CycleSliders{};
                // F3 acts only when an organ switch is offered.
                case 3: return organ_switch ? act::SwitchOrgan{} : KeyOutcome{};
                // Both F5 and F6 send PlayStop, but F5 only while no file plays and F6 only while
                // one does, so each works in one direction only.
                case 5: return playing ? KeyOutcome{} : act::PlayStop{};
                case 6: return playing ? act::PlayStop{} : KeyOutcome{};
                default: return {};
            }
        // Reached only with Ctrl held, because main_window_key drops a plain Escape.
        case KeyPress::escape:
            // Ctrl+Escape: at once, unsaved changes or not; a host's plug-in never closes.
            if (view.output_mode == player::OutputMode::Host) return {};
            // QuitNow is not an Action, so Gui::key answers it with quit_now rather than
            // run_action.
            return QuitNow{};
        default: return {};
    }
}

KeyOutcome main_window_character(const LiveView& view, char32_t c, std::uint8_t modifiers) {
    const bool shift = has(modifiers, key_modifier::SHIFT);
    const bool ctrl = has(modifiers, key_modifier::CTRL);
    // Digits 1..4 choose slots 0..3, or copy to them with Shift. For example, '3' gives slot 2.
    if (c >= U'1' && c <= U'4') {
        const std::size_t slot = c - U'1';
        if (shift) return act::CopyToSlot{slot};
        return act::SwitchSlot{slot};
    }
    switch (c) {
        case U' ': return act::PlayStop{};
        case U'+':
        case U'=': return act::VolumeUp{};
        case U'-': return act::VolumeDown{};
        case U'?':
        case U'h': return act::Help{};
        case U'p': return act::ChoosePreset{};
        case U's': return act::SavePreset{};
        case U'P': return act::DeletePreset{};
        case U'm': return act::ChooseMidiIn{};
        case U'O': return act::ChooseOutput{};
        case U'o': return act::OpenMidi{};
        case U'a': return act::ChooseSpace{0};
        case U'u': return act::Undo{};
        case U'b': return act::Mute{};
        case U'f': return act::Fine{};
        case U'r':
            // With Ctrl, r sends ResetAll; without it, ResetSlider.
            if (ctrl) return act::ResetAll{};
            return act::ResetSlider{};
        // Reached only with Ctrl, because main_window_key drops a plain q. In a host plug-in even
        // Ctrl+q does nothing.
        case U'q':
            if (view.output_mode == player::OutputMode::Host) return {};
            return act::Quit{};
        case U'x': return act::AllNotesOff{};
        case U'w': return act::RenderFile{};
        case U'W': return act::MakeVideo{};
        case U'z': return act::Record{};
        case U'n': return act::FileOptions{};
        case U'c': return act::ClearStart{};
        case U',': return act::Jump{-5};
        case U'.': return act::Jump{5};
        case U'[': return act::DelayShorter{};
        case U']': return act::DelayLonger{};
        case U'5': return act::MidiOut{};
        case U'%': return act::ChooseMidiOut{};
        // The layer toggle and the slot box both act on the edited slot, or on slot 0 when none is
        // edited.
        case U'l': return act::ToggleLayer{edited_slot(view)};
        case U'k': return act::SlotSettings{edited_slot(view)};
        // Characters that Shift with a digit produces reach the same copies as Shift+digit, for
        // the case where the character arrives instead of the digit.
        case U'!': return act::CopyToSlot{0};
        case U'@': return act::CopyToSlot{1};
        // '"' and '§' count only while Shift is held, unlike the other shifted characters here.
        case U'"': return shift ? act::CopyToSlot{1} : KeyOutcome{};
        case U'#':
        case U'£': return act::CopyToSlot{2};
        case U'§': return shift ? act::CopyToSlot{2} : KeyOutcome{};
        case U'$': return act::CopyToSlot{3};
        case U'~': return act::CurveKey{};
        default: return {};
    }
}

// [section] lists

KeyOutcome select(const dialog::List& list, std::size_t row) {
    // Moving onto the row already selected sends no action.
    if (row == list.selected) return {};
    return act::SelectRow{row};
}

// [section] save box

// The name with its cursor as a key leaves them; nothing when unchanged.
KeyOutcome retype(const dialog::SavePreset& box, std::string name, std::size_t cursor) {
    // A key that leaves both the name and the cursor as they were sends no action.
    if (name == box.name && cursor == box.cursor) return {};
    return act::NameAt{.name = std::move(name), .cursor = cursor};
}

// [section] slot box

KeyOutcome slot_edit(LayerEdit field, std::uint8_t value = 0) {
    return act::LayerEdit{.field = static_cast<std::uint8_t>(field), .value = value};
}

KeyOutcome slot_box_at(std::size_t slot, std::size_t row, std::size_t column) {
    // The same SlotSettings action carries slot, row and column, so it both opens the box and
    // moves within it.
    return act::SlotSettings{
        .slot = slot, .row = static_cast<std::uint8_t>(row), .column = static_cast<std::uint8_t>(column)};
}

// Enter, or space on the rows where it acts as Enter.
KeyOutcome slot_enter(const dialog::SlotSettings& box) {
    switch (box.row) {
        // On the on/off row, Enter toggles the layer rather than closing the box.
        case 0: return act::ToggleLayer{box.slot};
        case 1:
        case 2:
        // Enter on the level, octave and delay rows closes the box.
        case 3: return slot_edit(LayerEdit::Close);
        case 4: return slot_edit(LayerEdit::AllChannels);
        default: {
            // For example, row 6, column 2 gives (6 − 5) · 8 + 2 = 10.
            const std::size_t channel = (box.row - SLOT_CHANNEL_ROW) * SLOT_COLUMNS + box.column;
            return slot_edit(LayerEdit::Channel, static_cast<std::uint8_t>(channel));
        }
    }
}

KeyOutcome slot_step(const dialog::SlotSettings& box, int direction) {
    const std::uint8_t step = direction < 0 ? LAYER_STEP_DOWN : LAYER_STEP_UP;
    switch (box.row) {
        // On/off toggles for either arrow, and the all-channels row acts the same both ways.
        case 0: return act::ToggleLayer{box.slot};
        case 1: return slot_edit(LayerEdit::Level, step);
        case 2: return slot_edit(LayerEdit::Octave, step);
        case 3: return slot_edit(LayerEdit::Delay, step);
        case 4: return slot_edit(LayerEdit::AllChannels);
        default: {
            // On the channel rows the arrows move the column, clamped to 0..7, and the row stays.
            const std::size_t column = direction < 0 ? (box.column == 0 ? 0 : box.column - 1)
                                                     : std::min(box.column + 1, SLOT_COLUMNS - 1);
            return slot_box_at(box.slot, box.row, column);
        }
    }
}

}  // namespace

// [section] main window

KeyOutcome main_window_key(const LiveView& view, bool organ_switch, KeyPress press, std::uint8_t modifiers) {
    const bool ctrl = has(modifiers, key_modifier::CTRL);
    // Without Ctrl, q and Escape do nothing in the main window, so quitting needs Ctrl. Other
    // characters pass on with Ctrl still in the modifiers, as Ctrl+r does.
    if (is_char(press, U'q') && !ctrl) return {};
    if (press.kind == KeyPress::escape && !ctrl) return {};
    // Characters go to one table and every other kind of key to another.
    if (press.kind == KeyPress::character) return main_window_character(view, press.code_point, modifiers);
    return main_window_press(view, organ_switch, press, modifiers);
}

// [section] lists

std::size_t list_move(const dialog::List& list, std::size_t target) {
    const std::size_t count = list.rows.size();
    // On an empty list the target comes back unchanged.
    if (count == 0) return target;
    target = std::min(target, count - 1);
    // A heading can't be selected, so the search goes on in the direction of travel: down past the
    // target when it is below the selection, otherwise up from the row above it. With rows
    // heading, a, heading, b and a selected (row 1), Down reaches row 3. Up from a finds nothing
    // above the first heading and stays on 1.
    if (!is_heading(list.rows[target])) return target;
    if (target > list.selected) {
        for (std::size_t row = target + 1; row < count; ++row)
            if (!is_heading(list.rows[row])) return row;
    } else {
        for (std::size_t row = target; row-- > 0;)
            if (!is_heading(list.rows[row])) return row;
    }
    // With no selectable row in that direction, the selection stays where it is.
    return list.selected;
}

KeyOutcome list_key(const dialog::List& list, KeyPress press) {
    const std::size_t s = list.selected;
    // last is 0 for an empty list, so the moves below clamp there.
    const std::size_t last = list.rows.empty() ? 0 : list.rows.size() - 1;
    // The help list takes only space (confirm) and 'a' (about) as characters, and has no letter
    // jump.
    if (list.kind == ListKind::Help && press.kind == KeyPress::character) {
        if (press.code_point == U' ') return act::ConfirmDialog{};
        if (press.code_point == U'a') return act::About{};
        return {};
    }
    switch (press.kind) {
        case KeyPress::enter: return act::ConfirmDialog{};
        case KeyPress::escape: return act::CloseDialog{};
        case KeyPress::up: return select(list, list_move(list, s == 0 ? 0 : s - 1));
        case KeyPress::down: return select(list, list_move(list, std::min(s + 1, last)));
        // Page keys move ten rows, clamped to the ends: from row 4, Page Up goes to row 0.
        case KeyPress::page_up: return select(list, list_move(list, s < PAGE_ROWS ? 0 : s - PAGE_ROWS));
        case KeyPress::page_down: return select(list, list_move(list, std::min(s + PAGE_ROWS, last)));
        case KeyPress::home:
            // Home and End select the first and last selectable rows, and do nothing when no row
            // is selectable.
            if (const auto first = first_selectable(list.rows)) return select(list, *first);
            return {};
        case KeyPress::end:
            if (const auto final_row = last_selectable(list.rows)) return select(list, *final_row);
            return {};
        case KeyPress::character:
            if (press.code_point == U' ') return act::ConfirmDialog{};
            // Code points above U+10FFFF are refused before the ICU test. Letters and digits then
            // jump to a preset by that character.
            if (press.code_point <= 0x10FFFF && u_isalnum(static_cast<UChar32>(press.code_point)))
                return act::PresetByLetter{press.code_point};
            return {};
        default: return {};
    }
}

// [section] save box

KeyOutcome save_box_key(const dialog::SavePreset& box, KeyPress press) {
    // While the box asks a question, only Enter and Escape act.
    if (box.question) {
        if (press.kind == KeyPress::enter) return act::ConfirmDialog{};
        if (press.kind == KeyPress::escape) return act::CloseDialog{};
        return {};
    }
    // The length and the cursor count characters, not bytes; utf8_byte_at turns a character index
    // into a byte offset.
    const std::size_t length = base::utf8_characters(box.name);
    const std::size_t cursor = std::min(box.cursor, length);  // the name may have changed under it
    std::string name = box.name;
    switch (press.kind) {
        case KeyPress::enter: return act::ConfirmDialog{};
        case KeyPress::escape: return act::CloseDialog{};
        case KeyPress::character:
            // A control character inserts nothing. Every path goes through retype, so a cursor
            // clamped to the length is still sent back corrected.
            if (is_control(press.code_point)) return retype(box, std::move(name), cursor);
            // Inserts at the cursor. For example, name "ab" with cursor 1 and 'x' gives "axb" with
            // cursor 2.
            name.insert(base::utf8_byte_at(name, cursor), base::utf8_of(press.code_point));
            return retype(box, std::move(name), cursor + 1);
        case KeyPress::backspace:
            if (cursor == 0) return retype(box, std::move(name), cursor);
            // Backspace erases the whole character before the cursor, however many bytes it takes.
            name.erase(base::utf8_byte_at(name, cursor - 1), base::utf8_byte_at(name, cursor) - base::utf8_byte_at(name, cursor - 1));
            return retype(box, std::move(name), cursor - 1);
        case KeyPress::del:
            // Delete at the end of the name removes nothing.
            if (cursor < length)
                name.erase(base::utf8_byte_at(name, cursor), base::utf8_byte_at(name, cursor + 1) - base::utf8_byte_at(name, cursor));
            return retype(box, std::move(name), cursor);
        case KeyPress::left: return retype(box, std::move(name), cursor == 0 ? 0 : cursor - 1);
        case KeyPress::right: return retype(box, std::move(name), std::min(cursor + 1, length));
        case KeyPress::home: return retype(box, std::move(name), 0);
        case KeyPress::end: return retype(box, std::move(name), length);
        default: return retype(box, std::move(name), cursor);
    }
}

// [section] slot box

KeyOutcome slot_box_key(const dialog::SlotSettings& box, KeyPress press) {
    switch (press.kind) {
        // Up stops at row 0 and Down at row 6, and the column is kept.
        case KeyPress::up: return slot_box_at(box.slot, box.row == 0 ? 0 : box.row - 1, box.column);
        case KeyPress::down: return slot_box_at(box.slot, std::min(box.row + 1, SLOT_ROWS - 1), box.column);
        case KeyPress::left: return slot_step(box, -1);
        case KeyPress::right: return slot_step(box, +1);
        case KeyPress::enter: return slot_enter(box);
        case KeyPress::escape: return act::CloseDialog{};
        case KeyPress::character: {
            const char32_t c = press.code_point;
            // Space does nothing on the level, octave and delay rows, where Enter would close the
            // box. On the other rows it acts as Enter.
            if (c == U' ') return box.row >= 1 && box.row <= 3 ? KeyOutcome{} : slot_enter(box);
            if (c == U'l') return act::ToggleLayer{box.slot};
            // Digits 1..4 move the box to slots 0..3, keeping the row and column.
            if (c >= U'1' && c <= U'4') return slot_box_at(c - U'1', box.row, box.column);
            // k, the key that opens the box from the main window, closes it, as does q.
            if (c == U'k' || c == U'q') return act::CloseDialog{};
            return {};
        }
        default: return {};
    }
}

// [section] dispatch

KeyOutcome key_effect(const LiveView& view, bool organ_switch, KeyPress press, std::uint8_t modifiers) {
    // Each kind of open box takes keys by its own rules; with no box (monostate), the main
    // window's rules apply.
    return std::visit(
        [&](const auto& box) -> KeyOutcome {
            using Box = std::decay_t<decltype(box)>;
            if constexpr (std::is_same_v<Box, std::monostate>) {
                return main_window_key(view, organ_switch, press, modifiers);
            } else if constexpr (std::is_same_v<Box, dialog::List>) {
                return list_key(box, press);
            } else if constexpr (std::is_same_v<Box, dialog::SavePreset>) {
                return save_box_key(box, press);
            } else if constexpr (std::is_same_v<Box, dialog::SlotSettings>) {
                return slot_box_key(box, press);
            } else if constexpr (std::is_same_v<Box, dialog::About>) {
                if (press.kind == KeyPress::enter || press.kind == KeyPress::escape) return act::CloseDialog{};
                return {};
            } else if constexpr (std::is_same_v<Box, dialog::Confirm>) {
                if (press.kind == KeyPress::enter) return act::ConfirmDialog{};
                if (press.kind == KeyPress::escape) return act::CloseDialog{};
                return {};
            } else if constexpr (std::is_same_v<Box, dialog::Compare>) {
                // Closing the compare box ends the comparison.
                if (press.kind == KeyPress::enter || press.kind == KeyPress::escape) return act::CloseDialog{};
                // Tab sends CompareHear and space plays or stops; Enter and Escape close the box.
                if (press.kind == KeyPress::tab) return act::CompareHear{};
                if (is_char(press, U' ')) return act::PlayStop{};
                return {};
            } else if constexpr (std::is_same_v<Box, dialog::AudioSaved>) {
                // The audio-saved box closes only on Escape; Enter does nothing in it.
                if (press.kind == KeyPress::escape) return act::CloseDialog{};
                return {};
            } else if constexpr (std::is_same_v<Box, dialog::Video>) {
                // The video side gives them the box's answer for its stage; the
                // arrows, Home and End are the position slider's (`Gui::key`).
                if (press.kind == KeyPress::enter) return act::ConfirmDialog{};
                if (press.kind == KeyPress::escape) return act::CloseDialog{};
                return {};
            } else {
                // The key-curve box is never opened.
                return {};
            }
        },
        view.box);
}

// [section] Gui::key

void Gui::key(KeyPress press, std::uint8_t modifiers) {
    App& app = *app_;
    const LiveView view = app.view();  // afresh: an earlier key of this frame may have changed it
    // Arrow, Home and End presses in the video box are counted for its slider and still go on to
    // key_effect below, where only Enter and Escape act. Presses in one frame add up: from 0, the
    // sequence Left, Left, Right leaves steps at −1.
    if (std::holds_alternative<dialog::Video>(view.box)) {
        // Counted for the make-video box's position slider, which acts on them when it has the focus.
        switch (press.kind) {
            case KeyPress::left:
            case KeyPress::up: --slider_keys.steps; break;
            case KeyPress::right:
            case KeyPress::down: ++slider_keys.steps; break;
            case KeyPress::home: slider_keys.home = true; break;
            case KeyPress::end: slider_keys.end = true; break;
            default: break;
        }
    }
    // The organ switch comes from the freshly read view, so it matches the box that the key is
    // judged against.
    const KeyOutcome outcome = key_effect(view, view.panels.organ_switch, press, modifiers);
    // An Action runs through the app, QuitNow quits at once, and an empty outcome does nothing.
    if (const Action* action = std::get_if<Action>(&outcome)) return app.run_action(*action);
    if (std::holds_alternative<QuitNow>(outcome)) app.quit_now();
}

}  // namespace tarnvik::live::gui
