// The live state's MIDI input: the keyboard listened to by name, watching its
// port, thru to the MIDI out port, and the on-screen keys.
#include "tarnvik/live/midi_side.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "tarnvik/live/settings.hpp"
#include "tarnvik/live/sound/slot_bank.hpp"
#include "tarnvik/midiout/port.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/player/touch.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik/sentence.hpp"

namespace tarnvik::live {
namespace {

using tarnvik_core::midi::EventKind;

// check_midi_in moves `check_at` this far past the current time after each due look.
constexpr std::chrono::seconds PORT_CHECK_EVERY{1};

// The cast to unsigned char keeps std::isspace defined for bytes above 127 in a plain char.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

}  // namespace

// An out port that is empty after trimming never loops, so without a chosen MIDI out the
// keyboard's input always passes thru.
bool keyboard_loops(std::string_view out, std::string_view in) {
    out = trimmed(out);
    return !out.empty() && player::same_port(out, trimmed(in));
}

MidiSide::MidiSide(Context ctx, const MidiOutState& midi_out, const OscState& osc, const SlotBank& bank)
    : ctx_(ctx), midi_out_(midi_out), osc_(osc), bank_(bank) {}

// With no input connected, the empty name is compared.
bool MidiSide::keyboard_loops() const {
    return live::keyboard_loops(midi_out_.port, midi_.connected ? midi_.connected->name : std::string_view());
}

// The touch curve for the port is loaded before the input is recorded as connected. On failure,
// `wanted` is left as it was.
void MidiSide::connect_midi(std::string_view name, player::NameMatch match) {
    midi_.connected.reset();  // the old port closes before another is tried
    auto opened = player::connect_midi_thru(*ctx_.output.player, name, midi_.thru, match);
    if (!opened) {
        ctx_.report.set(std::move(opened.error()));
        return;
    }
    auto& [connection, port] = *opened;
    ctx_.report.set(fmt::format("Listening to {}.", port));
    load_touch(port);
    midi_.connected = ConnectedInput{std::move(connection), std::move(port)};
    midi_.wanted.reset();
    // pass_input is written under the thru mutex because the input's delivery thread reads it. A
    // port that is its own MIDI out does not pass input back to itself.
    const bool loops = keyboard_loops();
    std::lock_guard lock(midi_.thru->mutex);
    midi_.thru->pass_input = !loops;
}

// A port that is listed is opened by its whole name first. Only a port that is not listed gets the
// waiting sentence.
void MidiSide::reconnect_midi(const std::string& name, const std::vector<std::string>& present) {
    if (player::port_listed(present, name)) {
        connect_midi(name, player::NameMatch::WholeFirst);
        // A keyboard listed but not opened (busy, or gone meanwhile) is tried
        // again each second, as one that is missing.
        if (!midi_.connected) midi_.wanted = name;
        return;
    }
    midi_.wanted = name;
    ctx_.report.say(
        fmt::format("The MIDI port “{}” isn't connected. {} listens to it as soon as it's there, or choose another.",
                    name, product::get().name));
}

// With nothing connected, nothing wanted and MIDI out off, the clock is not even read. With MIDI
// out on, the timer still advances each second, so look_for_ports reports a due tick even with no
// input.
void MidiSide::check_midi_in() {
    if (!midi_.connected && !midi_.wanted && !midi_out_.on) return;
    const Instant at = ctx_.now();
    // For example, with check_at at 10.0 s, a tick at 10.3 s returns here, and a tick at 11.0 s
    // looks and moves check_at to 12.0 s.
    if (at < midi_.check_at) return;
    midi_.check_at = at + PORT_CHECK_EVERY;
    if (!midi_.connected && !midi_.wanted) return;

    const std::vector<std::string> present = player::midi_ports();
    if (midi_.connected) {
        // Every result other than Gone keeps the connection.
        if (player::look_at_ports(present, midi_.connected->name, midi_.connected->connection) != player::PortLook::Gone)
            return;
        // The name is moved out before the reset and becomes the name waited for.
        std::string gone = std::move(midi_.connected->name);
        midi_.connected.reset();  // the keys it held are let go
        ctx_.report.set(fmt::format("The MIDI port “{}” is disconnected. {} listens to it again as soon as it's back.",
                                     gone, product::get().name));
        midi_.wanted = std::move(gone);
        return;
    }
    // A wanted name is looked at with an empty connection, and only Back tries to connect. The
    // "again" sentence follows only when the port really opened.
    if (midi_.wanted && player::look_at_ports(present, *midi_.wanted, {}) == player::PortLook::Back) {
        const std::string back = *midi_.wanted;
        connect_midi(back, player::NameMatch::WholeFirst);
        if (midi_.connected) ctx_.report.set(fmt::format("Listening to {} again.", back));
    }
}

// thru_on is recorded before anything opens. Since follow_midi_out compares it with MIDI out's
// switch, a port that fails to open is not tried again on every tick. Everything below runs under
// the thru mutex, so the delivery thread never sees a half-switched port.
void MidiSide::set_thru(bool on) {
    midi_.thru_on = on;
    const bool loops = keyboard_loops();
    std::lock_guard lock(midi_.thru->mutex);
    if (std::unique_ptr<midiout::Port> old = std::exchange(midi_.thru->port, nullptr)) {
        // Notes still sounding on the outside instrument end here, unless the
        // OSC service runs, whose own notes may still be playing there.
        if (!osc_.listening) {
            // On each of the 16 channels, a control change sends sustain (controller 64) to 0 and
            // then All Notes Off (controller 123).
            for (std::uint8_t c = 0; c < 16; ++c) {
                old->send_raw(std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(0xB0 | c), 0x40, 0x00});
                old->send_raw(std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(0xB0 | c), 0x7B, 0x00});
            }
        }
    }
    if (!on) return;
    // Thru opens its own connection to MIDI out's remembered port, apart from the file follower's
    // connection.
    auto opened = midiout::connect(midi_out_.port);
    if (!opened) {
        ctx_.report.say(
            fmt::format("Your keyboard can't play there too: {}.", without_full_stops(opened.error())));
        return;
    }
    midi_.thru->port = std::move(opened->first);
    // When looping, only the keyboard's own input is held back; the on-screen keys and pedal still
    // send through thru_send.
    midi_.thru->pass_input = !loops;
    if (loops) {
        ctx_.report.say(
            "The screen's keyboard plays there too; what comes in on MIDI in isn't sent back out to the same port, "
            "where it would go round and round.");
    }
}

bool MidiSide::thru_open() const {
    std::lock_guard lock(midi_.thru->mutex);
    return midi_.thru->port != nullptr;
}

void MidiSide::follow_midi_out() {
    if (midi_out_.on != midi_.thru_on) set_thru(midi_out_.on);
}

// Returns true exactly when check_midi_in moved check_at, that is, when this tick's look was due.
bool MidiSide::look_for_ports() {
    const Instant looked_at = midi_.check_at;
    check_midi_in();
    return midi_.check_at != looked_at;
}

// The name is moved out before the reset. `wanted` is left untouched.
std::optional<std::string> MidiSide::let_go_of_input() {
    std::optional<std::string> name;
    if (midi_.connected) name = std::move(midi_.connected->name);
    midi_.connected.reset();
    return name;
}

// Sends under the thru mutex, so the port cannot be swapped or closed during the send.
bool MidiSide::thru_send(player::ThruPort& thru, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(thru.mutex);
    if (!thru.port) return false;
    thru.port->send_raw(bytes);
    return true;
}

// Row 0 is "no input", with an empty key. The connected port's row is selected by taking the row
// count just before that row is pushed; with none connected, `selected` keeps its default.
dialog::List MidiSide::midi_input_list() const {
    dialog::List list;
    list.title = "MIDI input";
    list.kind = ListKind::MidiInputs;
    list.rows.push_back({"", "(no MIDI input)"});
    for (std::string& name : player::midi_ports()) {
        if (midi_.connected && name == midi_.connected->name) list.selected = list.rows.size();
        list.rows.push_back({name, name});
    }
    return list;
}

// The choice is saved even if the port then fails to open. Clearing `wanted` means a chosen input
// replaces one that was waited for.
void MidiSide::choose_midi_input(const std::string& key) {
    if (core_.settings_path) keep_setting(*core_.settings_path, "midi_in", key);
    midi_.wanted.reset();
    if (!key.empty()) {
        // The row names a port whole; a longer name listed before it is not meant.
        connect_midi(key, player::NameMatch::WholeFirst);
        return;
    }
    midi_.connected.reset();
    load_touch("");
    ctx_.report.set("MIDI input closed.");
}

// Only a press goes through the touch curve. Velocity is clamped to at least 1 first, so a press
// is never read as a note-off.
void MidiSide::hold_key_at(bool press, std::uint8_t key, std::uint8_t velocity) {
    player::Player& player = *ctx_.output.player;
    key = std::min<std::uint8_t>(key, 127);
    velocity = std::clamp<std::uint8_t>(velocity, 1, 127);
    if (press) velocity = player.touch->note_on(touch::Road::ScreenKeys, velocity);

    // Both the old key's note-off and the new note-on fall on this one frame, the player's clock
    // ahead by its lead.
    const std::uint64_t frame = player.clock->ahead(player.lead);
    const bool held = screen_keys_.down;
    const std::uint8_t old = screen_keys_.key;
    // The take hears the keys whichever way they go next.
    if (held) player.take->played(frame, EventKind::NoteOff{old});
    if (press) player.take->played(frame, EventKind::NoteOn{key, velocity});

    // `down` is cleared first and set again only on a press, so a release leaves `key` as the last
    // key held.
    screen_keys_.down = false;
    // The thru path leaves `released` as it is; only the engine path draws keys letting go.
    if (thru_open()) {
        // The on-screen keys play the thru port on channel 1, even where the
        // keyboard's own messages are held back.
        if (held) thru_send(*midi_.thru, std::array<std::uint8_t, 3>{0x80, old, 0x00});
        if (press) {
            thru_send(*midi_.thru, std::array<std::uint8_t, 3>{0x90, key, velocity});
            screen_keys_.down = true;
            screen_keys_.key = key;
        }
        return;
    }
    const std::uint8_t channel = bank_.keyboard_channel();
    // Keys whose note-off has been heard are no longer waited for.
    const std::uint64_t now = player.clock->now();
    // For example, a key released at frame 1000 with the clock now at 1200 is dropped.
    std::erase_if(screen_keys_.released, [&](const auto& released) { return released.second <= now; });
    if (held) {
        player.events.send(player::TimedEvent{frame, channel, EventKind::NoteOff{old}});
        // Kept with its note-off frame, so the drawing holds the key down until the engine hears
        // it let go.
        screen_keys_.released.emplace_back(old, frame);
    }
    if (press) {
        // A key pressed again is no longer drawn as letting go.
        std::erase_if(screen_keys_.released, [&](const auto& released) { return released.first == key; });
        player.events.send(player::TimedEvent{frame, channel, EventKind::NoteOn{key, velocity}});
        screen_keys_.down = true;
        screen_keys_.key = key;
    }
}

void MidiSide::hold_pedal_at(std::uint8_t depth) {
    player::Player& player = *ctx_.output.player;
    depth = std::min<std::uint8_t>(depth, 127);
    screen_pedal_ = depth;
    const std::uint64_t frame = player.clock->ahead(player.lead);
    player.take->played(frame, EventKind::Sustain{depth});
    // If the port closes between thru_open and the send, the pedal goes to the engine instead.
    if (thru_open() && thru_send(*midi_.thru, std::array<std::uint8_t, 3>{0xB0, 64, depth})) return;
    // The keys' channel, so that keys and pedal always meet on one channel.
    player.events.send(player::TimedEvent{frame, bank_.keyboard_channel(), EventKind::Sustain{depth}});
}

// [section] the view

void MidiSide::add_view(LiveView& view) const {
    // The same input name fills both the top bar and the ports panel.
    view.top.midi_in = input_name();
    view.ports.midi_in = view.top.midi_in;
    view.ports.midi_in_wanted = wanted();
    view.panels.touch = touch();
    view.panels.touch_input = touch_input();
    view.keys = keys_view();
}

KeysView MidiSide::keys_view() const {
    const player::Player& playing = *ctx_.output.player;
    KeysView keys;
    // letting_go uses this same frame, so keys whose note-off frame is still ahead are drawn held.
    keys.frame = playing.clock->now();
    keys.rate_hz = playing.clock->rate;
    if (!player::KEYS_OFF.load(std::memory_order_relaxed)) {
        const player::KeysHeard heard = playing.keys->at(keys.frame);
        keys.down = heard.down;
        // The first pedal heard is shown as the sustain.
        keys.sustain = heard.pedals[0];
        for (std::size_t s = 0; s < keys.lit.size(); ++s) {
            keys.lit[s] = heard.lit[s].lit;
            keys.lit_at[s] = heard.lit[s].at;
        }
    }
    const ScreenKeys& screen = screen_keys_;
    if (screen.down) keys.mouse_key = screen.key;
    keys.letting_go = screen.letting_go(keys.frame);
    keys.screen_pedal = screen_pedal_;
    return keys;
}

}  // namespace tarnvik::live
