#pragma once
// The live state: one playing instrument with its slots, its player, its
// settings file, its status line and its boxes. The window thread owns it and
// drives it once per frame through `tick`; every other thread reaches it only
// over channels that the tick polls.
//
// It is made of plain records, one per side of the instrument:
//   core    status line, box, settings file, quit, data home, statistics
//   ports   the OSC service
// and of sides, classes with their own state, actions, tick stages and queries:
//   output_    the output mode, delay and restart of the player, volume, meters (output_side.hpp)
//   midi_      the MIDI input, thru, the touch curves, the on-screen keys (midi_side.hpp)
//   sound_     slots A to D, their builds, knob edits and the comparison (sound_slots.hpp)
//   file_      the loaded MIDI file, its transport and render (file_side.hpp)
//   midi_out_  the MIDI out port and switch (midi_out.hpp)
//   takes_     the keyboard's take, Record and the Files choices (take_desk.hpp)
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
#include "tarnvik/live/answers.hpp"
#include "tarnvik/live/args.hpp"
#include "tarnvik/live/boxes.hpp"
#include "tarnvik/live/clock.hpp"
#include "tarnvik/live/context.hpp"
#include "tarnvik/live/core.hpp"
#include "tarnvik/live/file_side.hpp"
#include "tarnvik/live/midi_side.hpp"
#include "tarnvik/live/midi_out.hpp"
#include "tarnvik/live/output_side.hpp"
#include "tarnvik/live/preset_ids.hpp"
#include "tarnvik/live/ports.hpp"
#include "tarnvik/live/sound_slots.hpp"
#include "tarnvik/live/take_desk.hpp"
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
    const std::string& status() const { return core.status.line(); }
    // What the window draws and paces by, as it is now (view.cpp).
    LiveView view() const;

    // Opens the question whether to leave without saving, in place of any box.
    void ask_quit();
    // Leaving is confirmed: the window closes after this frame.
    bool quit_asked() const { return core.quit; }
    // The window drew one more frame (the statistics count the drawings).
    void frame_drawn() { ++core.frames; }

    // Empties the status line, which stays empty until a side speaks again.
    void clear_status() { core.status.clear(); }
    // The statistics the tick keeps: the history lines, the log, the dropout mark.
    const Diagnostics& stats() const { return core.stats; }
    Diagnostics& stats() { return core.stats; }
    // The settings file (none: a run without settings), the data home (empty:
    // none) and the folder takes and renders go to.
    const std::optional<std::filesystem::path>& settings_path() const { return core.settings_path; }
    const std::filesystem::path& home() const { return core.home; }
    const std::filesystem::path& recordings() const { return core.recordings; }

    Instant now() const { return seams_.clock->now(); }

    // The sound slots (sound_slots.hpp): slots, layers, builds, knob edits, the comparison.
    SoundSlots& sound() { return sound_; }
    const SoundSlots& sound() const { return sound_; }

    // The OSC service. `listen_osc` (re)starts it on the configured port, unless
    // that is 0 or a host plays us, and says on the status line when the port
    // cannot be had (the tick then tries again once a second). `try_osc` is
    // one attempt. `osc_now` reports the service, starting it first if it is
    // off (on the edition's port when none was given). `route_osc` sends OSC
    // notes to the MIDI out port, or back to the engine.
    void listen_osc();
    std::expected<void, std::string> try_osc();
    void osc_now();
    void route_osc(bool on);

    // [section] actions (actions.cpp)

    // Carries out one command of the window (or of the plug-in's editor).
    void run_action(const Action& action);
    // The plain-text summary of the running instrument for a fault report (details.cpp).
    std::string details() const;

    // [section] boxes (boxes.cpp)

    // Opens the box an action asks for in place of the open one; `index` is a
    // Space list's selector.
    void open_dialog(OpenBox box, std::size_t index = 0);
    // Cancel or Esc in the open box.
    void close_dialog();
    // The help table's rows that apply: without the actions a host refuses
    // when `host`, and the organ switch only where an organ can play.
    std::vector<Shortcut> help_rows(bool host) const;
    // The system's file box is open; the tick takes its answer.
    bool file_box_open() const;

    // [section] presets (app_presets.cpp)

    // The preset list's rows, the order Previous and Next walk, and the step in it.
    std::vector<dialog::Row> preset_items() const;
    std::vector<PresetEntry> preset_order() const;
    std::optional<std::string> preset_step(const std::vector<PresetEntry>& order, bool forward) const;
    // A letter typed in an open list box selects the next row it begins.
    void preset_by_letter(char32_t typed);
    // Opens the preset list with the edited slot's preset selected.
    void open_preset_list();
    // A preset by list id, read but not opened: its layers and display name.
    std::expected<ReadPreset, std::string> preset_by_id(std::string_view id) const;
    // Opens a preset: a single sound into the edited slot, a layered one into the slots.
    void open_preset(std::string id);
    // Previous (false) or Next (true); asks first when there are unsaved changes.
    void step_preset(bool forward);
    // At start: the kept preset, and its engines built before the window opens (30 s at most).
    void open_kept_preset(std::string_view kept);
    // Acts on the open box (OK, Enter, or a chosen row).
    void confirm_dialog();

    // [section] saving and deleting (save_preset.cpp)

    // The sound as a preset document, and the slots (0..3) it holds: one sound
    // from the edited slot, or a layer per slot that is on when two or more are.
    std::pair<nlohmann::json, std::vector<std::size_t>> preset_json() const;
    // OK in the name box: saves under the typed name, or reopens the box with
    // the reason or the overwrite question.
    void save_preset(dialog::SavePreset box);
    // Asks whether to delete the user's file of the edited sound's preset.
    void delete_preset();
    // Moves the preset file into the "deleted" folder under a name not yet taken there.
    void delete_preset_file(const std::string& path, const std::string& name);

    // [section] the companion's requests (answers.cpp)

    // A preset for the whole program or one channel's layers, or the preset list;
    // the room; the layers' channels. Each answers the asker.
    void preset_answer(const osc::PresetAsk& ask);
    void presets_answer(const osc::PresetAsk& ask);
    void space_answer(const osc::SpaceAsk& ask);
    void channels_answer(const osc::ChannelsAsk& ask);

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

private:
    Core core;  // the sides reach it through `context`
    // The player and how it runs (`Context::output`): only the output side replaces the player.
    Output output_record_;

public:
    Presets presets;
    Ports ports;
    Answers answers;

private:
    Boxes boxes;
    explicit App(Seams seams);
    // The actions done by the dispatcher itself.
    void toggle_fine();
    void switch_slot_action(std::size_t slot);
    void copy_details();
    // The edits inside the open box: SelectRow, TypeName and Credits.
    void select_row(std::size_t row);
    void type_name(std::string text);
    void toggle_credits();

    // Keeps the id in the settings file and as the preset last opened.
    void opened_as(const std::string& id, const std::string& name);
    // Opens the preset, or first asks whether to lose the unsaved changes.
    void ask_or_open(std::string id);
    // OK on a list's row `key`, the list already taken out of the box.
    void confirm_row(const dialog::List& list, const std::string& key);
    // The "browse" row: the system's file box, unless one is open already.
    void open_file_box();
    // Says on standard error and the status line that the preset could not be read.
    void unreadable_preset(std::string_view id, const std::string& error);

    // The slots a preset request is for: the edited one (channel 0), or those on that hear the channel.
    std::vector<std::size_t> preset_targets(std::uint8_t channel) const;

    // The tick's stages, in the order they run.
    void find_previous_and_next();
    void look_for_midi_ports();
    void retry_osc();
    void take_file_box_result();
    void answer_video_request();
    void follow_video_job();
    void answer_render_request();
    void answer_channels_request();
    void answer_space_request();
    void answer_preset_request();

    Seams seams_;
    SoundSlots sound_{Context{core, output_record_, seams_}};

    // What a restart of the player asks of the live state itself.
    RestartSteps restart_steps();

public:
    // What every side shares (context.hpp); the sides are built with it.
    Context context{core, output_record_, seams_};

private:
    // After the player's record and the context: the MIDI input's connection,
    // a render, a replay, the take writers and the file's threads end before
    // the player goes.
    MidiSide midi_{context, midi_out_, ports, sound_};
    OutputSide output_;
    MidiOutSide midi_out_;
    TakeDesk takes_{context, sound_, midi_};
    FileSide file_;
};

}  // namespace tarnvik::live
