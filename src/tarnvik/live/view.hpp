#pragma once
// What the window draws and paces its repaints by, as one plain snapshot.
// The live state writes it (`App::view`, after the frame's tick, each side
// adding its own part); the window and the plug-in's editor only read it, and
// change the live state only through actions.
// One structure written by one side and read by the other, so a window's file
// needs this header and the actions, never the live state's records.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarnvik/live/dialog.hpp"
#include "tarnvik/live/sound/compare_record.hpp"
#include "tarnvik/player/output_mode.hpp"
#include "tarnvik/player/touch.hpp"

namespace tarnvik::live {

// The open box as the window draws it: the box's own record, copied.
using BoxView = std::variant<std::monostate, dialog::List, dialog::SavePreset, dialog::SlotSettings, dialog::KeyCurve,
                             dialog::About, dialog::Compare, dialog::Confirm, dialog::Video, dialog::AudioSaved>;

// One of slots A to D.
struct SlotView {
    std::string name;           // the preset its sound came from
    bool on = false;
    bool muted = false;
    bool solo = false;
    bool heard = false;         // by the heard rule: on, and not muted or soloed out
    bool edited = false;        // the slot the knobs edit
    bool changed = false;       // its sound differs from its preset
    bool room = false;          // the layers play in its room
    float level_db = 0.0f;      // its level in the mix
    std::int8_t octave = 0;
    float delay_ms = 0.0f;
    std::uint16_t channels = 0;  // bit n: listens to MIDI channel n + 1
};

// A knob the window shows now, in panel-table order.
struct KnobView {
    std::string_view name;  // the code name, from the parameter table
    std::string label;      // its label on the panel
    double value = 0.0;
    double position = 0.0;  // 0..1 along its slider
    std::string text;       // the value as the slider shows it
    bool chosen = false;    // the knob the keyboard moves
    double loaded = 0.0;           // its value in the loaded preset
    double loaded_position = 0.0;  // where the preset had it, 0..1
};

struct MetersView {
    std::array<float, 2> level{};  // left, right; linear
    std::array<float, 2> hold{};   // held peaks, left and right
    float limiter_db = 0.0f;       // limiter gain reduction
};

// The loaded MIDI file; absent when none is loaded.
struct FileView {
    std::string name;                  // the file name as messages give it
    double position_s = 0.0;
    double length_s = 0.0;
    std::optional<double> origin_s;    // the start point; none: from the beginning
    bool playing = false;
    std::vector<float> activity;       // how much sounds along the file, equal parts, not normalised
};

// The keyboard's take, the recorded take and the file render.
struct TakeView {
    bool have_take = false;           // a keyboard take is there to play
    bool replaying = false;           // it plays now
    bool looping = false;             // it plays round and round
    std::string summary;              // "{n} note(s), {s} s" of the take; empty: none
    bool recording_keyboard = false;  // the keyboard's take is being taken
    std::uint8_t record_state = 0;    // Record: 0 off, 1 armed, 2 recording
    std::size_t writing = 0;          // take files being written
    bool rendering = false;           // the loaded file is being rendered
    std::string file_level;           // the level and ending of rendered and recorded files, by name
    std::string file_ending;
};

struct PortsView {
    std::string midi_in;               // the connected input's full name; empty: none
    std::optional<std::string> midi_in_wanted;  // waited for while it is missing
    std::string midi_out;              // the chosen MIDI out port; empty: none
    bool midi_out_on = false;
    std::uint16_t osc_port = 0;        // the port asked for; 0: none
    bool osc_listening = false;
};

// The keys as they are heard and as the mouse holds them, for the on-screen
// keyboard and the sustain pedal bar; read from the player's key ring once a
// view (nothing heard while the test switch hides the keys).
struct KeysView {
    std::array<std::uint64_t, 2> down{};  // key n in bit n % 64 of word n / 64
    std::uint8_t sustain = 0;             // the sustain depth heard, 0..127
    std::array<bool, 4> lit{};            // per layer slot: it has played a note
    std::array<std::uint64_t, 4> lit_at{};  // the frame of its latest note-on
    std::uint64_t frame = 0;              // the player clock's frame they were read at
    double rate_hz = 0.0;
    std::optional<std::uint8_t> mouse_key;  // the on-screen key held
    std::vector<std::uint8_t> letting_go;   // keys let go on the screen whose note-off is still ahead
    std::uint8_t screen_pedal = 0;          // the depth last sent from the pedal bar

    bool is_down(std::uint8_t key) const { return ((down[key / 64 % 2] >> (key % 64)) & 1u) != 0; }
};

// The player's figures for the status rows and the strip.
struct StatsView {
    double load_percent = 0.0;          // of one core
    std::uint64_t voices = 0;
    std::uint64_t dropouts = 0;         // since the player started
    std::uint64_t dropouts_seen = 0;    // dropouts when the user last set them back to 0
    std::uint64_t late_notes = 0;
    std::uint64_t ringing = 0;          // engines ringing out beside the current one
    double recorded_s = 0.0;            // the recorded take so far
    std::array<float, 16> band_levels{};  // dB per MIDI channel from the companion; 0: none
    bool building = false;              // an engine build runs
    std::optional<double> render_percent;  // the file's render, while it runs
};

// The top bar.
struct TopBar {
    std::string preset_name;
    bool has_previous = false;
    bool has_next = false;
    std::string midi_in;       // as in `PortsView`
    std::uint16_t osc_port = 0;  // 0 while OSC is not listening
    std::string file;          // the loaded file's name; empty: none
    std::string output;        // the device the sound goes to
    double delay_ms = 0.0;
};

// The video side: the running video and the last saved one.
struct VideoView {
    std::optional<std::uint32_t> making_percent;  // while a video is made, 0..100
    bool for_companion = false;                   // the running video was asked for by the companion or the command line
    bool box_aside = false;                       // the make-video box was closed while its video is made
    bool saved_shown = false;                     // the status line announces the last saved video
};

// What the window's repaint pacing reads: anything moving asks for frames.
struct Pacing {
    std::uint64_t voices = 0;     // voices sounding in every engine
    float meter_level = 0.0f;     // the louder meter
    std::uint8_t record_state = 0;
    bool file_playing = false;
    bool busy = false;            // builds, a render or a video running
    bool edit_waiting = false;    // an edit is due at the player
    std::uint64_t frames = 0;     // frames drawn
};

// What the panels of sliders show beside the knobs themselves.
struct PanelsView {
    std::uint8_t engine = 0;                     // `engine` rounded: 1 tonewheel, 2 pipe, else the synthesizer
    std::optional<std::string_view> reverb_type;  // the stored type the reverb knobs match; none: custom
    std::string space;                           // the Space choice the sound matches, or "custom"
    touch::Touch touch;                          // the keyboard's touch curve
    std::string touch_input;                     // the input it belongs to; empty: none connected
    std::uint32_t last_note = 0;                 // the touch table's last note (`TouchTable::last`)
    std::string preset_id;                       // the list id of the edited slot's preset; empty: not known
    bool organ_switch = false;                   // the organ switch is offered
};

// A running comparison as the compare box draws it.
struct CompareView {
    Compare compare;
    tarnvik_core::params::Params edited;  // the edited sound as it stands
};

struct LiveView {
    std::string status;
    BoxView box;
    std::string preset_name;  // the edited slot's, for the title
    bool unsaved = false;     // the sound differs from its preset
    player::OutputMode output_mode = player::OutputMode::Shared;
    std::string host_label;   // the host's name and rate, Host mode only
    std::string dynamics;     // the dynamic range as said
    double dynamics_db = 0.0;  // the dynamic range set; 0: the sound's own
    std::optional<double> own_range_db;  // the edited sound's own range, measured for it as it is
    double volume_db = 0.0;
    bool muted = false;
    bool fine = false;
    std::uint8_t sliders = 2;  // the sliders view, 1..3
    TopBar top;
    std::array<SlotView, 4> slots;
    std::vector<KnobView> knobs;
    PanelsView panels;
    MetersView meters;
    std::optional<FileView> file;
    TakeView take;
    PortsView ports;
    KeysView keys;
    StatsView stats;
    VideoView video;
    bool comparing = false;
    std::optional<CompareView> compare;  // while a comparison runs
    bool quit = false;        // leaving is confirmed: the window closes
    Pacing pacing;

    bool box_open() const { return !std::holds_alternative<std::monostate>(box); }
};

}  // namespace tarnvik::live
