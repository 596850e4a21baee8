// The action dispatcher: each user command either acts here (fine mode, the
// slot switch, copying the details, the dropout mark) or goes to the one
// method of the live state or of its side that does the work and says so on
// the status line.
#include "tarnvik/live/actions.hpp"

#include <string>

#include <fmt/format.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/platform/shell.hpp"
#include "tarnvik/sentence.hpp"

namespace tarnvik::live {

namespace {

using Kind = Action::Kind;

constexpr double DELAY_STEP_S = 0.005;

}  // namespace

bool window_program_only(Kind kind) {
    switch (kind) {
        case Kind::ChooseMidiIn:
        case Kind::OscNow:
        case Kind::ChooseOutput:
        case Kind::OpenMidi:
        case Kind::PlayStop:
        case Kind::DelayShorter:
        case Kind::DelayLonger:
        case Kind::Quit:
        case Kind::MidiOut:
        case Kind::ChooseMidiOut:
        case Kind::RenderFile:
        case Kind::MakeVideo:
        case Kind::ShowSavedVideo:
        case Kind::EditVideo:
        case Kind::VideoAnswer:
        case Kind::Record:
        case Kind::FileOptions:
        case Kind::ClearStart:
        case Kind::PlayFromStart:
        case Kind::Jump:
        case Kind::SetStart:
            return true;
        default:
            return false;
    }
}

void App::toggle_fine() {
    core_.fine = !core_.fine;
    status_.set(core_.fine ? "Fine mode: the wheel and the arrows move one fine step. Fine turns it off."
                              : "Fine mode is off.");
}

void App::switch_slot_action(std::size_t slot) {
    const std::size_t before = sound_.bank().edit_slot();
    const bool midi_out_was_on = midi_out_.on();
    midi_out_.set_midi_out(false);
    const bool sound_moved = sound_.bank().switch_slot(slot);
    // The one sounding slot changed: the file starts again where it was set to.
    if (sound_.bank().edit_slot() != before && !midi_out_was_on && sound_moved) file_.to_origin();
}

void App::copy_details() {
    if (auto copied = desktop::copy(details()); !copied) {
        status_.set(fmt::format("The details could not be copied: {}.", without_full_stops(copied.error())));
        return;
    }
    const auto* about = box_side_.open_as<dialog::About>();
    const bool credits = about != nullptr && about->credits;
    box_side_.open<dialog::About>(dialog::About{.copied = true, .credits = credits});
}

void App::run_action(const Action& action) {
    if (output_.mode() == player::OutputMode::Host && window_program_only(action.kind)) return;
    switch (action.kind) {
        case Kind::ChoosePreset: return open_dialog(OpenBox::ChoosePreset);
        case Kind::SavePreset: return open_dialog(OpenBox::SavePreset);
        case Kind::ChooseMidiIn: return open_dialog(OpenBox::ChooseMidiIn);
        case Kind::OscNow: return osc_.osc_now();
        case Kind::ChooseOutput: return open_dialog(OpenBox::ChooseOutput);
        case Kind::OpenMidi: return open_dialog(OpenBox::OpenMidi);
        case Kind::PlayStop:
            // Without a file, Play opens the list of MIDI files.
            if (!file_.loaded()) return open_dialog(OpenBox::OpenMidi);
            return midi_out_.play_stop();
        case Kind::Report: return status_.set(action.text);
        case Kind::AllNotesOff:
            output_.player().panic();
            status_.set("All notes off.");
            return;
        case Kind::TakeRecord: return takes_.take_record();
        case Kind::TakePlay: return takes_.take_play();
        case Kind::TakeLoop: return takes_.take_loop();
        case Kind::DelayShorter: return output_.set_delay(output_.delay_s() - DELAY_STEP_S);
        case Kind::DelayLonger: return output_.set_delay(output_.delay_s() + DELAY_STEP_S);
        case Kind::ResetSlider: return sound_.knobs().reset_slider();
        case Kind::ResetAll: return sound_.knobs().reset_all();
        case Kind::Quit:
            if (sound_.bank().unsaved()) return ask_quit();
            core_.quit = true;
            return;
        case Kind::Help: return open_dialog(OpenBox::Help);
        case Kind::Undo: return sound_.bank().undo_edit();
        case Kind::Mute: return output_.toggle_mute();
        case Kind::ChooseReverbType: return open_dialog(OpenBox::ChooseReverbType);
        case Kind::ChooseVelocityCurve: return open_dialog(OpenBox::ChooseVelocityCurve);
        case Kind::SetSliders: return sound_.knobs().set_sliders(action.byte);
        case Kind::CycleSliders: return sound_.knobs().cycle_sliders();
        case Kind::SetEngine: return sound_.knobs().set_organ(action.byte);
        case Kind::SwitchOrgan: return sound_.knobs().switch_organ();
        case Kind::ChooseSpace: return open_dialog(OpenBox::ChooseSpace, action.index);
        case Kind::Fine: return toggle_fine();
        case Kind::DeletePreset: return presets_.delete_preset();
        case Kind::PreviousPreset: return presets_.step_preset(false);
        case Kind::NextPreset: return presets_.step_preset(true);
        case Kind::VolumeDown: return output_.step_volume(false);
        case Kind::VolumeUp: return output_.step_volume(true);
        case Kind::DynamicsDown: return output_.step_dynamics(false);
        case Kind::DynamicsUp: return output_.step_dynamics(true);
        case Kind::MidiOut: return midi_out_.midi_out_action();
        case Kind::ChooseMidiOut: return midi_out_.choose_midi_out();
        case Kind::RenderFile: return file_.render_file(sound_.bank().heard_layers());
        case Kind::MakeVideo: return video_.make_video();
        case Kind::ShowSavedVideo: return video_.show_saved_video();
        case Kind::Record: return takes_.record();
        case Kind::FlatEq: return sound_.knobs().flat_eq();
        case Kind::FlatCurve: return sound_.knobs().flat_curve();
        case Kind::FileOptions: return open_dialog(OpenBox::FileOptions);
        case Kind::ClearStart: return file_.clear_start();
        case Kind::PlayFromStart: return midi_out_.play_from_start();
        case Kind::Jump: return file_.jump(action.seconds);
        case Kind::SwitchSlot: return switch_slot_action(action.index);
        case Kind::ToggleLayer: return sound_.bank().toggle_layer(action.index);
        case Kind::SlotSettings:
            box_side_.open<dialog::SlotSettings>(dialog::SlotSettings{.slot = action.index, .row = action.byte, .column = action.value});
            return;
        case Kind::LayerEdit: return sound_.bank().layer_edit(action.byte, action.value);
        case Kind::Solo: return sound_.bank().solo_or_mute(action.index, true);
        case Kind::MuteSlot: return sound_.bank().solo_or_mute(action.index, false);
        case Kind::UseRoom: return sound_.bank().use_room(action.index);
        case Kind::CopyToSlot: return sound_.bank().copy_to_slot(action.index);
        case Kind::ConfirmDialog: return confirm_dialog();
        case Kind::CloseDialog: return close_dialog();
        case Kind::About:
            box_side_.open<dialog::About>();
            return;
        case Kind::CopyDetails: return copy_details();
        case Kind::CompareWith: return open_dialog(OpenBox::CompareWith);
        case Kind::CompareHear: return sound_.comparison().compare_hear(sound_.comparison().comparing() && !sound_.comparison().comparing()->hearing);
        case Kind::SelectRow: return select_row(action.index);
        case Kind::TypeName: return type_name(action.text);
        case Kind::NameAt: return type_name(action.text, action.index);
        case Kind::Credits: return toggle_credits();
        case Kind::PathCopied: return path_copied(action.byte != 0 ? std::optional(action.text) : std::nullopt);
        case Kind::EditVideo:
            if (action.video_edit) video_.edit_video(*action.video_edit);
            return;
        case Kind::VideoAnswer: return video_.video_box(action.byte);
        case Kind::DropoutsSeen:
            core_.stats.reset_mark = action.index;
            return;
        case Kind::ScreenKeyDown: return midi_.hold_key_at(true, action.byte, action.value);
        case Kind::ScreenKeyUp: return midi_.hold_key_at(false, 0, 0);
        case Kind::ScreenPedal: return midi_.hold_pedal_at(action.byte);
        case Kind::NudgeKnob: return sound_.knobs().nudge(action.amount);
        case Kind::AdjustKnob: return sound_.knobs().adjust(action.amount);
        case Kind::ChooseKnob: return sound_.knobs().choose(action.index);
        case Kind::PresetByLetter: return presets_.preset_by_letter(static_cast<char32_t>(action.index));
        case Kind::CurveKey: return sound_.knobs().curve_key();
        case Kind::CompareSet: return sound_.comparison().compare_set(action.text, action.amount);
        case Kind::CompareAll: return sound_.comparison().compare_all(action.amount);
        case Kind::CompareLock: return sound_.comparison().compare_lock(action.text);
        case Kind::CompareOffPanels: return sound_.comparison().compare_off_panels(action.byte != 0);
        case Kind::ComparePutBack: return sound_.comparison().compare_put_back();
        case Kind::EndCompare: return sound_.comparison().end_compare();
        case Kind::SetStart:
            return file_.set_origin(action.byte != 0 ? std::nullopt : std::optional(action.amount));
        case Kind::SetKnob: return sound_.knobs().set_knob_to(action.text, action.amount, action.byte != 0);
        case Kind::EqDragMoved: return sound_.knobs().eq_drag_moved();
        case Kind::EqDragEnded: return sound_.knobs().end_eq_drag();
        case Kind::SetTouch:
            if (action.touch) midi_.set_touch(*action.touch);
            return;
    }
}

}  // namespace tarnvik::live
