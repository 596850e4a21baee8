// The list boxes the dispatcher opens, OK on a list's row, Cancel on every
// box, and the answer of the file-open box.
#include "tarnvik/live/boxes.hpp"

#include "tarnvik/live/takes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/midi_files.hpp"
#include "tarnvik/live/settings.hpp"
#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/reverb/types.hpp"
#include "tarnvik_core/selections.hpp"

namespace tarnvik::live {

using tarnvik_core::loudness::FileEnding;
using tarnvik_core::loudness::FileLevel;

// clang-format off
const std::array<Shortcut, 38> SHORTCUTS{{
    {"P or S", "Load a preset, or save the sound as a preset.", "Preset at the top, or Save preset…"},
    {"Shift+P", "Delete the preset loaded, if it is one of your own.", "Delete preset"},
    {"F2", "Step through Synth settings: Hidden, Mix & touch and All.", "Synth settings at the right of Make video"},
    {"F3", "Switch the organ: Tonewheel or Pipe. Each keeps its own drawbars or stops in the sound.", "Organ under Synth settings"},
    {"Alt+Page Up, Alt+Page Down", "Load the previous or the next preset in the Preset list.", "‹ and › beside Preset"},
    {"Tab (in Compare)", "Compare with another preset: the sliders that differ, each set from yours to its value. Tab switches between hearing one and the other.", "Compare…"},
    {"M", "Choose the MIDI input.", "MIDI in at the top"},
    {"Shift+O", "Choose the sound output: shared, or the sound card for this program alone.", "Output at the top"},
    {"A", "Open the Space list: the room. It sets its panel.", "Click its heading"},
    {"U", "Undo the last change.", "Undo"},
    {"B", "Mute or unmute. The notes keep playing, unheard.", "Mute (red, MUTED, while muted)"},
    {"1 to 4, Shift", "Edit slot A to D. With one slot sounding, the sound goes with it. With Shift, copy this slot there.", "A slot's box"},
    {"L", "Turn this slot on or off. What is on is what you hear; two or more on are layers.", "On or Off in its box"},
    {"K", "Set this slot as a layer: its level, octave, delay and MIDI channels.", "Settings… on its box"},
    {"", "Play a slot alone (solo), or not at all for now (mute), on any slot at any time. The files written follow.", "S and M on its box"},
    {"O, Space, F5, F6", "Open a MIDI file, play it, and stop it.", "Open MIDI… and Play"},
    {"W", "Render the file to audio with the sound as it is now, into the recordings folder. Press it again to cancel.", "Render to audio"},
    {"Shift+W", "Make a video of the file: its notes falling onto a keyboard, with the sound as it is now, into the videos folder. While it is made, it opens its box again.", "Make video…"},
    {"Z", "Record what is played. It starts with the first note and ends when the sound has died, as audio and as a MIDI file.", "Record"},
    {"N", "Set the files Render and Record write: their level (-14 LUFS at first) and how they end (faded out, or ringing out).", "Files: …"},
    {"C, Enter", "Clear the file's start point, or play from it.", "Click the timeline to set it"},
    {", and .", "Go back or forward 5 seconds in the file.", ""},
    {"5", "MIDI out on or off: the open file's notes, Scribbane's playing and your keyboard go to the chosen port, for another instrument to play. This program is silent meanwhile.", "The MIDI out box"},
    {"Shift+5", "Choose the MIDI out port.", "The port in the MIDI out box"},
    {"↑ ↓", "Choose a slider.", "Click its name"},
    {"← →", "Move the slider. With Shift, one fine step.", "Drag the bar, or turn the wheel (with Shift or Alt: fine)"},
    {"F", "Turn fine mode on or off.", "Fine at the top"},
    {"R, Ctrl+R", "Reset the slider, or everything.", "Reset slider, Reset all"},
    {"[ and ]", "Shorten or lengthen the delay by 5 ms.", "The Delay buttons"},
    {"- and =", "Turn the volume down or up. The limiter keeps the peaks from clipping.", "− and + beside the volume"},
    {"", "Shape the sound with the equalizer: eight bands, each up or down by up to 12 dB, after the instrument and before the room.", "Click or drag in the EQ panel; the wheel moves half a dB; Flat"},
    {"", "Set your MIDI keyboard's velocity curve: how hard it must be played for each loudness. Each keyboard keeps its own; the screen's keys and files are not changed by it.", "The Velocity Curve panel: Shape, Amount, Softest, Loudest; drag the curve's points"},
    {"X", "Let every note go.", "All notes off"},
    {"", "Play a note.", "Click or slide on the keyboard"},
    {"?, H or F1", "Open this help.", "Help"},
    {"Enter, Esc", "OK or cancel in a box.", "OK, Cancel"},
    {"A (in Help)", "Open About: the version, the maker, details for a fault report, and the credits.", "About in Help"},
    {"Ctrl+Q", "Quit. Changes that aren't saved are asked about first.", "Quit, or the window's close button"},
}};

// clang-format on

namespace {

// Keys left out of the shortcuts list when running in a host. Each entry must equal a whole `key`
// text in `SHORTCUTS`, because `host_refuses` compares whole strings: "O" alone would match
// nothing, while "O, Space, F5, F6" does.
constexpr std::array<std::string_view, 13> HOST_REFUSED{
    "5", "M", "N", "W", "Z", "Ctrl+Q", "Shift+O", "Shift+W", ", and .", "Shift+5", "[ and ]", "C, Enter", "O, Space, F5, F6"};

// Two levels match when their kinds match. The `lufs` numbers are compared, exactly, only for the
// `Lufs` kind, so two levels of another kind are equal whatever their `lufs` fields hold.
bool same_level(const FileLevel& a, const FileLevel& b) {
    if (a.kind != b.kind) return false;
    return a.kind != FileLevel::Kind::Lufs || a.lufs == b.lufs;
}

// For example, {"a", "b"} gives "a, b", and an empty span gives "".
std::string joined(std::span<const std::string_view> parts) { return fmt::format("{}", fmt::join(parts, ", ")); }


}  // namespace

// One list carries every level row followed by every ending row, each keyed by its row name.
// `takes_.choose_file_option` receives that name whichever half it comes from.
dialog::List file_options_list(const FileLevel& level, FileEnding ending) {
    dialog::List list;
    list.title = "Files\nThe files Render and Record write: their level, and how they end.";
    list.kind = ListKind::FileOptions;
    for (const auto& row : tarnvik_core::loudness::FILE_LEVELS) {
        // The marks show the current level and ending as radio buttons; the highlighted row is
        // chosen separately below.
        const char* mark = same_level(row.level, level) ? "(•)" : "( )";
        list.rows.push_back({std::string(row.name), fmt::format("{} Level: {}\t{}", mark, row.name, row.description)});
    }
    for (const auto& row : FILE_ENDINGS) {
        const char* mark = row.ending == ending ? "(•)" : "( )";
        list.rows.push_back({std::string(row.name), fmt::format("{} Ending: {}\t{}", mark, row.name, row.description)});
    }
    // Level rows come first, so the level's index in `FILE_LEVELS` is also its row in the list.
    list.selected = file_level_row(level);
    return list;
}

// This is a linear search over 13 short strings.
bool host_refuses(std::string_view key) {
    return std::find(HOST_REFUSED.begin(), HOST_REFUSED.end(), key) != HOST_REFUSED.end();
}

// When no level matches, the result falls back to 0, so the first row is highlighted.
std::size_t file_level_row(const FileLevel& level) {
    for (std::size_t i = 0; i < tarnvik_core::loudness::FILE_LEVELS.size(); ++i) {
        if (same_level(tarnvik_core::loudness::FILE_LEVELS[i].level, level)) return i;
    }
    return 0;
}

// Rows keep the order of `SHORTCUTS`. A row is dropped when the host refuses its key, or when it
// is the organ shortcut and the sound has no organ switch.
std::vector<Shortcut> App::help_rows(bool host) const {
    const bool organ = sound_.knobs().organ_switch();
    std::vector<Shortcut> rows;
    for (const Shortcut& row : SHORTCUTS) {
        if (host && host_refuses(row.key)) continue;
        if (row.key == ORGAN_SHORTCUT && !organ) continue;
        rows.push_back(row);
    }
    return rows;
}

// The box is first built as a whole `Dialog` value, then placed by its own alternative type.
// `index` is used only by the Space list.
void App::open_dialog(OpenBox box, std::size_t index) {
    Dialog next = [&]() -> Dialog {
        switch (box) {
            case OpenBox::ChoosePreset:
                // Opening the preset list puts that list in the open box. `take` pulls it out so
                // it goes through the same `open` below as every other case.
                presets_.open_preset_list();
                return *box_.take();
            case OpenBox::SavePreset:
                // The box starts from the loaded preset's name, along with its length in UTF-8
                // characters rather than bytes: "Café" counts 4, not 5.
                return dialog::SavePreset{base::utf8_characters(sound_.bank().preset_name()), std::nullopt, "Save preset", sound_.bank().preset_name()};
            case OpenBox::ChooseMidiIn:
                return midi_.midi_input_list();
            case OpenBox::ChooseOutput:
                return output_.output_list();
            case OpenBox::OpenMidi:
                return midi_file_list(core.home);
            case OpenBox::Help: {
                dialog::List list;
                list.title = "Help";
                list.kind = ListKind::Help;
                // `false` here means the window's help lists every shortcut, the host-refused ones
                // included; the organ filter still applies.
                for (const Shortcut& row : help_rows(false)) {
                    // The key is padded to 15 columns and the description to 46, so the "where"
                    // texts line up.
                    list.rows.push_back(
                        {std::string(row.key), fmt::format("{:<15} {:<46} {}", row.key, row.what, row.where)});
                }
                return list;
            }
            case OpenBox::ChooseReverbType: {
                dialog::List list;
                list.title = "Reverb type";
                list.kind = ListKind::ReverbTypes;
                const std::optional<std::string_view> current = sound_.knobs().reverb_type();
                for (const auto& entry : tarnvik_core::dsp::reverb_types()) {
                    // `selected` is set before the push, so it equals the index the row is about
                    // to take. If no type matches, `selected` stays at the list's default.
                    if (current && entry.name == *current) list.selected = list.rows.size();
                    list.rows.push_back({std::string(entry.name), fmt::format("{}\t{}", entry.name, entry.description)});
                }
                return list;
            }
            case OpenBox::ChooseVelocityCurve:
                return midi_.velocity_curve_list();
            case OpenBox::FileOptions:
                return file_options_list(takes_.file_level(), takes_.file_ending());
            case OpenBox::ChooseSpace: {
                const auto& space = tarnvik_core::selections::SPACE;
                dialog::List list;
                // For one panel the title says "panel", and for more it says "panels", with the
                // names joined by commas.
                list.title = fmt::format("{}\nSets the {} panel{}.", space.name, joined(space.panels),
                                         space.panels.size() == 1 ? "" : "s");
                list.kind = ListKind::Spaces;
                list.selector = index;
                const auto* current = space.current(sound_.bank().edited());
                for (const auto& choice : space.choices) {
                    // The current choice is found by address, so only the very entry that
                    // `current` returns is highlighted.
                    if (current == &choice) list.selected = list.rows.size();
                    list.rows.push_back({std::string(choice.name), fmt::format("{}\t{}", choice.name, choice.description)});
                }
                return list;
            }
            case OpenBox::CompareWith: {
                dialog::List list;
                list.title = "Compare with\nChoose the preset to compare yours with.";
                list.kind = ListKind::CompareWith;
                // No row is marked as current; the list's default highlight stands.
                list.rows = presets_.preset_items();
                return list;
            }
        }
        // This is reached only when `box` is a value that none of the cases above covers.
        tarnvik_core::fatal("a box the live state does not know");
    }();
    // Each box is built in its own place in the open one (`BoxSide::open`).
    std::visit([this](auto& box) { box_.open<std::decay_t<decltype(box)>>(std::move(box)); }, next);
}

// The checks run in a fixed order, and each returns after acting. A box type that no branch names
// is left open.
void App::confirm_dialog() {
    if (!box_.is_open()) return;
    if (auto* open = box_.open_as<dialog::List>()) {
        // `on_row` is false when the highlight is past the end. In an empty list with `selected`
        // at 0, 0 < 0 fails.
        const bool on_row = open->selected < open->rows.size();
        // OK on a heading row does nothing and leaves the list open.
        if (on_row && is_heading(open->rows[open->selected])) return;
        // The list is moved out before `close`, which destroys the box that `open` points into.
        // `confirm_row` may also open a new box.
        const dialog::List list = std::move(*open);
        box_.close();
        // A list with no row highlighted (an empty one) just closes.
        if (on_row) confirm_row(list, list.rows[list.selected].key);
        return;
    }
    if (auto* confirm = box_.open_as<dialog::Confirm>()) {
        // `then` is moved out before `close` for the same reason. Each `if` below tests a
        // different alternative, so at most one acts.
        Then then = std::move(confirm->then);
        box_.close();
        if (auto* open = std::get_if<then::OpenPreset>(&then)) presets_.open_preset(std::move(open->key));
        if (std::holds_alternative<then::Quit>(then)) core.quit = true;
        if (auto* deleting = std::get_if<then::DeletePreset>(&then)) {
            presets_.delete_preset_file(deleting->path, deleting->name);
        }
        return;
    }
    if (auto* box = box_.open_as<dialog::SavePreset>()) {
        dialog::SavePreset typed = std::move(*box);
        box_.close();
        presets_.save_preset(std::move(typed));
        return;
    }
    // OK on the make-video box makes the video while it is being edited.
    if (const auto* video = std::as_const(video_).open_box()) {
        // The make-video box is held by `video_`, not `box_`. OK makes the video only in the
        // Editing stage; at other stages OK is ignored.
        if (std::holds_alternative<video::hand::stage::Editing>(video->stage)) video_.video_box(video_answer::MAKE);
        return;
    }
    // OK closes these; the other boxes stay as they are.
    if (box_.open_as<dialog::KeyCurve>() != nullptr || box_.open_as<dialog::About>() != nullptr) {
        box_.close();
    }
}

// Each kind hands the row's key to the side that owns that list. `Help` rows do nothing.
void App::confirm_row(const dialog::List& list, const std::string& key) {
    switch (list.kind) {
        case ListKind::Presets:
            presets_.ask_or_open(key);
            return;
        case ListKind::MidiInputs:
            midi_.choose_midi_input(key);
            return;
        case ListKind::Outputs:
            output_.choose_output(key);
            return;
        case ListKind::MidiFiles:
            // The browse row opens the system's file box; any other key is a file path.
            if (key == BROWSE_KEY) {
                open_file_box();
            } else {
                midi_out_.open_file(std::filesystem::path(key), false);
            }
            return;
        case ListKind::ReverbTypes: {
            const auto types = tarnvik_core::dsp::reverb_types();
            const auto entry = std::find_if(types.begin(), types.end(), [&](const auto& e) { return e.name == key; });
            // A key that names no reverb type changes nothing and sets no status.
            if (entry == types.end()) return;
            const auto& knobs = tarnvik_core::dsp::REVERB_TYPE_KNOBS;
            sound_.bank().change_sound([&](tarnvik_core::params::Params& edited) {
                // `knobs[i]` takes `values[i]`, pairing them by position, and what each `set`
                // returns is ignored. Everything happens inside one `change_sound` call.
                for (std::size_t i = 0; i < knobs.size(); ++i) (void)edited.set(knobs[i], entry->values[i]);
            });
            status_.set(fmt::format("Reverb: {}.", entry->name));
            return;
        }
        case ListKind::VelocityCurves:
            midi_.choose_velocity_curve(key);
            return;
        case ListKind::FileOptions:
            takes_.choose_file_option(key);
            return;
        case ListKind::Spaces: {
            const auto& space = tarnvik_core::selections::SPACE;
            // An unknown key leaves the sound as it is.
            const auto* choice = space.find(key);
            if (!choice) return;
            sound_.bank().change_sound([&](tarnvik_core::params::Params& edited) { space.apply(*choice, edited); });
            status_.set(
                fmt::format("{}: {}. It set {}; Undo takes it back.", space.name, choice->name, joined(space.panels)));
            return;
        }
        case ListKind::Help:
            return;
        case ListKind::CompareWith:
            // If the preset cannot be read, the error goes to `unreadable_preset` and no
            // comparison starts.
            if (auto read = presets_.preset_by_id(key)) {
                sound_.comparison().start_compare(std::move(*read));
            } else {
                presets_.unreadable_preset(key, read.error());
            }
            return;
        case ListKind::MidiOutputs:
            midi_out_.choose_midi_out_row(key);
            return;
    }
}

// The status line is set even when a file box is already open. A second call then returns here
// without opening another box.
void App::open_file_box() {
    status_.set("Choose a MIDI file in the window that opened.");
    if (boxes.file_dialog) return;
    std::optional<std::filesystem::path> remembered;
    // The last folder comes from the settings file only when one is in use; otherwise the file box
    // gets no remembered folder.
    if (core.settings_path) {
        if (auto folder = setting(*core.settings_path, "midi_folder")) remembered = std::filesystem::path(*folder);
    }
    std::optional<std::filesystem::path> loaded;
    if (file_.loaded()) loaded = file_.loaded()->path;
    // The handle is kept and polled by `take_file_box_result` until the box ends.
    boxes.file_dialog = seams_.file_box(remembered, loaded);
}

// Like OK, Cancel checks box types in order, and each check returns once it acts.
void App::close_dialog() {
    if (!box_.is_open()) return;
    // While a comparison runs, Cancel goes back to its box from the two boxes
    // that take its place: the compare-with list and the quit question.
    if (sound_.comparison().comparing()) {
        // Both boxes are fetched, and each is null unless the open box is of that type.
        const auto* list = box_.open_as<dialog::List>();
        const auto* question = box_.open_as<dialog::Confirm>();
        if ((list != nullptr && list->kind == ListKind::CompareWith) ||
            (question != nullptr && std::holds_alternative<then::Quit>(question->then))) {
            // `open` replaces the list or question with a newly built Compare box, and the
            // comparison keeps running.
            box_.open<dialog::Compare>();
            return;
        }
    }
    if (auto* box = box_.open_as<dialog::SavePreset>()) {
        // With a question showing, Cancel clears only that question and the Save box stays open
        // with its name.
        if (box->question) {
            box->question.reset();
            return;
        }
    }
    if (box_.open_as<dialog::Compare>() != nullptr) {
        // The comparison ends here, and the Compare box itself closes at the end of this method.
        sound_.comparison().end_compare();
    }
    // The make-video box keeps its choices when closed while edited, and is put aside while its video is made.
    if (const auto* video = std::as_const(video_).open_box()) {
        const bool editing = std::holds_alternative<video::hand::stage::Editing>(video->stage);
        // The video side decides what happens to its own box. While editing, Cancel keeps its
        // choices; otherwise the box is put aside.
        return video_.video_box(editing ? video_answer::CANCEL : video_answer::CLOSE);
    }
    // Any other box simply closes.
    box_.close();
}

// The row is stored without a bounds check; `confirm_dialog` ignores a row past the end.
void App::select_row(std::size_t row) {
    if (auto* list = box_.open_as<dialog::List>()) list->selected = row;
}

void App::type_name(std::string text, std::optional<std::size_t> cursor) {
    auto* box = box_.open_as<dialog::SavePreset>();
    if (box == nullptr) return;
    // The cursor is clamped to the text's character count, and no cursor puts it at the end: for
    // "Café", a cursor of 9 or none gives 4.
    box->cursor = std::min(cursor.value_or(SIZE_MAX), base::utf8_characters(text));
    box->name = std::move(text);
}

// This does nothing unless About is the open box.
void App::toggle_credits() {
    if (auto* about = box_.open_as<dialog::About>()) about->credits = !about->credits;
}

// The copy result goes to a saved-audio box when one is open, and to the video side otherwise.
void App::path_copied(std::optional<std::string> failure) {
    if (auto* saved = box_.open_as<dialog::AudioSaved>()) {
        // The time is stored along with the result, and `failure` is empty when the copy
        // succeeded.
        saved->copied = video::hand::PathCopy{now(), std::move(failure)};
        return;
    }
    video_.path_copied(std::move(failure));
}

bool App::file_box_open() const { return boxes.file_dialog.has_value(); }

// This is meant to be called repeatedly. `poll` gives nothing while the file box is still open.
void App::take_file_box_result() {
    if (!boxes.file_dialog) return;
    std::optional<browse::FileAnswer::End> end = boxes.file_dialog->poll();
    if (!end) return;
    // The handle is dropped before the answer is used, so `file_box_open` turns false and a new
    // file box can open.
    boxes.file_dialog.reset();
    // An error is shown as it stands.
    if (!end->has_value()) {
        status_.set(end->error());  // no box could be shown, or it failed: never taken for a cancel
        return;
    }
    // An answer that holds no path means the user chose no file.
    if (!end->value()) {
        status_.set("No file chosen.");
        return;
    }
    const std::filesystem::path& chosen = *end->value();
    // The file's folder is kept so that the next `open_file_box` starts there; this needs a
    // settings file and a path with a parent.
    if (chosen.has_parent_path() && core.settings_path) {
        keep_setting(*core.settings_path, "midi_folder", chosen.parent_path().string());
    }
    // Whether the file was chosen through this box or from the list row, it goes through the same
    // `open_file` call with `false`.
    midi_out_.open_file(chosen, false);
}

}  // namespace tarnvik::live
