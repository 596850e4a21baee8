// The live state's MIDI input: the keyboard listened to by name, watching its
// port, thru to the MIDI out port, and the on-screen keys.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/settings.hpp"
#include "tarnvik/midiout/port.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik/sentence.hpp"

namespace tarnvik::live {
namespace {

using tarnvik_core::midi::EventKind;

constexpr std::chrono::seconds PORT_CHECK_EVERY{1};

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

}  // namespace

// True only when an MIDI out port is set and `same_port` finds it to be the connected input. An
// empty out name never counts as a loop; with no input connected, `in` is empty and `same_port`
// decides.
bool App::keyboard_loops() const {
    const std::string_view out = trimmed(midi_out_.port());
    const std::string_view in = midi.connected ? trimmed(midi.connected->name) : std::string_view();
    return !out.empty() && player::same_port(out, in);
}

void App::connect_midi(std::string_view name, player::NameMatch match) {
    midi.connected.reset();  // the old port closes before another is tried
    // On failure the sentence replaces the status line and `midi.connected` stays empty, which
    // `reconnect_midi` and `check_midi_in` read as "not opened" and so keep the name wanted.
    auto opened = player::connect_midi_thru(*output.player, name, midi.thru, match);
    if (!opened) {
        core.status.set(std::move(opened.error()));
        return;
    }
    auto& [connection, port] = *opened;
    core.status.set(fmt::format("Listening to {}.", port));
    // The touch curves are loaded for the port that opened, which can be a longer name than the
    // one asked for, depending on `match`.
    load_touch(port);
    midi.connected = ConnectedInput{std::move(connection), std::move(port)};
    midi.wanted.reset();
    // Worked out before taking the lock, because `keyboard_loops` reads other state and the lock
    // guards only the thru record; with input and output on the same port the keyboard's messages
    // are not passed on.
    const bool loops = keyboard_loops();
    std::lock_guard lock(midi.thru->mutex);
    midi.thru->pass_input = !loops;
}

void App::reconnect_midi(const std::string& name, const std::vector<std::string>& present) {
    if (player::port_listed(present, name)) {
        connect_midi(name, player::NameMatch::WholeFirst);
        // A keyboard listed but not opened (busy, or gone meanwhile) is tried
        // again each second, as one that is missing.
        if (!midi.connected) midi.wanted = name;
        return;
    }
    // A missing port stays wanted, so the once-a-second check connects it when it appears; `say`
    // adds to the status line rather than replacing it.
    midi.wanted = name;
    say(fmt::format("The MIDI port “{}” isn't connected. {} listens to it as soon as it's there, or choose another.",
                    name, product::get().name));
}

// Runs at most once per second, and `check_at` moves forward before the port list is read. Nothing
// is checked when no port is connected or wanted.
void App::check_midi_in() {
    if (!midi.connected && !midi.wanted && !midi_out_.on()) return;
    const Instant at = now();
    if (at < midi.check_at) return;
    midi.check_at = at + PORT_CHECK_EVERY;
    if (!midi.connected && !midi.wanted) return;

    const std::vector<std::string> present = player::midi_ports();
    if (midi.connected) {
        // Any answer but Gone leaves the connection as it is.
        if (player::look_at_ports(present, midi.connected->name, midi.connected->connection) != player::PortLook::Gone)
            return;
        // The name is moved out before the reset and becomes the wanted one, so the next checks
        // look for it to come Back.
        std::string gone = std::move(midi.connected->name);
        midi.connected.reset();  // the keys it held are let go
        core.status.set(fmt::format("The MIDI port “{}” is disconnected. {} listens to it again as soon as it's back.",
                                    gone, product::get().name));
        midi.wanted = std::move(gone);
        return;
    }
    // If that connect fails, `connect_midi` leaves `wanted` set, so the port is tried again a
    // second later.
    if (midi.wanted && player::look_at_ports(present, *midi.wanted, {}) == player::PortLook::Back) {
        const std::string back = *midi.wanted;
        connect_midi(back, player::NameMatch::WholeFirst);
        if (midi.connected) core.status.set(fmt::format("Listening to {} again.", back));
    }
}

void App::set_thru(bool on) {
    midi.thru_on = on;
    const bool loops = keyboard_loops();
    std::lock_guard lock(midi.thru->mutex);
    // The old port is taken out under the lock, so `thru_send` cannot reach it once this returns.
    if (std::unique_ptr<midiout::Port> old = std::exchange(midi.thru->port, nullptr)) {
        // Notes still sounding on the outside instrument end here, unless the
        // OSC service runs, whose own notes may still be playing there.
        if (!osc_.listening()) {
            for (std::uint8_t c = 0; c < 16; ++c) {
                // On each of the 16 channels, a control change (0xB0 | channel) sends controller
                // 64 (sustain) at 0, then controller 123 (all notes off).
                old->send_raw(std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(0xB0 | c), 0x40, 0x00});
                old->send_raw(std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(0xB0 | c), 0x7B, 0x00});
            }
        }
    }
    // When thru is off the port stays null: `thru_send` returns false and `hold_key_at` plays the
    // player instead.
    if (!on) return;
    auto opened = midiout::connect(midi_out_.port());
    if (!opened) {
        say(fmt::format("Your keyboard can't play there too: {}.", without_full_stops(opened.error())));
        return;
    }
    midi.thru->port = std::move(opened->first);
    midi.thru->pass_input = !loops;
    if (loops) {
        say("The screen's keyboard plays there too; what comes in on MIDI in isn't sent back out to the same port, "
            "where it would go round and round.");
    }
}

// Takes `thru.mutex` itself, so a caller must not hold it; `hold_key_at` lets its own lock go
// before calling this. Returns false when no port is open.
bool App::thru_send(player::ThruPort& thru, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(thru.mutex);
    if (!thru.port) return false;
    thru.port->send_raw(bytes);
    return true;
}

dialog::List App::midi_input_list() const {
    dialog::List list;
    list.title = "MIDI input";
    list.kind = ListKind::MidiInputs;
    // Row 0 (key "") means no input, so a port's row index is one more than its place in the
    // listing. For example, with ports X and Y and Y connected, `selected` is 2.
    list.rows.push_back({"", "(no MIDI input)"});
    for (std::string& name : player::midi_ports()) {
        if (midi.connected && name == midi.connected->name) list.selected = list.rows.size();
        list.rows.push_back({name, name});
    }
    return list;
}

void App::choose_midi_input(const std::string& key) {
    // Kept even when empty, so "no input" is remembered too.
    if (core.settings_path) keep_setting(*core.settings_path, "midi_in", key);
    midi.wanted.reset();
    if (!key.empty()) {
        // The row names a port whole; a longer name listed before it is not meant.
        connect_midi(key, player::NameMatch::WholeFirst);
        return;
    }
    midi.connected.reset();
    load_touch("");
    core.status.set("MIDI input closed.");
}

void App::hold_key_at(bool press, std::uint8_t key, std::uint8_t velocity) {
    player::Player& player = *output.player;
    // The key is capped at 127 and the velocity held to 1–127 (0 becomes 1); the touch curve
    // shapes presses only.
    key = std::min<std::uint8_t>(key, 127);
    velocity = std::clamp<std::uint8_t>(velocity, 1, 127);
    if (press && player.touch->all()) velocity = std::clamp<std::uint8_t>(player.touch->shape(velocity), 1, 127);

    // One frame for both the release and the press, so they land together.
    const std::uint64_t frame = player.clock->now() + player.lead;
    const bool held = screen_keys.down;
    const std::uint8_t old = screen_keys.key;
    // The take hears the keys whichever way they go next.
    if (held) player.take->played(frame, EventKind::NoteOff{old});
    if (press) player.take->played(frame, EventKind::NoteOn{key, velocity});

    bool thru_open = false;
    {
        std::lock_guard lock(midi.thru->mutex);
        thru_open = midi.thru->port != nullptr;
    }
    // Cleared first and set again only where a press is really sent, so the one held key is
    // released before the next.
    screen_keys.down = false;
    if (thru_open) {
        // The on-screen keys play the thru port on channel 1, even where the
        // keyboard's own messages are held back.
        if (held) thru_send(*midi.thru, std::array<std::uint8_t, 3>{0x80, old, 0x00});
        if (press) {
            thru_send(*midi.thru, std::array<std::uint8_t, 3>{0x90, key, velocity});
            screen_keys.down = true;
            screen_keys.key = key;
        }
        // With thru open the player gets nothing from the screen keys; only the take hears them.
        return;
    }
    const std::uint8_t channel = sound_.keyboard_channel();
    if (held) {
        player.events.send(player::TimedEvent{frame, channel, EventKind::NoteOff{old}});
        // The released key is stored with its frame; pressing that key again drops its entry.
        screen_keys.released.emplace_back(old, frame);
    }
    if (press) {
        std::erase_if(screen_keys.released, [&](const auto& released) { return released.first == key; });
        player.events.send(player::TimedEvent{frame, channel, EventKind::NoteOn{key, velocity}});
        screen_keys.down = true;
        screen_keys.key = key;
    }
}

}  // namespace tarnvik::live
