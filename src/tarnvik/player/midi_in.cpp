#include "tarnvik/player/midi_in.hpp"

#include <fmt/format.h>

#include "tarnvik/midiout/port.hpp"
#include "tarnvik/player/midi_road.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik_core/realtime.hpp"

namespace tarnvik::player {

std::vector<std::string> midi_ports() { return platform::midi::backend().inputs(); }

std::expected<std::pair<MidiConnection, std::string>, std::string> open_midi_input(
    std::string_view wanted, platform::midi::OnMessage on_message, NameMatch match) {
    auto& backend = platform::midi::backend();
    const std::vector<std::string> names = backend.inputs();
    const auto chosen = midiout::choose_port(names, wanted, match == NameMatch::WholeFirst);
    if (!chosen) return std::unexpected(fmt::format("no MIDI input matching '{}'", wanted));
    const std::string& name = names[*chosen];
    auto input = backend.open_input(name, std::move(on_message));
    if (!input) return std::unexpected(fmt::format("cannot open MIDI input '{}': {}", name, input.error()));
    return std::pair{std::move(*input), name};
}

std::expected<std::pair<MidiConnection, std::string>, std::string> connect_midi_thru(
    Player& player, std::string_view wanted, std::shared_ptr<ThruPort> thru, NameMatch match) {
    const MidiRoad road{player.events, player.touch, std::move(thru), player.take, player.clock, player.lead};
    return open_midi_input(wanted, [road](std::span<const std::uint8_t> bytes) {
        // A message that fails (no memory) is lost alone; the input goes on.
        try {
            road.take_message(bytes);
        } catch (const std::exception& e) {
            tarnvik_core::realtime::error_line(std::string("MIDI input: a message was lost: ") + e.what());
        }
    }, match);
}

std::expected<std::pair<MidiConnection, std::string>, std::string> connect_midi(Player& player, std::string_view wanted) {
    return connect_midi_thru(player, wanted, std::make_shared<ThruPort>());
}

}  // namespace tarnvik::player
