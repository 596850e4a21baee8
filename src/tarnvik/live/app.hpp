#pragma once
// The live state: one playing instrument with its slots, its player, its
// settings file, its status line and its boxes. The window thread owns it and
// drives it once per frame through `tick`; every other thread reaches it only
// over channels that the tick polls.
//
// It is made of plain records, one per side of the instrument:
//   core    status line, box, settings file, volume, quit, data home, statistics
//   output  the player, its mode, delay and rate
//   ports   the MIDI input kept from an earlier run
//   midi    the MIDI input listened to, thru, the touch curve, the on-screen keys
// and of sides, classes with their own state, actions, tick stages and queries:
//   sound_     slots A to D, their builds, knob edits and the comparison (sound_slots.hpp)
//   file_      the loaded MIDI file, its transport and render (file_side.hpp)
//   midi_out_  the MIDI out port and switch (midi_out.hpp)
//   takes_     the keyboard's take, Record and the Files choices (take_desk.hpp)
//   presets_   the preset list, opening, stepping, saving and deleting (preset_shelf.hpp)
//   osc_       the OSC service and the companion's requests (osc_side.hpp)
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
#include "tarnvik/live/midi_in.hpp"
#include "tarnvik/live/midi_out.hpp"
#include "tarnvik/live/osc_side.hpp"
#include "tarnvik/live/output.hpp"
#include "tarnvik/live/ports.hpp"
#include "tarnvik/live/preset_ids.hpp"
#include "tarnvik/live/preset_shelf.hpp"
#include "tarnvik/live/sound_slots.hpp"
#include "tarnvik/live/take_desk.hpp"
#include "tarnvik/live/view.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/video/hand.hpp"

namespace tarnvik::live {

// The rate a player of `mode` runs at: the stand-in's, or the output's own.
std::expected<double, std::string> output_rate_for(const player::Devices& devices, player::OutputMode mode,
                                                   std::uint32_t host_rate);
// What the status line says when the device's period made the player's lead longer than asked.
std::string longer_lead_sentence(const player::Player& playing);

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

    // MIDI input. Listens to the first input whose name contains `name`
    // (ignoring case) and says so on the status line; a failure leaves no
    // input connected. `WholeFirst` (a name remembered whole) takes a port of
    // exactly that name before the first containing it.
    void connect_midi(std::string_view name, player::NameMatch match = player::NameMatch::Part);
    // Connects the remembered input when `ports` lists exactly that name;
    // one that is not listed, or does not open, is waited for (and said so
    // when missing).
    void reconnect_midi(const std::string& name, const std::vector<std::string>& ports);
    // Once a second: notices a connected input that vanished and listens
    // again to a wanted one that is back.
    void check_midi_in();
    // Switches thru: what the MIDI input and the on-screen keys play goes to
    // the MIDI out port instead of the engine.
    void set_thru(bool on);
    // Sends one message to the thru port; false when none is open.
    static bool thru_send(player::ThruPort& thru, std::span<const std::uint8_t> bytes);
    // The MIDI input list, and choosing its row `key` (empty: no input).
    dialog::List midi_input_list() const;
    void choose_midi_input(const std::string& key);

    // On-screen keys, one at a time: a press (velocity 1..127 after
    // clamping) lets go of the key held before at the same frame.
    void hold_key_at(bool press, std::uint8_t key, std::uint8_t velocity);

    // Touch curves, one per MIDI input name. Makes the curve kept for `input`
    // current (the default when none is kept or it does not read whole).
    void load_touch(const std::string& input);
    // Makes `curve` current and keeps it for the current input when it changed.
    void set_touch(const touch::Touch& curve);
    // The Velocity curve list, and choosing the shape named `key`.
    dialog::List velocity_curve_list() const;
    void choose_velocity_curve(std::string_view key);

    // [section] actions (actions.cpp)

    // Carries out one command of the window (or of the plug-in's editor).
    void run_action(const Action& action);
    // The plain-text summary of the running instrument for a fault report (details.cpp).
    std::string details() const;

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

    // [section] output, delay and dynamics (app_output.cpp)

    // Replaces the player with one for `mode` rendering `delay_s` ahead (raised
    // to the mode's floor), falling back to the current mode and then to the
    // system's mixer; everything the old player had moves over.
    Restarted restart(double delay_s, player::OutputMode mode, std::uint32_t host_rate);
    // The Sound output list's choice, and DelayShorter/DelayLonger.
    void set_output(bool exclusive);
    void set_delay(double seconds);
    dialog::List output_list() const;
    void choose_output(std::string_view key);
    // DynamicsDown/DynamicsUp: one dB narrower or wider, the sound's own range in between.
    void step_dynamics(bool up);
    // The dynamic range as the window and the status line say it.
    std::string dynamics_said() const;

    // Whether the MIDI out port is the connected keyboard's own port.
    bool keyboard_loops() const;

    // [section] the sides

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

public:
    Output output;
    Ports ports;
    MidiIn midi;  // after the player: its connection closes first
    ScreenKeys screen_keys;

private:
    Boxes boxes;
    explicit App(Seams seams);
    std::expected<std::unique_ptr<player::Player>, std::string> start_player(double delay_s, player::OutputMode mode,
                                                                            std::uint32_t host_rate);
    // The actions done by the dispatcher itself.
    void step_volume(bool up);
    void toggle_mute();
    void toggle_fine();
    void switch_slot_action(std::size_t slot);
    void copy_details();
    // The edits inside the open box: SelectRow, TypeName and Credits.
    void select_row(std::size_t row);
    void type_name(std::string text);
    void toggle_credits();

    // OK on a list's row `key`, the list already taken out of the box.
    void confirm_row(const dialog::List& list, const std::string& key);
    // The "browse" row: the system's file box, unless one is open already.
    void open_file_box();

    // The tick's stages, in the order they run.
    void follow_midi_out_with_thru();
    void look_for_midi_ports();
    void take_file_box_result();
    void follow_video_job();
    void update_meters();

    // One history line and log row when the render thread has published a period.
    void diag_tick();

    Seams seams_;
    SoundSlots sound_{Context{core, output, seams_}};

public:
    // What every side shares (context.hpp); the sides are built with it.
    Context context{core, output, seams_};

private:
    // After `output` and the context: a render, a replay, the take writers
    // and the file's threads end before the player goes.
    MidiOutSide midi_out_;
    TakeDesk takes_{context, sound_, midi};
    FileSide file_;

    PresetShelf presets_{context, sound_};
    OscSide osc_{context, midi_out_, presets_, sound_, midi};  // last: its service goes first
};

}  // namespace tarnvik::live
