// MIDI out: choosing the port, switching it on and off, opening it again, and
// the once-a-second look for a port that went away or came back. Everything
// here runs on the window thread; the file's follower thread reads only the
// transport and the shared switch.
#include "tarnvik/live/midi_out.hpp"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "tarnvik/base/text.hpp"
#include "tarnvik/live/file_side.hpp"
#include "tarnvik/live/midi_side.hpp"
#include "tarnvik/live/osc_side.hpp"
#include "tarnvik/live/settings.hpp"
#include "tarnvik/midiout/port.hpp"
#include "tarnvik/midiout/sink.hpp"
#include "tarnvik/midiout/transport_source.hpp"
#include "tarnvik/platform/midi_ports.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::live {
namespace {

// The product's name, as the status sentences of this file give it.
std::string_view edition() { return product::get().name; }

// Builds the status sentence for MIDI out switched on. For example, `how` "the file plays on" and
// port "Synth" give "MIDI out: the file plays on Synth. {edition} is silent meanwhile; …".
std::string silent_meanwhile(std::string_view how, std::string_view port) {
    return fmt::format("MIDI out: {} {}. {} is silent meanwhile; a slot, or MIDI out again, brings it back.", how, port,
                       edition());
}

}  // namespace

MidiOutSide::MidiOutSide(Context context, MidiOutState& state, FileSide& file, OscSide& osc, MidiSide& midi)
    : ctx_(context), state_(state), file_(file), osc_(osc), midi_(midi) {}

// Only standard error gets the port's own error; the status line always gives the same reason
// whatever failed.
std::string cannot_send(std::string_view name, std::string_view error) {
    std::fputs(fmt::format("MIDI out {}: {}\n", base::printable(name), base::printable(error)).c_str(), stderr);
    return fmt::format("MIDI out can't open “{}”: it may be in use by another program.", name);
}

void MidiOutSide::set_port(std::string name) { state_.port = std::move(name); }

// An empty name counts as not connected without listing the ports. Otherwise the port list is read
// afresh on every call, so each due look in look_for_midi_out sees a port leave or come back.
bool MidiOutSide::midi_out_connected() const {
    if (state_.port.empty()) return false;
    return platform::midi::choose_port(midiout::ports(), state_.port, false).has_value();
}

// Each row's key is the port's full listed name, so choose_midi_out_row stores exactly a name that
// was listed. With no ports at all, only the sentence is set and no list opens.
void MidiOutSide::choose_midi_out() {
    const std::vector<std::string> names = midiout::ports();
    if (names.empty()) {
        ctx_.report.set(
            "No MIDI port to send to on this PC. Connect an instrument or install a virtual MIDI port, then "
            "try again.");
        return;
    }
    dialog::List list;
    list.kind = ListKind::MidiOutputs;
    list.title = fmt::format("MIDI out\nChoose the port that plays the notes while {} is silent.", edition());
    for (const std::string& name : names) list.rows.push_back({name, name});
    // The port of that very name, else the first that holds it; an empty name selects the first row.
    list.selected = platform::midi::choose_port(names, state_.port, true).value_or(0);
    ctx_.box.open<dialog::List>(std::move(list));
}

// The port is stored and saved before anything opens, so a port that then fails to open is still
// the one remembered. When off, it switches on only if a file is loaded or OSC listens; otherwise
// it only says where notes will go.
void MidiOutSide::choose_midi_out_row(const std::string& key) {
    state_.port = key;
    if (ctx_.core.settings_path) keep_setting(*ctx_.core.settings_path, "midi_out", key);
    if (!state_.on) {
        if (file_.loaded() || osc_.listening()) {
            set_midi_out(true);
        } else {
            ctx_.report.set(
                fmt::format("MIDI out will send to “{}”. Open a MIDI file, then MIDI out sends its notes there.", key));
        }
        return;
    }
    // Already on: the new port replaces the old one. If it fails to open, MIDI out goes off rather
    // than staying on with nothing to send to.
    auto reopened = reopen_midi_out();
    if (!reopened) {
        set_midi_out(false);
        ctx_.report.set(cannot_send(key, reopened.error()));
        return;
    }
    // Cleared so that the next due look_for_midi_out does not report the port missing or reopen it
    // again.
    lost_ = false;
    ctx_.report.set(fmt::format("MIDI out: sending to {}.", *reopened));
}

void MidiOutSide::midi_out_action() {
    if (state_.on) {
        set_midi_out(false);
        return;
    }
    // With nothing to send, switching on explains what MIDI out needs.
    if ((!file_.loaded() && !osc_.listening()) || midi_out_connected()) {
        set_midi_out(true);
        return;
    }
    choose_midi_out();
    // The hint is added only when a port was remembered and the list really opened. With no ports
    // at all, choose_midi_out's own sentence stands.
    if (!state_.port.empty() && ctx_.box.is_open()) {
        ctx_.report.set(fmt::format("The MIDI port “{}” isn't connected. Choose another.", state_.port));
    }
}

// Asking for the current state returns at once and says nothing, so callers may ask for either
// state freely.
void MidiOutSide::set_midi_out(bool on) {
    if (on == state_.on) return;
    const FilePlay* file = file_.loaded();
    // Without a file, off goes through switch_midi_out_off and on needs the OSC service.
    if (file == nullptr) {
        if (!on) {
            switch_midi_out_off();  // routing off, when the OSC service runs
            ctx_.report.set("MIDI out is off.");
            return;
        }
        if (!osc_.listening()) {
            ctx_.report.set(
                fmt::format("MIDI out sends a file's notes, or what comes in by OSC, to the MIDI port. Open a "
                            "MIDI file first, or let {} listen for OSC.",
                            edition()));
            return;
        }
        route_osc_on_port();
        return;
    }
    // A new port opens only when the file's follower is not already on a port of the remembered
    // name. The old follower is dropped first, so it stops before the new connection is made.
    if (on && !(file->midi_out && file->midi_out->port == state_.port)) {
        file_.drop_follower();
        auto opened = midiout::connect(state_.port);
        if (!opened) {
            ctx_.report.set(cannot_send(state_.port, opened.error()));
            return;
        }
        if (!file->song) return;  // nothing to send: the port closes again, without a word
        follow_file_on(std::move(opened->first), std::move(opened->second));
    }
    // Switching off also reaches here: the follower keeps its port, but the shared flag stops its
    // thread from sending. The flag is stored with release order, matching follower_on's acquire.
    state_.on = on;
    shared_on_->store(on, std::memory_order_release);
    file_.send_to_port(on);
    if (!on) {
        ctx_.report.set("MIDI out is off.");
    } else {
        ctx_.report.set(
            silent_meanwhile(file->playing() ? "the file plays on" : "Play plays the file on", file->midi_out->port));
    }
    // The engine stays silent while MIDI out is on. Switching off gives back only the output's own
    // mute setting.
    ctx_.output.player->stats->muted.store(on || ctx_.output.muted, std::memory_order_relaxed);
    osc_.route_osc(on);  // OSC notes go to the port as well, or back to the engine
}

// Order matters here: OSC is routed to the port, then the engine's held notes are stopped, then on
// is published. Notes sounding in the engine do not hang while the port takes over.
void MidiOutSide::route_osc_on_port() {
    auto opened = midiout::connect(state_.port);
    if (!opened) {
        ctx_.report.set(cannot_send(state_.port, opened.error()));
        return;
    }
    osc_.route(std::move(opened->first));
    ctx_.output.player->panic();  // what the engine holds stops: the port plays from here
    state_.on = true;
    shared_on_->store(true, std::memory_order_release);
    ctx_.output.player->stats->muted.store(true, std::memory_order_relaxed);
    ctx_.report.set(silent_meanwhile("what comes in by OSC plays on", opened->second));
}

// On success it returns the name the port reports, which the status lines show in place of the
// remembered one. The name is passed by copy to follow_file_on because it is still returned at the
// end.
std::expected<std::string, std::string> MidiOutSide::reopen_midi_out() {
    auto opened = midiout::connect(state_.port);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (const FilePlay* file = file_.loaded()) {
        if (!file->song) return std::unexpected("the file has no notes to send");
        follow_file_on(std::move(opened->first), opened->second);
        osc_.route_osc(true);
    } else if (osc_.listening()) {
        osc_.route(std::move(opened->first));
    }
    // With neither a file nor the OSC service, the port has closed again.
    midi_.set_thru(true);  // thru opens the port again by its name
    return std::move(opened->second);
}

// The sink owns the port and shapes what it sends with the player's touch curve. The follower gets
// the shared switch with it.
void MidiOutSide::follow_file_on(std::unique_ptr<midiout::Port> port, std::string name) {
    auto sink = std::make_unique<midiout::Shaped>(std::move(port), ctx_.output.player->touch);
    file_.follow(std::move(sink), std::move(name), shared_on_);
}

// It never looks at state_.on, so close_file can call it whether MIDI out was on or not.
void MidiOutSide::switch_midi_out_off() {
    osc_.route(nullptr);  // OSC notes go back to the engine, when the service runs
    state_.on = false;
    shared_on_->store(false, std::memory_order_release);
    ctx_.output.player->stats->muted.store(ctx_.output.muted, std::memory_order_relaxed);
}

void MidiOutSide::open_file(const std::filesystem::path& path, bool play) {
    close_file();
    file_.load_file(path, play);
}

// The file stops before the switch goes off, so its follower is gone before the engine is unmuted.
void MidiOutSide::close_file() {
    file_.stop_file();
    switch_midi_out_off();
}

// A stopped file is loaded again from its path rather than resumed. The path, start point and
// switch are copied first, because open_file closes the loaded file and turns MIDI out off.
void MidiOutSide::play_stop() {
    const FilePlay* loaded = file_.loaded();
    if (loaded == nullptr) return;
    if (!loaded->playing()) {
        const std::filesystem::path path = loaded->path;
        const std::optional<double> origin = loaded->origin;
        const bool was_on = state_.on;
        open_file(path, true);
        // If loading fails, MIDI out stays off even if it was on.
        if (!file_.loaded()) return;
        file_.set_origin(origin);
        if (was_on) set_midi_out(true);
        return;
    }
    // A playing file: MIDI out goes off before the file stops.
    set_midi_out(false);
    file_.stop_playing();
}

void MidiOutSide::play_from_start() {
    const FilePlay* loaded = file_.loaded();
    if (loaded == nullptr) return;
    if (!loaded->playing()) {
        play_stop();
        return;
    }
    file_.back_to_start();
}

// While off, lost_ is cleared on every tick. While on, the port is looked at only on due ticks,
// and a sentence is set only when the state changes.
void MidiOutSide::look_for_midi_out(bool due) {
    if (!state_.on) {
        lost_ = false;
        return;
    }
    if (!due) return;
    const bool connected = midi_out_connected();
    if (!lost_ && !connected) {
        lost_ = true;
        ctx_.report.set(
            fmt::format("The MIDI out port “{}” is disconnected. {} sends to it again as soon as it's back.",
                        state_.port, edition()));
    } else if (lost_ && connected) {
        auto reopened = reopen_midi_out();
        // A failed reopen leaves lost_ set, so the next due tick that finds the port listed tries
        // again.
        if (!reopened) {
            ctx_.report.set(cannot_send(state_.port, reopened.error()));
            return;
        }
        lost_ = false;
        ctx_.report.set(fmt::format("MIDI out: sending to {} again.", *reopened));
    }
}

// [section] the view

void MidiOutSide::add_view(LiveView& view) const {
    // The remembered port is shown even while it is missing or MIDI out is off.
    view.ports.midi_out = state_.port;
    view.ports.midi_out_on = state_.on;
}

}  // namespace tarnvik::live
