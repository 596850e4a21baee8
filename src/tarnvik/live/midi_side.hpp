#pragma once
// The MIDI input side of the live state: the keyboard listened to by name
// (midi_in.hpp's states), thru to the MIDI out port, the touch curve of each
// input, and the on-screen keys.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnvik/live/context.hpp"
#include "tarnvik/live/dialog.hpp"
#include "tarnvik/live/midi_in.hpp"
#include "tarnvik/live/published.hpp"
#include "tarnvik/live/view.hpp"
#include "tarnvik/player/midi_in.hpp"
#include "tarnvik/player/thru.hpp"
#include "tarnvik/player/touch.hpp"

namespace tarnvik::live {

class SlotBank;

// Whether the MIDI out port `out` is the keyboard's own port `in` (either
// trimmed of spaces), where thru would send the keyboard back to itself.
bool keyboard_loops(std::string_view out, std::string_view in);

class MidiSide {
public:
    // Thru follows MIDI out as `midi_out` publishes it, and leaves sounding the notes of the OSC service `osc` publishes.
    MidiSide(Context ctx, const MidiOutState& midi_out, const OscState& osc, const SlotBank& bank);

    // Listens to the first input whose name contains `name` (ignoring case)
    // and says so on the status line; a failure leaves no input connected.
    // `WholeFirst` (a name remembered whole) takes a port of exactly that name
    // before the first containing it.
    void connect_midi(std::string_view name, player::NameMatch match = player::NameMatch::Part);
    // Connects the remembered input when `ports` lists exactly that name;
    // one that is not listed, or does not open, is waited for (and said so
    // when missing).
    void reconnect_midi(const std::string& name, const std::vector<std::string>& ports);
    // Once a second: notices a connected input that vanished and listens
    // again to a wanted one that is back.
    void check_midi_in();
    // Closes the connected input (nothing may send to a player about to go)
    // and gives its name, to connect again afterwards.
    std::optional<std::string> let_go_of_input();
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
    // The screen's sustain pedal set to `depth` (0..127 after clamping):
    // stamped, recorded and sent as the on-screen keys are, on their channel.
    void hold_pedal_at(std::uint8_t depth);

    // Touch curves, one per MIDI input name (touch_curves.cpp). Makes the
    // curve kept for `input` current (the default when none is kept or it
    // does not read whole).
    void load_touch(const std::string& input);
    // Makes `curve` current and keeps it for the current input when it changed.
    void set_touch(const touch::Touch& curve);
    // The Velocity curve list, and choosing the shape named `key`.
    dialog::List velocity_curve_list() const;
    void choose_velocity_curve(std::string_view key);

    // Tick stages: thru is on exactly while MIDI out is on; the ports are
    // looked at once a second (true when this tick's look-up was due).
    void follow_midi_out();
    bool look_for_ports();

    // Whether the MIDI out port is the connected keyboard's own port.
    bool keyboard_loops() const;
    bool connected() const { return midi_.connected.has_value(); }
    // The connected input's full name; empty when none is connected.
    std::string input_name() const { return midi_.connected ? midi_.connected->name : std::string(); }
    const std::optional<std::string>& wanted() const { return midi_.wanted; }
    bool thru_on() const { return midi_.thru_on; }
    // A thru port is open (thru is on and its port opened).
    bool thru_open() const;
    // The thru port, shared with every input connection and the take replay.
    const std::shared_ptr<player::ThruPort>& thru() const { return midi_.thru; }
    const touch::Touch& touch() const { return midi_.touch; }
    // The input whose curve `touch` is; empty: none connected.
    const std::string& touch_input() const { return midi_.touch_input; }
    const ScreenKeys& screen_keys() const { return screen_keys_; }
    // The sustain depth last sent from the screen's pedal.
    std::uint8_t screen_pedal() const { return screen_pedal_; }
    // Its part of the window's view: the input (top bar and ports), the touch
    // curve, and the keys as heard and as the mouse holds them.
    void add_view(LiveView& view) const;

private:
    // The keys heard now, as the window shows them: the player's key ring read at its clock's frame (a short
    // hold of its reader lock), nothing while the test switch hides them; and the screen's key and pedal.
    KeysView keys_view() const;

    Context ctx_;
    Core& core_ = ctx_.core;
    const MidiOutState& midi_out_;  // the port thru opens, and its switch
    const OscState& osc_;  // whose notes may still sound on the thru port
    const SlotBank& bank_;
    MidiIn midi_;
    ScreenKeys screen_keys_;
    std::uint8_t screen_pedal_ = 0;
};

}  // namespace tarnvik::live
