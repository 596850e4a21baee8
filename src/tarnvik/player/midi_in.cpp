/*
 * Opens MIDI inputs by name through the platform backend and wires them into the player.
 * connect_midi_thru builds one MidiRoad that takes every message. The road's held keys are let go
 * once the connection is released. MidiConnection closes its input before running that release, so
 * no message arrives after it. The port-watch helpers compare names whole, ignoring ASCII case.
 */
#include "tarnvik/player/midi_in.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "tarnvik/platform/midi_ports.hpp"
#include "tarnvik/player/midi_road.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik_core/realtime.hpp"

namespace tarnvik::player {

MidiConnection::MidiConnection(std::unique_ptr<platform::midi::Input> input, std::function<void()> release)
    : input_(std::move(input)), release_(std::move(release)) {}

void MidiConnection::on_release(std::function<void()> release) { release_ = std::move(release); }

// Resetting first runs this connection's own release before it takes the other's input and
// release.
MidiConnection& MidiConnection::operator=(MidiConnection&& other) noexcept {
    if (this != &other) {
        reset();
        input_ = std::move(other.input_);
        release_ = std::move(other.release_);
    }
    return *this;
}

MidiConnection::~MidiConnection() { reset(); }

void MidiConnection::reset() {
    // A connection with no input has nothing to close, so its release never runs.
    if (!input_) return;
    input_.reset();  // no message comes after this
    // The exchange clears release_, so it runs at most once even if reset is called again.
    if (const auto release = std::exchange(release_, nullptr)) {
        // Letting go must not fail the closer (no memory: the keys stay held, as before the close).
        try {
            release();
        } catch (const std::exception& e) {
            tarnvik_core::realtime::error_line(std::string("MIDI input: its held keys were not released: ") + e.what());
        }
    }
}

std::vector<std::string> midi_ports() { return platform::midi::backend().inputs(); }

bool same_port(std::string_view a, std::string_view b) { return platform::midi::lowered(a) == platform::midi::lowered(b); }

bool port_listed(const std::vector<std::string>& names, std::string_view name) {
    return std::ranges::any_of(names, [&](const std::string& present) { return same_port(present, name); });
}

PortLook look_at_ports(const std::vector<std::string>& present, std::string_view name, const MidiConnection& open) {
    const bool listed = port_listed(present, name);
    // For an open input: Gone when it is lost or its name is no longer listed, else Same. For a
    // closed one: Back once the name is listed again.
    if (open) return open.lost() || !listed ? PortLook::Gone : PortLook::Same;
    return listed ? PortLook::Back : PortLook::Same;
}

std::expected<std::pair<MidiConnection, std::string>, std::string> open_midi_input(
    std::string_view wanted, platform::midi::OnMessage on_message, NameMatch match) {
    auto& backend = platform::midi::backend();
    const std::vector<std::string> names = backend.inputs();
    // choose_port gives an index into names; WholeFirst lets an equal name win before a name that
    // only contains the wanted text.
    const auto chosen = platform::midi::choose_port(names, wanted, match == NameMatch::WholeFirst);
    if (!chosen) return std::unexpected(fmt::format("no MIDI input matching '{}'", wanted));
    const std::string& name = names[*chosen];
    auto input = backend.open_input(name, std::move(on_message));
    if (!input) return std::unexpected(fmt::format("cannot open MIDI input '{}': {}", name, input.error()));
    // A plain input carries no release; connect_midi_thru adds one after it opens.
    return std::pair{MidiConnection(std::move(*input), nullptr), name};
}

std::expected<std::pair<MidiConnection, std::string>, std::string> connect_midi_thru(
    Player& player, std::string_view wanted, std::shared_ptr<ThruPort> thru, NameMatch match) {
    // Both lambdas hold copies of this road, and the copies share one HeldKeys through its
    // shared_ptr, so the release sees the keys the messages pressed.
    const MidiRoad road{player.events, player.touch, std::move(thru), player.take,
                        player.clock, player.lead, std::make_shared<HeldKeys>()};
    auto opened = open_midi_input(wanted, [road](std::span<const std::uint8_t> bytes) {
        // A message that fails (no memory) is lost alone; the input goes on.
        try {
            road.take_message(bytes);
        } catch (const std::exception& e) {
            tarnvik_core::realtime::error_line(std::string("MIDI input: a message was lost: ") + e.what());
        }
    }, match);
    // Set only when the port opened; it runs after the input has closed, once no message can press
    // another key.
    if (opened) opened->first.on_release([road] { road.release_held(); });
    return opened;
}

std::expected<std::pair<MidiConnection, std::string>, std::string> connect_midi(Player& player, std::string_view wanted) {
    // A ThruPort of its own, so every message goes to the player.
    return connect_midi_thru(player, wanted, std::make_shared<ThruPort>());
}

}  // namespace tarnvik::player
