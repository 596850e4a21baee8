// Feeds any bytes to the MIDI input's path: the assembler that makes whole
// messages of the chunks a port reads, then the translation of each message
// into the engines' event kinds. The first byte of the input cuts the rest into
// chunks (as a backend's reads may fall). Every message handed on is whole
// (system exclusive within its limit and ended or cut by a status; other data
// bytes 7-bit), and every event kind keeps its ranges.
#include "tarnvik/platform/midi_ports.hpp"
#include "tarnvik/player/parse_midi.hpp"
#include "require.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

namespace {

using fuzz::require;
using tarnvik_core::midi::EventKind;

void check(const EventKind& kind) {
    if (auto* on = kind.get_if<EventKind::NoteOn>())
        require(on->key <= 127 && on->velocity >= 1 && on->velocity <= 127, "note-ons are in range");
    if (auto* off = kind.get_if<EventKind::NoteOff>()) require(off->key <= 127, "note-offs are in range");
    if (auto* control = kind.get_if<EventKind::Control>())
        require(control->controller <= 127 && control->value <= 127, "controllers are in range");
    if (auto* pedal = kind.get_if<EventKind::Sustain>()) require(pedal->value <= 127, "pedals are in range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = static_cast<std::size_t>(data[0] % 32) + 1;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    tarnvik::platform::midi::Assembler assembler("fuzz");
    std::size_t handed = 0;
    const auto deliver = [&](std::span<const std::uint8_t> message) {
        require(!message.empty(), "a message has a byte");
        handed += message.size();
        if (message[0] == 0xF0) {
            require(message.size() <= tarnvik::platform::midi::SYSEX_LIMIT, "system exclusive within its limit");
            for (std::size_t k = 1; k < message.size(); ++k)
                require(message[k] < 0x80 || (message[k] == 0xF7 && k + 1 == message.size()),
                        "system exclusive holds data bytes, ended by 0xF7 at most once");
        } else {
            for (std::size_t k = 1; k < message.size(); ++k) require(message[k] < 0x80, "data bytes are 7-bit");
        }
        for (const EventKind& kind : tarnvik::player::parse_midi(message)) check(kind);
    };
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        assembler.feed(bytes.subspan(at, std::min(piece, bytes.size() - at)), deliver);
    require(handed <= bytes.size() + 1, "no message is made of bytes that never came");
    return 0;
}
