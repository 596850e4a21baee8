#pragma once
// The output side of the live state: the output mode and render-ahead delay
// with the restart of the player that changes either, the dynamic range, the
// volume and mute switches, and the meters the window draws. It is the only
// code that replaces the player (`Context::output`); the other sides read the
// player there.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tarnvik/live/context.hpp"
#include "tarnvik/live/dialog.hpp"
#include "tarnvik/live/meters.hpp"
#include "tarnvik/live/output.hpp"
#include "tarnvik/live/view.hpp"
#include "tarnvik/player/player.hpp"

namespace tarnvik::live {

class MidiOutSide;
class MidiSide;
class OscSide;
class SlotBank;
class TakeDesk;

// The rate a player of `mode` runs at: the stand-in's, or the output's own.
std::expected<double, std::string> output_rate_for(const player::Devices& devices, player::OutputMode mode,
                                                   std::uint32_t host_rate);
// What the status line says when the device's period made the player's lead longer than asked.
std::string longer_lead_sentence(const player::Player& playing);

class OutputSide {
public:
    OutputSide(Context ctx, MidiSide& midi, const MidiOutSide& midi_out, TakeDesk& takes, OscSide& osc,
               SlotBank& bank);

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
    // VolumeDown/VolumeUp (one dB, within ±18 dB, said) and Mute.
    void step_volume(bool up);
    void toggle_mute();
    // Sets the volume without a word, as a kept state is applied.
    void set_volume(double volume_db);
    // The host's name and rate for the output line, as the plug-in gives it.
    void set_host_label(std::string label);

    // The running player: the plug-in's host render (Host mode) is reached here.
    player::Player& player() { return *output_.player; }
    const player::Player& player() const { return *output_.player; }
    player::OutputMode mode() const { return output_.mode; }
    double delay_s() const { return output_.delay_s; }
    double volume_db() const { return volume_db_; }
    bool muted() const { return output_.muted; }
    const Meters& meters() const { return meters_; }
    // Its part of the window's view: the output (mode, device, delay, volume,
    // mute, dynamics), the meters, the player's statistics and the touch
    // table's last note; a render's progress is the file side's to tell.
    void add_view(LiveView& view) const;
    const std::optional<std::string>& host_label() const { return host_label_; }

    // Tick stage: the meters fall and hold with the player's peaks, and the
    // statistics take a period the render thread published (one history line
    // and log row).
    void update_meters();

private:
    std::expected<std::unique_ptr<player::Player>, std::string> start_player(double delay_s, player::OutputMode mode,
                                                                            std::uint32_t host_rate);
    void diag_tick();

    Context ctx_;
    Core& core_ = ctx_.core;
    Output& output_ = ctx_.output;
    MidiSide& midi_;
    const MidiOutSide& midi_out_;
    TakeDesk& takes_;
    OscSide& osc_;
    SlotBank& bank_;
    double volume_db_ = 0.0;
    Meters meters_;                           // levels, held peaks and limiter, as drawn
    std::optional<std::string> host_label_;  // the host's name and rate, as the plug-in gave it
};

}  // namespace tarnvik::live
