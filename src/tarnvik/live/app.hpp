#pragma once
// The live state: one playing instrument with its slots, its player, its
// settings file, its status line and its boxes. The window thread owns it and
// drives it once per frame through `tick`; every other thread reaches it only
// over channels that the tick polls.
//
// It owns the status line (`status_`, which the sides reach through their
// `Reporter`) and the box side (`box_`, the one open box), and is made of one
// plain record:
//   core    settings file, quit, data home, statistics
// and of sides, classes with their own state, actions, tick stages and queries,
// here from the ground up: a side holds references only to the sides below it
// and learns what an upper side does from what that side publishes
// (published.hpp) or the tick hands it (`tools/check_floors` checks the order):
//   sound_     slots A to D, their builds, knob edits and the comparison (sound/sound_slots.hpp)
//   presets_   the preset list, opening, stepping, saving and deleting (preset_shelf.hpp)
//   midi_      the MIDI input, thru, the touch curves, the on-screen keys (midi_side.hpp)
//   takes_     the keyboard's take, Record and the Files choices (take_desk.hpp)
//   file_      the loaded MIDI file, its transport and render (file_side.hpp)
//   video_     song videos: requests, the make-video box, the running job (video_side.hpp)
//   osc_       the OSC service and the companion's requests (osc_side.hpp)
//   midi_out_  the MIDI out port and switch, and the file it follows (midi_out.hpp)
//   output_    the output mode, delay and restart of the player, volume, meters (output_side.hpp)
#include <chrono>
#include <functional>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarnvik/live/actions.hpp"
#include "tarnvik/live/args.hpp"
#include "tarnvik/live/boxes.hpp"
#include "tarnvik/live/clock.hpp"
#include "tarnvik/live/context.hpp"
#include "tarnvik/live/core.hpp"
#include "tarnvik/live/file_side.hpp"
#include "tarnvik/live/midi_side.hpp"
#include "tarnvik/live/midi_out.hpp"
#include "tarnvik/live/osc_side.hpp"
#include "tarnvik/live/output.hpp"
#include "tarnvik/live/output_side.hpp"
#include "tarnvik/live/preset_ids.hpp"
#include "tarnvik/live/preset_shelf.hpp"
#include "tarnvik/live/published.hpp"
#include "tarnvik/live/sound/sound_slots.hpp"
#include "tarnvik/live/take_desk.hpp"
#include "tarnvik/live/video_side.hpp"
#include "tarnvik/live/view.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/video/hand.hpp"

namespace tarnvik::live {

class App {
public:
    // Builds the live state from the window program's options (or the plug-in's,
    // with the host's rate): the starting sound, the settings, the output rate,
    // the mixer with its first engine, the player, what earlier runs chose, and
    // the status line that tells what happened. Returns only once the sound
    // runs, or with the sentence for the user.
    static std::expected<std::unique_ptr<App>, std::string> open(LiveArgs args, Seams seams = {});

    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    // The housekeeping of one frame, run on the owning thread at any rate:
    // every timed stage compares with its own stored instant.
    void tick();

    // Adds a sentence to the status line, after one blank when it holds one.
    void say(std::string_view message);
    // The status line as it reads now.
    const std::string& status() const { return status_.line(); }
    // What the window draws and paces by, as it is now (view.cpp).
    LiveView view() const;

    // Opens the question whether to leave without saving, in place of any box;
    // Cancel on it goes back to a running comparison's box (`close_dialog`).
    void ask_quit();
    // Leaving is confirmed: the window closes after this frame.
    bool quit_asked() const { return core.quit; }
    // The window closes after this frame without asking about unsaved changes.
    void quit_now() { core.quit = true; }
    // The window drew one more frame (the statistics count the drawings).
    void frame_drawn() { ++core.frames; }

    // Empties the status line, which stays empty until a side speaks again.
    void clear_status() { status_.clear(); }
    // The statistics the tick keeps: the history lines, the log, the dropout mark.
    const Diagnostics& stats() const { return core.stats; }
    Diagnostics& stats() { return core.stats; }
    // The settings file (none: a run without settings), the data home (empty:
    // none) and the folder takes and renders go to.
    const std::optional<std::filesystem::path>& settings_path() const { return core.settings_path; }
    const std::filesystem::path& home() const { return core.home; }
    const std::filesystem::path& recordings() const { return core.recordings; }

    Instant now() const { return seams_.clock->now(); }

    // The sound slots (sound/sound_slots.hpp): slots, layers, builds, knob edits, the comparison.
    SoundSlots& sound() { return sound_; }
    const SoundSlots& sound() const { return sound_; }


    // [section] actions (actions.cpp)

    // Carries out one command of the window (or of the plug-in's editor).
    void run_action(const Action& action);
    // The plain-text summary of the running instrument for a fault report (details.cpp).
    std::string details() const;

    // [section] the plug-in's state text (state_text.cpp)

    // Applies a state text: its layers into the slots under the name "the
    // project's", then its volume, dynamic range (only a changed one rebuilds),
    // touch curve and sliders view, none of them kept in the settings file; no
    // undo back to the slots before it; waits for the engines (`settle_sound`)
    // and leaves the status line empty. A text the check refuses changes
    // nothing and gives its sentence.
    std::expected<void, std::string> load_piano_text(std::string_view text);
    // While engines build or an edit waits: tick, then 2 ms on the clock; 30 s at most.
    void settle_sound();

    // [section] boxes (boxes.cpp)

    // Opens the box an action asks for in place of the open one; `index` is a
    // Space list's selector.
    void open_dialog(OpenBox box, std::size_t index = 0);
    // Acts on the open box (OK, Enter, or a chosen row).
    void confirm_dialog();
    // Cancel or Esc in the open box.
    void close_dialog();
    // The help table's rows that apply: without the actions a host refuses
    // when `host`, and the organ switch only where an organ can play.
    std::vector<Shortcut> help_rows(bool host) const;
    // The system's file box is open; the tick takes its answer.
    bool file_box_open() const;

    // [section] the preset shelf and the OSC side (preset_shelf.hpp, osc_side.hpp)

    PresetShelf& presets() { return presets_; }
    const PresetShelf& presets() const { return presets_; }
    OscSide& osc() { return osc_; }
    const OscSide& osc() const { return osc_; }

    // [section] the sides

    // The output mode, delay and restart, volume, dynamic range, meters (output_side.hpp).
    OutputSide& output() { return output_; }
    const OutputSide& output() const { return output_; }
    // The MIDI input, thru, the touch curves and the on-screen keys (midi_side.hpp).
    MidiSide& midi() { return midi_; }
    const MidiSide& midi() const { return midi_; }

    // The loaded file, its transport and its render (file_side.hpp).
    FileSide& file() { return file_; }
    const FileSide& file() const { return file_; }
    // MIDI out: the port, the switch (midi_out.hpp).
    MidiOutSide& midi_out() { return midi_out_; }
    const MidiOutSide& midi_out() const { return midi_out_; }
    // The keyboard's take, Record and the Files choices (take_desk.hpp).
    TakeDesk& takes() { return takes_; }
    const TakeDesk& takes() const { return takes_; }
    // Song videos: requests, the make-video box's answers, the running job (video_side.hpp).
    VideoSide& video() { return video_; }
    const VideoSide& video() const { return video_; }

private:
    Core core;  // the sides reach it through `context`
    Status status_;  // the status line; the sides report to it through `context`
    BoxSide box_;    // the one open box; the sides ask it through `context`
    // The player and how it runs (`Context::output`): only the output side replaces the player.
    Output output_record_;
    Boxes boxes;
    explicit App(Seams seams);
    // The actions done by the dispatcher itself.
    void toggle_fine();
    void switch_slot_action(std::size_t slot);
    void copy_details();
    // The edits inside the open box: SelectRow, TypeName (the cursor after the
    // name unless given, then held to its end), NameAt and Credits.
    void select_row(std::size_t row);
    void type_name(std::string text, std::optional<std::size_t> cursor = std::nullopt);
    void toggle_credits();
    // The open saved-file panel's path (the audio-saved box's, or the saved
    // video's in the make-video box) was copied now; `failure` says why it was not.
    void path_copied(std::optional<std::string> failure);

    // OK on a list's row `key`, the list already taken out of the box.
    void confirm_row(const dialog::List& list, const std::string& key);
    // The "browse" row: the system's file box, unless one is open already.
    void open_file_box();

    // The tick's stages, in the order they run.
    void look_for_midi_ports();
    void take_file_box_result();

    Seams seams_;
    // What every side shares (context.hpp); the sides are built with it.
    Context context{core, output_record_, seams_, Reporter(status_), box_};
    // What MIDI out and the OSC side publish for the sides below them (published.hpp).
    MidiOutState midi_out_state_;
    OscState osc_state_;
    SoundSlots sound_{context};

    // After the player's record and the context: the MIDI input's connection,
    // a render, a replay, the take writers and the file's threads end before
    // the player goes. (Declared in the order they go, not in the sides' order.)
    MidiSide midi_{context, midi_out_state_, osc_state_, sound_};
    OutputSide output_;
    MidiOutSide midi_out_;
    TakeDesk takes_{context, sound_, midi_};
    FileSide file_;
    // A video still being made is cancelled and waited for (2 s at most) before the file side goes.
    VideoSide video_{context, sound_, midi_, file_};

    PresetShelf presets_{context, sound_};
    OscSide osc_{context, midi_out_state_, osc_state_, presets_, sound_, midi_};  // last: its service goes first
};

}  // namespace tarnvik::live
