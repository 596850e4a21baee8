// MIDI out: choosing the port, switching it on and off, opening it again, and
// the once-a-second look for a port that went away or came back. Everything
// here runs on the window thread; the file's follower thread reads only the
// transport and `MidiOut::shared_on`.
#include "tarnvik/live/midi_out.hpp"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "tarnvik/base/text.hpp"
#include "tarnvik/live/app.hpp"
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

std::string_view edition() { return product::get().name; }

std::string silent_meanwhile(std::string_view how, std::string_view port) {
    return fmt::format("MIDI out: {} {}. {} is silent meanwhile; a slot, or MIDI out again, brings it back.", how, port,
                       edition());
}

}  // namespace

std::string cannot_send(std::string_view name, std::string_view error) {
    std::fputs(fmt::format("MIDI out {}: {}\n", base::printable(name), base::printable(error)).c_str(), stderr);
    return fmt::format("MIDI out can't open “{}”: it may be in use by another program.", name);
}

bool App::midi_out_connected() const {
    if (ports.midi_out.empty()) return false;
    return platform::midi::choose_port(midiout::ports(), ports.midi_out, false).has_value();
}

void App::choose_midi_out() {
    const std::vector<std::string> names = midiout::ports();
    if (names.empty()) {
        core.status.set(
            "No MIDI port to send to on this PC. Connect an instrument or install a virtual MIDI port, then "
            "try again.");
        return;
    }
    dialog::List list;
    list.kind = ListKind::MidiOutputs;
    list.title = fmt::format("MIDI out\nChoose the port that plays the notes while {} is silent.", edition());
    for (const std::string& name : names) list.rows.push_back({name, name});
    // The port of that very name, else the first that holds it; an empty name selects the first row.
    list.selected = platform::midi::choose_port(names, ports.midi_out, true).value_or(0);
    core.dialog = Dialog{std::move(list)};
}

void App::choose_midi_out_row(const std::string& key) {
    ports.midi_out = key;
    if (core.settings_path) keep_setting(*core.settings_path, "midi_out", key);
    if (!ports.midi_out_on) {
        if (file || osc_.listening()) {
            set_midi_out(true);
        } else {
            core.status.set(
                fmt::format("MIDI out will send to “{}”. Open a MIDI file, then MIDI out sends its notes there.", key));
        }
        return;
    }
    auto reopened = reopen_midi_out();
    if (!reopened) {
        set_midi_out(false);
        core.status.set(cannot_send(key, reopened.error()));
        return;
    }
    midi_out.lost = false;
    core.status.set(fmt::format("MIDI out: sending to {}.", *reopened));
}

void App::midi_out_action() {
    if (ports.midi_out_on) {
        set_midi_out(false);
        return;
    }
    // With nothing to send, switching on explains what MIDI out needs.
    if ((!file && !osc_.listening()) || midi_out_connected()) {
        set_midi_out(true);
        return;
    }
    choose_midi_out();
    if (!ports.midi_out.empty() && core.dialog) {
        core.status.set(fmt::format("The MIDI port “{}” isn't connected. Choose another.", ports.midi_out));
    }
}

void App::set_midi_out(bool on) {
    if (on == ports.midi_out_on) return;
    if (!file) {
        if (!on) {
            switch_midi_out_off();  // routing off, when the OSC service runs
            core.status.set("MIDI out is off.");
            return;
        }
        if (!osc_.listening()) {
            core.status.set(
                fmt::format("MIDI out sends a file's notes, or what comes in by OSC, to the MIDI port. Open a "
                            "MIDI file first, or let {} listen for OSC.",
                            edition()));
            return;
        }
        route_osc_on_port();
        return;
    }
    if (on && !(file->midi_out && file->midi_out->port == ports.midi_out)) {
        file->midi_out.reset();
        auto opened = midiout::connect(ports.midi_out);
        if (!opened) {
            core.status.set(cannot_send(ports.midi_out, opened.error()));
            return;
        }
        if (!file->song) return;  // nothing to send: the port closes again, without a word
        follow_file_on(std::move(opened->first), std::move(opened->second));
    }
    ports.midi_out_on = on;
    midi_out.shared_on->store(on, std::memory_order_release);
    file->transport.set_to_player(!on);
    // Port and engine take the file up from the same place: the start point, or where it is now.
    file->transport.seek(file->origin.value_or(file->transport.position()));
    if (!on) {
        core.status.set("MIDI out is off.");
    } else {
        core.status.set(
            silent_meanwhile(file->playing() ? "the file plays on" : "Play plays the file on", file->midi_out->port));
    }
    output.player->stats->muted.store(on || core.muted, std::memory_order_relaxed);
    osc_.route_osc(on);  // OSC notes go to the port as well, or back to the engine
}

void App::route_osc_on_port() {
    auto opened = midiout::connect(ports.midi_out);
    if (!opened) {
        core.status.set(cannot_send(ports.midi_out, opened.error()));
        return;
    }
    osc_.route(std::move(opened->first));
    output.player->panic();  // what the engine holds stops: the port plays from here
    ports.midi_out_on = true;
    midi_out.shared_on->store(true, std::memory_order_release);
    output.player->stats->muted.store(true, std::memory_order_relaxed);
    core.status.set(silent_meanwhile("what comes in by OSC plays on", opened->second));
}

std::expected<std::string, std::string> App::reopen_midi_out() {
    auto opened = midiout::connect(ports.midi_out);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (file) {
        if (!file->song) return std::unexpected("the file has no notes to send");
        follow_file_on(std::move(opened->first), opened->second);
        osc_.route_osc(true);
    } else if (osc_.listening()) {
        osc_.route(std::move(opened->first));
    }
    // With neither a file nor the OSC service, the port has closed again.
    set_thru(true);  // thru opens the port again by its name
    return std::move(opened->second);
}

void App::follow_file_on(std::unique_ptr<midiout::Port> port, std::string name) {
    auto sink = std::make_unique<midiout::Shaped>(std::move(port), output.player->touch);
    file->midi_out.reset();  // the old follower silences its port and ends first
    file->midi_out = FileFollower{
        midiout::Sender::start(std::move(sink), *file->song, midiout::following(file->transport.clone(), midi_out.shared_on)),
        std::move(name)};
}

void App::switch_midi_out_off() {
    osc_.route(nullptr);  // OSC notes go back to the engine, when the service runs
    ports.midi_out_on = false;
    midi_out.shared_on->store(false, std::memory_order_release);
    output.player->stats->muted.store(core.muted, std::memory_order_relaxed);
}

void App::look_for_midi_out(bool due) {
    if (!ports.midi_out_on) {
        midi_out.lost = false;
        return;
    }
    if (!due) return;
    const bool connected = midi_out_connected();
    if (!midi_out.lost && !connected) {
        midi_out.lost = true;
        core.status.set(
            fmt::format("The MIDI out port “{}” is disconnected. {} sends to it again as soon as it's back.",
                        ports.midi_out, edition()));
    } else if (midi_out.lost && connected) {
        auto reopened = reopen_midi_out();
        if (!reopened) {
            core.status.set(cannot_send(ports.midi_out, reopened.error()));
            return;
        }
        midi_out.lost = false;
        core.status.set(fmt::format("MIDI out: sending to {} again.", *reopened));
    }
}

}  // namespace tarnvik::live
