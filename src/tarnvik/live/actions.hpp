#pragma once
// One user command of the instrument window: every button, menu row and key
// becomes an `Action`, which the window hands to `App::run_action` on its own
// thread. The plug-in's editor sends the same actions; there the live state
// runs in the Host output mode, which refuses the actions that belong to the
// window program alone.
//
// Each command is a record holding exactly its own fields, so a sender cannot
// fill in a field its command does not read, and a knob travels as its row of
// the parameter table, so an action cannot name a knob that does not exist.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "tarnvik/player/touch.hpp"
#include "tarnvik/video/video_box.hpp"
#include "tarnvik_core/params.hpp"

namespace tarnvik::live {

namespace act {

using tarnvik_core::params::Row;

// Records compare field by field, so the window's rules can be checked against
// the action they should give; those without fields are all alike.
template <class Record>
    requires std::is_empty_v<Record>
constexpr bool operator==(const Record&, const Record&) {
    return true;
}

struct ChoosePreset {};
struct SavePreset {};
struct ChooseMidiIn {};
struct OscNow {};
struct ChooseOutput {};
struct OpenMidi {};
struct PlayStop {};
struct AllNotesOff {};
struct TakeRecord {};
struct TakePlay {};
struct TakeLoop {};
struct DelayShorter {};
struct DelayLonger {};
struct ResetSlider {};
struct ResetAll {};
struct Quit {};
struct Help {};
struct Undo {};
struct Mute {};
struct ChooseReverbType {};
struct ChooseVelocityCurve {};
struct SetSliders {
    std::uint8_t view;  // 1 hidden, 2 mix and touch, 3 all
    bool operator==(const SetSliders&) const = default;
};
struct CycleSliders {};
struct SetEngine {
    std::uint8_t engine;  // 0 the synthesizer, 1 the tonewheel organ, 2 the pipe organ
    bool operator==(const SetEngine&) const = default;
};
struct SwitchOrgan {};
struct ChooseSpace {
    std::size_t list;  // the selector list (only 0, Space)
    bool operator==(const ChooseSpace&) const = default;
};
struct Fine {};
struct DeletePreset {};
struct PreviousPreset {};
struct NextPreset {};
struct VolumeDown {};
struct VolumeUp {};
struct DynamicsDown {};
struct DynamicsUp {};
struct MidiOut {};
struct ChooseMidiOut {};
struct RenderFile {};
struct MakeVideo {};
struct ShowSavedVideo {};
struct Record {};
struct FlatEq {};
struct FlatCurve {};
struct FileOptions {};
struct ClearStart {};
struct PlayFromStart {};
struct Jump {
    std::int32_t seconds;  // -5 back, +5 on
    bool operator==(const Jump&) const = default;
};
struct SwitchSlot {
    std::size_t slot;  // 0..3 (A..D)
    bool operator==(const SwitchSlot&) const = default;
};
struct ToggleLayer {
    std::size_t slot;
    bool operator==(const ToggleLayer&) const = default;
};
struct SlotSettings {
    std::size_t slot;
    std::uint8_t row = 0;     // the row its keys act on
    std::uint8_t column = 0;  // the column its keys act on
    bool operator==(const SlotSettings&) const = default;
};
struct LayerEdit {
    std::uint8_t field;      // which `LayerEdit` setting (slots.hpp)
    std::uint8_t value = 0;  // its direction or channel
    bool operator==(const LayerEdit&) const = default;
};
struct Solo {
    std::size_t slot;
    bool operator==(const Solo&) const = default;
};
struct MuteSlot {
    std::size_t slot;
    bool operator==(const MuteSlot&) const = default;
};
struct UseRoom {
    std::size_t slot;
    bool operator==(const UseRoom&) const = default;
};
struct CopyToSlot {
    std::size_t slot;
    bool operator==(const CopyToSlot&) const = default;
};
struct ConfirmDialog {};
struct CloseDialog {};
struct About {};
struct CopyDetails {};
struct CompareWith {};
struct CompareHear {};

// Edits inside the open box; each acts only on the box it names.

struct SelectRow {
    std::size_t row;  // the row a list box highlights (past the last: none, and OK just closes)
    bool operator==(const SelectRow&) const = default;
};
struct TypeName {
    std::string name;  // the save box's whole name, the cursor after it
    bool operator==(const TypeName&) const = default;
};
// The About box shows its credits, or hides them again.
struct Credits {};
struct NameAt {
    std::string name;    // the save box's whole name
    std::size_t cursor;  // the cursor in it, in characters
    bool operator==(const NameAt&) const = default;
};
// The saved-file panel's path (audio saved, or video saved) went to the clipboard now.
struct PathCopied {
    std::optional<std::string> failed;  // why the copy failed; none: it went
    bool operator==(const PathCopied&) const = default;
};
struct Report {
    std::string text;  // what the window has to say (a link or a copy that failed), in place of the status line
    bool operator==(const Report&) const = default;
};
struct EditVideo {
    video::hand::BoxEdit edit;  // the make-video box's fields as the window edited them (only while edited)
    bool operator==(const EditVideo&) const = default;
};
struct VideoAnswer {
    std::uint8_t answer;  // the make-video box's answer (`video_answer`, video_side.hpp)
    bool operator==(const VideoAnswer&) const = default;
};

// The pointer's and the keys' edits of the live state.

struct DropoutsSeen {
    std::size_t dropouts;  // the dropouts shown now, from which the figure counts again
    bool operator==(const DropoutsSeen&) const = default;
};
// An on-screen key pressed; the key held before is let go.
struct ScreenKeyDown {
    std::uint8_t key;
    std::uint8_t velocity;
    bool operator==(const ScreenKeyDown&) const = default;
};
// The on-screen key held is let go.
struct ScreenKeyUp {};
struct ScreenPedal {
    std::uint8_t depth;  // the screen's sustain depth, 0..127
    bool operator==(const ScreenPedal&) const = default;
};
struct NudgeKnob {
    double steps;  // whole fine steps for the chosen knob
    bool operator==(const NudgeKnob&) const = default;
};
struct AdjustKnob {
    double share;  // a share of the chosen knob's slider travel
    bool operator==(const AdjustKnob&) const = default;
};
struct ChooseKnob {
    std::size_t visible;  // the visible knob the keyboard moves (past the end: the last one)
    bool operator==(const ChooseKnob&) const = default;
};
struct PresetByLetter {
    char32_t letter;  // the code point typed in the open preset list
    bool operator==(const PresetByLetter&) const = default;
};
struct CurveKey {};
struct CompareSet {
    Row row;
    double position;  // 0 yours, 1 the other's
    bool operator==(const CompareSet&) const = default;
};
struct CompareAll {
    double position;  // every row not locked goes there
    bool operator==(const CompareAll&) const = default;
};
// A row locked against All at once, or let go again.
struct CompareLock {
    Row row;
    bool operator==(const CompareLock&) const = default;
};
struct CompareOffPanels {
    bool other;  // the knobs on no panel take the other's values, or yours
    bool operator==(const CompareOffPanels&) const = default;
};
struct ComparePutBack {};
// The comparison ends, the sound as it stands.
struct EndCompare {};
struct SetStart {
    std::optional<double> start_s;  // the loaded file's start point; none: from the beginning
    bool operator==(const SetStart&) const = default;
};
struct SetKnob {
    Row row;
    double value;
    bool fine = false;  // quantised to fine steps
    bool operator==(const SetKnob&) const = default;
};
// The equaliser plot is dragged: its first move is one undo entry.
struct EqDragMoved {};
// The equaliser plot is let go.
struct EqDragEnded {};
struct SetTouch {
    touch::Touch touch;  // the keyboard's touch curve as the window edited it
    bool operator==(const SetTouch&) const = default;
};

}  // namespace act

// In this order.
using Action = std::variant<
    act::ChoosePreset, act::SavePreset, act::ChooseMidiIn, act::OscNow, act::ChooseOutput, act::OpenMidi,
    act::PlayStop, act::AllNotesOff, act::TakeRecord, act::TakePlay, act::TakeLoop, act::DelayShorter,
    act::DelayLonger, act::ResetSlider, act::ResetAll, act::Quit, act::Help, act::Undo, act::Mute,
    act::ChooseReverbType, act::ChooseVelocityCurve, act::SetSliders, act::CycleSliders, act::SetEngine,
    act::SwitchOrgan, act::ChooseSpace, act::Fine, act::DeletePreset, act::PreviousPreset, act::NextPreset,
    act::VolumeDown, act::VolumeUp, act::DynamicsDown, act::DynamicsUp, act::MidiOut, act::ChooseMidiOut,
    act::RenderFile, act::MakeVideo, act::ShowSavedVideo, act::Record, act::FlatEq, act::FlatCurve,
    act::FileOptions, act::ClearStart, act::PlayFromStart, act::Jump, act::SwitchSlot, act::ToggleLayer,
    act::SlotSettings, act::LayerEdit, act::Solo, act::MuteSlot, act::UseRoom, act::CopyToSlot,
    act::ConfirmDialog, act::CloseDialog, act::About, act::CopyDetails, act::CompareWith, act::CompareHear,
    act::SelectRow, act::TypeName, act::Credits, act::NameAt, act::PathCopied, act::Report, act::EditVideo,
    act::VideoAnswer, act::DropoutsSeen, act::ScreenKeyDown, act::ScreenKeyUp, act::ScreenPedal,
    act::NudgeKnob, act::AdjustKnob, act::ChooseKnob, act::PresetByLetter, act::CurveKey, act::CompareSet,
    act::CompareAll, act::CompareLock, act::CompareOffPanels, act::ComparePutBack, act::EndCompare,
    act::SetStart, act::SetKnob, act::EqDragMoved, act::EqDragEnded, act::SetTouch>;

// Whether the Host output mode refuses the action: those of the window
// program alone (its ports, output, files, videos and quitting).
template <class Record>
inline constexpr bool window_program_only =
    std::is_same_v<Record, act::ChooseMidiIn> || std::is_same_v<Record, act::OscNow> ||
    std::is_same_v<Record, act::ChooseOutput> || std::is_same_v<Record, act::OpenMidi> ||
    std::is_same_v<Record, act::PlayStop> || std::is_same_v<Record, act::DelayShorter> ||
    std::is_same_v<Record, act::DelayLonger> || std::is_same_v<Record, act::Quit> ||
    std::is_same_v<Record, act::MidiOut> || std::is_same_v<Record, act::ChooseMidiOut> ||
    std::is_same_v<Record, act::RenderFile> || std::is_same_v<Record, act::MakeVideo> ||
    std::is_same_v<Record, act::ShowSavedVideo> || std::is_same_v<Record, act::EditVideo> ||
    std::is_same_v<Record, act::VideoAnswer> || std::is_same_v<Record, act::Record> ||
    std::is_same_v<Record, act::FileOptions> || std::is_same_v<Record, act::ClearStart> ||
    std::is_same_v<Record, act::PlayFromStart> || std::is_same_v<Record, act::Jump> ||
    std::is_same_v<Record, act::SetStart>;

// The same, for an action in hand.
inline bool is_window_program_only(const Action& action) {
    return std::visit([](const auto& record) { return window_program_only<std::decay_t<decltype(record)>>; }, action);
}

}  // namespace tarnvik::live
