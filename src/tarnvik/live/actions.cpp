// The action dispatcher: each user command either acts here (fine mode, the
// slot switch, copying the details, the dropout mark) or goes to the one
// method of the live state or of its side that does the work and says so on
// the status line.
#include "tarnvik/live/actions.hpp"

#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/platform/shell.hpp"
#include "tarnvik/sentence.hpp"

namespace tarnvik::live {

namespace {

// The amount DelayShorter and DelayLonger move the output delay by, in seconds: from 0.020 s one
// press asks set_delay for 0.015 s or 0.025 s.
constexpr double DELAY_STEP_S = 0.005;

// One callable of many lambdas: the dispatcher's one arm per record.
template <class... Arms>
struct Overloads : Arms... {
    using Arms::operator()...;
};
// Deduces Arms from the lambdas handed in, so Overloads{...} in run_action needs no template
// arguments.
template <class... Arms>
Overloads(Arms...) -> Overloads<Arms...>;

}  // namespace

// Flips the shared fine flag and words the status line by the new state, so a second Fine action
// turns fine mode off again.
void App::toggle_fine() {
    core.fine = !core.fine;
    status_.set(core.fine ? "Fine mode: the wheel and the arrows move one fine step. Fine turns it off."
                              : "Fine mode is off.");
}

// Switches the edited slot with MIDI out turned off first. The file goes back to its origin only
// when all three hold: the edit slot differs from before, MIDI out was off before this call, and
// switch_slot reports that the sound moved; choosing the slot already edited leaves the file where
// it is.
void App::switch_slot_action(std::size_t slot) {
    // The edit slot before the switch, to tell afterwards whether switch_slot moved it.
    const std::size_t before = sound_.bank().edit_slot();
    // Taken before set_midi_out(false) on the next line, so the check below sees the state the
    // user had, not the one forced here.
    const bool midi_out_was_on = midi_out_.on();
    // MIDI out is forced off before switch_slot runs and is not turned back on in this method.
    midi_out_.set_midi_out(false);
    const bool sound_moved = sound_.bank().switch_slot(slot);
    // The one sounding slot changed: the file starts again where it was set to.
    if (sound_.bank().edit_slot() != before && !midi_out_was_on && sound_moved) file_.to_origin();
}

// Puts details() on the clipboard. On failure the status line reports the error, its full stops
// removed so it sits inside the sentence, and no box opens. On success the About box is opened
// marked copied; if an About box was already open with its credits shown, the new one shows them
// too.
void App::copy_details() {
    if (auto copied = desktop::copy(details()); !copied) {
        status_.set(fmt::format("The details could not be copied: {}.", without_full_stops(copied.error())));
        return;
    }
    const auto* about = box_.open_as<dialog::About>();
    const bool credits = about != nullptr && about->credits;
    box_.open<dialog::About>(dialog::About{.copied = true, .credits = credits});
}

// Visits the action with one arm per record. Because std::visit needs an arm for every alternative
// of Action, a record added to the variant without an arm here fails to compile.
void App::run_action(const Action& action) {
    const bool host = output_.mode() == player::OutputMode::Host;
    const auto run = Overloads{
        [&](act::ChoosePreset) { open_dialog(OpenBox::ChoosePreset); },
        [&](act::SavePreset) { open_dialog(OpenBox::SavePreset); },
        [&](act::ChooseMidiIn) { open_dialog(OpenBox::ChooseMidiIn); },
        [&](act::OscNow) { osc_.osc_now(); },
        [&](act::ChooseOutput) { open_dialog(OpenBox::ChooseOutput); },
        [&](act::OpenMidi) { open_dialog(OpenBox::OpenMidi); },
        [&](act::PlayStop) {
            // Without a file, Play opens the list of MIDI files.
            if (!file_.loaded()) return open_dialog(OpenBox::OpenMidi);
            midi_out_.play_stop();
        },
        [&](act::AllNotesOff) {
            output_.player().panic();
            status_.set("All notes off.");
        },
        [&](act::TakeRecord) { takes_.take_record(); },
        [&](act::TakePlay) { takes_.take_play(); },
        [&](act::TakeLoop) { takes_.take_loop(); },
        [&](act::DelayShorter) { output_.set_delay(output_.delay_s() - DELAY_STEP_S); },
        [&](act::DelayLonger) { output_.set_delay(output_.delay_s() + DELAY_STEP_S); },
        [&](act::ResetSlider) { sound_.knobs().reset_slider(); },
        [&](act::ResetAll) { sound_.knobs().reset_all(); },
        [&](act::Quit) {
            // With unsaved edits this only asks, leaving core.quit unset; otherwise it sets the
            // flag, and nothing here stops the program itself.
            if (sound_.bank().unsaved()) return ask_quit();
            core.quit = true;
        },
        [&](act::Help) { open_dialog(OpenBox::Help); },
        [&](act::Undo) { sound_.bank().undo_edit(); },
        [&](act::Mute) { output_.toggle_mute(); },
        [&](act::ChooseReverbType) { open_dialog(OpenBox::ChooseReverbType); },
        [&](act::ChooseVelocityCurve) { open_dialog(OpenBox::ChooseVelocityCurve); },
        [&](act::SetSliders a) { sound_.knobs().set_sliders(a.view); },
        [&](act::CycleSliders) { sound_.knobs().cycle_sliders(); },
        [&](act::SetEngine a) { sound_.knobs().set_organ(a.engine); },
        [&](act::SwitchOrgan) { sound_.knobs().switch_organ(); },
        [&](act::ChooseSpace a) { open_dialog(OpenBox::ChooseSpace, a.list); },
        [&](act::Fine) { toggle_fine(); },
        [&](act::DeletePreset) { presets_.delete_preset(); },
        [&](act::PreviousPreset) { presets_.step_preset(false); },
        [&](act::NextPreset) { presets_.step_preset(true); },
        [&](act::VolumeDown) { output_.step_volume(false); },
        [&](act::VolumeUp) { output_.step_volume(true); },
        [&](act::DynamicsDown) { output_.step_dynamics(false); },
        [&](act::DynamicsUp) { output_.step_dynamics(true); },
        [&](act::MidiOut) { midi_out_.midi_out_action(); },
        [&](act::ChooseMidiOut) { midi_out_.choose_midi_out(); },
        [&](act::RenderFile) { file_.render_file(sound_.bank().heard_layers()); },
        [&](act::MakeVideo) { video_.make_video(); },
        [&](act::ShowSavedVideo) { video_.show_saved_video(); },
        [&](act::Record) { takes_.record(); },
        [&](act::FlatEq) { sound_.knobs().flat_eq(); },
        [&](act::FlatCurve) { sound_.knobs().flat_curve(); },
        [&](act::FileOptions) { open_dialog(OpenBox::FileOptions); },
        [&](act::ClearStart) { file_.clear_start(); },
        [&](act::PlayFromStart) { midi_out_.play_from_start(); },
        [&](act::Jump a) { file_.jump(a.seconds); },
        [&](act::SwitchSlot a) { switch_slot_action(a.slot); },
        [&](act::ToggleLayer a) { sound_.bank().toggle_layer(a.slot); },
        [&](act::SlotSettings a) {
            // Opens the slot's settings box with the row and column its keys act on taken from the
            // action, both 0 unless the sender set them.
            box_.open<dialog::SlotSettings>(dialog::SlotSettings{.slot = a.slot, .row = a.row, .column = a.column});
        },
        [&](act::LayerEdit a) { sound_.bank().layer_edit(a.field, a.value); },
        [&](act::Solo a) { sound_.bank().solo_or_mute(a.slot, true); },
        [&](act::MuteSlot a) { sound_.bank().solo_or_mute(a.slot, false); },
        [&](act::UseRoom a) { sound_.bank().use_room(a.slot); },
        [&](act::CopyToSlot a) { sound_.bank().copy_to_slot(a.slot); },
        [&](act::ConfirmDialog) { confirm_dialog(); },
        [&](act::CloseDialog) { close_dialog(); },
        [&](act::About) { box_.open<dialog::About>(); },
        [&](act::CopyDetails) { copy_details(); },
        [&](act::CompareWith) { open_dialog(OpenBox::CompareWith); },
        [&](act::CompareHear) {
            // Passes true only while a comparison runs and the other sound is not already heard;
            // with no comparison, or while it is heard, it passes false.
            sound_.comparison().compare_hear(sound_.comparison().comparing() && !sound_.comparison().comparing()->hearing);
        },
        [&](act::SelectRow a) { select_row(a.row); },
        [&](const act::TypeName& a) { type_name(a.name); },
        [&](act::Credits) { toggle_credits(); },
        [&](const act::NameAt& a) { type_name(a.name, a.cursor); },
        [&](const act::PathCopied& a) { path_copied(a.failed); },
        [&](const act::Report& a) { status_.set(a.text); },
        [&](const act::EditVideo& a) { video_.edit_video(a.edit); },
        [&](act::VideoAnswer a) { video_.video_box(a.answer); },
        [&](act::DropoutsSeen a) { core.stats.reset_mark = a.dropouts; },
        [&](act::ScreenKeyDown a) { midi_.hold_key_at(true, a.key, a.velocity); },
        [&](act::ScreenKeyUp) { midi_.hold_key_at(false, 0, 0); },
        [&](act::ScreenPedal a) { midi_.hold_pedal_at(a.depth); },
        [&](act::NudgeKnob a) { sound_.knobs().nudge(a.steps); },
        [&](act::AdjustKnob a) { sound_.knobs().adjust(a.share); },
        [&](act::ChooseKnob a) { sound_.knobs().choose(a.visible); },
        [&](act::PresetByLetter a) { presets_.preset_by_letter(a.letter); },
        [&](act::CurveKey) { sound_.knobs().curve_key(); },
        [&](act::CompareSet a) { sound_.comparison().compare_set(a.row.name(), a.position); },
        [&](act::CompareAll a) { sound_.comparison().compare_all(a.position); },
        [&](act::CompareLock a) { sound_.comparison().compare_lock(a.row.name()); },
        [&](act::CompareOffPanels a) { sound_.comparison().compare_off_panels(a.other); },
        [&](act::ComparePutBack) { sound_.comparison().compare_put_back(); },
        [&](act::EndCompare) { sound_.comparison().end_compare(); },
        [&](act::SetStart a) { file_.set_origin(a.start_s); },
        [&](act::SetKnob a) { sound_.knobs().set_knob_to(a.row.name(), a.value, a.fine); },
        [&](act::EqDragMoved) { sound_.knobs().eq_drag_moved(); },
        [&](act::EqDragEnded) { sound_.knobs().end_eq_drag(); },
        [&](const act::SetTouch& a) { midi_.set_touch(a.touch); },
    };
    std::visit(
        [&](const auto& record) {
            // Tested at compile time per record type: in Host mode a window-program record returns
            // here without running its arm or setting any status.
            if constexpr (window_program_only<std::decay_t<decltype(record)>>) {
                if (host) return;
            }
            // Every other record, and every record outside Host mode, reaches its arm.
            run(record);
        },
        action);
}

}  // namespace tarnvik::live
