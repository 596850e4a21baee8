#include "tarnvik/player/midi_road.hpp"

#include <array>
#include <mutex>

#include "tarnvik/player/parse_midi.hpp"

namespace tarnvik::player {

void MidiRoad::take_message(std::span<const std::uint8_t> bytes) const {
    std::array<std::uint8_t, 3> shaped{};
    if (bytes.size() == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] != 0) {
        shaped = {bytes[0], bytes[1], touch->shape(bytes[2] & 0x7F)};
        bytes = shaped;
    }
    std::unique_lock lock(thru->mutex);
    if (thru->port) {
        if (!thru->pass_input) return;
        // Each kind is stamped when it is recorded, as the keys are heard through the outside instrument.
        for (const auto& kind : parse_midi(bytes)) take->played(clock->now() + lead, kind);
        thru->port->send_raw(bytes);
        return;
    }
    lock.unlock();
    const std::uint64_t frame = clock->now() + lead;
    const std::uint8_t channel = bytes.empty() ? 0 : bytes[0] & 0x0F;
    for (const auto& kind : parse_midi(bytes)) {
        take->played(frame, kind);
        events.send(TimedEvent{frame, channel, kind});
    }
}

}  // namespace tarnvik::player
