#pragma once
// MIDI out in the live state: the remembered port, the switch, and the watch
// for a port that goes away. While MIDI out is on, the instrument's own output
// is muted and the loaded file plays on the port through a follower of its
// transport (the file side holds it), and what comes in by OSC plays there too.
//
//   off ─ MIDI out (a file with notes, or the OSC service) ─► on ─ port gone ─► lost ─ port back ─► on
//   on ─ MIDI out, Stop, closing the file ─► off
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tarnvik/live/view.hpp"
#include "tarnvik/live/context.hpp"
#include "tarnvik/live/published.hpp"
#include "tarnvik/midiout/port.hpp"

namespace tarnvik::live {

class FileSide;
class MidiSide;
class OscSide;

// Writes "MIDI out {name}: {error}" on standard error (control characters
// written as escapes, so an outside name cannot steer the terminal) and gives
// the status line's "MIDI out can't open “{name}”: it may be in use by another program.".
std::string cannot_send(std::string_view name, std::string_view error);

class MidiOutSide {
public:
    // MIDI out plays `file`'s loaded file on its port; the OSC side's notes
    // follow MIDI out; `midi` switches thru, which follows MIDI out. The port
    // and the switch are published in `state` for the sides below.
    MidiOutSide(Context context, MidiOutState& state, FileSide& file, OscSide& osc, MidiSide& midi);

    // [section] actions

    // The MIDI out list (or the sentence that there is no port).
    void choose_midi_out();
    // The list's OK: remembers the port in the settings and switches on for a
    // file or the OSC service, or reopens it when on already.
    void choose_midi_out_row(const std::string& key);
    // The MIDI out button: off when on; on, or the list when the port is missing.
    void midi_out_action();
    // Switches MIDI out, saying so on the status line.
    void set_midi_out(bool on);
    // Opens the port again for the file or the OSC service, and thru; the port's full name.
    std::expected<std::string, std::string> reopen_midi_out();
    // Off without a word: the OSC service's notes back to the engine, the engine heard again.
    void switch_midi_out_off();
    // The port remembered (from the command line or the settings); opens nothing, keeps nothing.
    void set_port(std::string name);

    // [section] the file MIDI out follows

    // Opens a MIDI file in place of the loaded one (`FileSide::load_file`):
    // closing the old one switches MIDI out off without a word.
    void open_file(const std::filesystem::path& path, bool play);
    // Closes the loaded file; MIDI out goes off without a word.
    void close_file();
    // Play/Stop with a file loaded: a stopped file opens again and plays from
    // its start point, on the MIDI out port when MIDI out was on; a playing
    // one stops, MIDI out switched off first.
    void play_stop();
    // Play from the start point: a stopped file plays (`play_stop`), a playing one goes back.
    void play_from_start();

    // [section] the tick's stage

    // Tells a port that went away while on, and reopens it once it is back;
    // looks only when `due` (once a second).
    void look_for_midi_out(bool due);

    // [section] queries

    const std::string& port() const { return state_.port; }  // empty: none chosen
    bool on() const { return state_.on; }
    bool lost() const { return lost_; }
    // The port is listed now.
    bool midi_out_connected() const;
    // The file's follower sends while this is set.
    bool follower_on() const { return shared_on_->load(std::memory_order_acquire); }
    // Its part of the window's view: the chosen port and its switch.
    void add_view(LiveView& view) const;

private:
    // MIDI out on without a file, the OSC service running: its notes go to the port.
    void route_osc_on_port();
    void follow_file_on(std::unique_ptr<midiout::Port> port, std::string name);

    Context ctx_;
    MidiOutState& state_;  // the port and the switch, published for the sides below
    FileSide& file_;
    OscSide& osc_;
    MidiSide& midi_;  // thru
    bool lost_ = false; // the port was found missing while on
    // A copy of the switch for the file's follower thread: it sends only while this is set.
    std::shared_ptr<std::atomic<bool>> shared_on_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tarnvik::live
