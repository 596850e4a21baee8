#include "tarnvik/player/midi_in.hpp"

#include <fmt/format.h>

#include "tarnvik/midiout/port.hpp"

namespace tarnvik::player {

std::vector<std::string> midi_ports() { return platform::midi::backend().inputs(); }

std::expected<std::pair<MidiConnection, std::string>, std::string> open_midi_input(std::string_view wanted,
                                                                                   platform::midi::OnMessage on_message) {
    auto& backend = platform::midi::backend();
    const std::vector<std::string> names = backend.inputs();
    const auto chosen = midiout::choose_port(names, wanted, false);
    if (!chosen) return std::unexpected(fmt::format("no MIDI input matching '{}'", wanted));
    const std::string& name = names[*chosen];
    auto input = backend.open_input(name, std::move(on_message));
    if (!input) return std::unexpected(fmt::format("cannot open MIDI input '{}': {}", name, input.error()));
    return std::pair{std::move(*input), name};
}

}  // namespace tarnvik::player
