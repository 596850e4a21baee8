#pragma once
// One user command of the instrument window: every button, menu row and key
// becomes an `Action`, which the window hands to `App::run_action` on its own
// thread. The plug-in's editor sends the same actions; there the live state
// runs in the Host output mode, which refuses the actions that belong to the
// window program alone.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tarnvik/player/touch.hpp"
#include "tarnvik/video/video_box.hpp"

namespace tarnvik::live {

struct Action {
    // In this order; the payload fields below say which kinds read them.
    enum class Kind : std::uint8_t {
        ChoosePreset,
        SavePreset,
        ChooseMidiIn,
        OscNow,
        ChooseOutput,
        OpenMidi,
        PlayStop,
        AllNotesOff,
        TakeRecord,
        TakePlay,
        TakeLoop,
        DelayShorter,
        DelayLonger,
        ResetSlider,
        ResetAll,
        Quit,
        Help,
        Undo,
        Mute,
        ChooseReverbType,
        ChooseVelocityCurve,
        SetSliders,    // byte: the view, 1 hidden, 2 mix and touch, 3 all
        CycleSliders,
        SetEngine,     // byte: 0 the synthesizer, 1 the tonewheel organ, 2 the pipe organ
        SwitchOrgan,
        ChooseSpace,   // index: the selector list (only 0, Space)
        Fine,
        DeletePreset,
        PreviousPreset,
        NextPreset,
        VolumeDown,
        VolumeUp,
        DynamicsDown,
        DynamicsUp,
        MidiOut,
        ChooseMidiOut,
        RenderFile,
        MakeVideo,
        ShowSavedVideo,
        Record,
        FlatEq,
        FlatCurve,
        FileOptions,
        ClearStart,
        PlayFromStart,
        Jump,          // seconds: -5 back, +5 on
        SwitchSlot,    // index: the slot 0..3 (A..D)
        ToggleLayer,   // index: the slot
        SlotSettings,  // index: the slot; byte, value: the row and column its keys act on
        LayerEdit,     // byte: which `LayerEdit` setting; value: its direction or channel
        Solo,          // index: the slot
        MuteSlot,      // index: the slot
        UseRoom,       // index: the slot
        CopyToSlot,    // index: the slot
        ConfirmDialog,
        CloseDialog,
        About,
        CopyDetails,
        CompareWith,
        CompareHear,
        // Edits inside the open box; each acts only on the box it names.
        SelectRow,     // index: the row a list box highlights (past the last: none, and OK just closes)
        TypeName,      // text: the save box's whole name, the cursor after it
        Credits,       // the About box shows its credits, or hides them again
        NameAt,        // text: the save box's whole name; index: the cursor in it, in characters
        PathCopied,    // the saved-file panel's path (audio saved, or video saved) went to the clipboard now; byte 1: it failed, text: why
        Report,        // text: what the window has to say (a link or a copy that failed), in place of the status line
        EditVideo,     // video_edit: the make-video box's fields as the window edited them (only while edited)
        VideoAnswer,   // byte: the make-video box's answer (`video_answer`, video_side.hpp)
        // The pointer's and the keys' edits of the live state.
        DropoutsSeen,  // index: the dropouts shown now, from which the figure counts again
        ScreenKeyDown, // byte: the on-screen key pressed; value: its velocity (the key held before is let go)
        ScreenKeyUp,   // the on-screen key held is let go
        ScreenPedal,   // byte: the screen's sustain depth, 0..127
        NudgeKnob,     // amount: whole fine steps for the chosen knob
        AdjustKnob,    // amount: a share of the chosen knob's slider travel
        ChooseKnob,    // index: the visible knob the keyboard moves (past the end: the last one)
        PresetByLetter,  // index: the code point typed in the open preset list
        CurveKey,
        CompareSet,    // text: a row's code name; amount: its position, 0 yours, 1 the other's
        CompareAll,    // amount: every row not locked to this position
        CompareLock,   // text: the row's code name, locked or let go again
        CompareOffPanels,  // byte: 1 the knobs on no panel take the other's values, 0 yours
        ComparePutBack,
        EndCompare,    // the comparison ends, the sound as it stands
        SetStart,      // amount: the loaded file's start point in seconds; byte 1: none, from the beginning
        SetKnob,       // text: a knob's code name; amount: its value; byte 1: quantised to fine steps
        EqDragMoved,   // the equaliser plot is dragged: its first move is one undo entry
        EqDragEnded,   // the equaliser plot is let go
        SetTouch,      // touch: the keyboard's touch curve as the window edited it
    };

    Kind kind;
    std::uint8_t byte = 0;
    std::uint8_t value = 0;
    std::size_t index = 0;
    std::int32_t seconds = 0;
    std::string text{};
    std::optional<video::hand::BoxEdit> video_edit{};
    double amount = 0.0;
    std::optional<touch::Touch> touch{};
    friend bool operator==(const Action&, const Action&) = default;
};

// Whether the Host output mode refuses the action: those of the window
// program alone (its ports, output, files, videos and quitting).
bool window_program_only(Action::Kind kind);

}  // namespace tarnvik::live
