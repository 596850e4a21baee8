/*
 * Routes each whole message from one keyboard input either out through a thru port or into the
 * player's event channel, after note-on velocity is reshaped through the touch table. On the way
 * it tracks, per channel, the keys and holding pedals this input keeps down. That state lives in a
 * HeldKeys guarded by its own mutex. release_held later sends exactly those note-offs and pedal
 * releases back through take_message. Each parsed kind is also recorded in the key take, stamped
 * at the clock's frame now plus the lead.
 */
#include "tarnvik/player/midi_road.hpp"

#include <array>
#include <mutex>
#include <vector>

#include "tarnvik/player/parse_midi.hpp"

namespace tarnvik::player {

namespace {

void follow(HeldKeys* held, std::span<const std::uint8_t> bytes, const tarnvik_core::midi::EventKind& kind) {
    // A road without HeldKeys, or an empty message, follows nothing; the channel is the low nibble
    // of the status byte.
    if (held == nullptr || bytes.empty()) return;
    std::lock_guard lock(held->mutex);
    held->follow(bytes[0] & 0x0F, kind);
}

}  // namespace

void HeldKeys::follow(std::uint8_t channel, const tarnvik_core::midi::EventKind& kind) {
    using tarnvik_core::midi::EventKind;
    // Masking keeps the channel within the 16 entries, as the 0x7F masks below keep keys within
    // the 128 bits.
    channel &= 0x0F;
    if (const auto* on = kind.get_if<EventKind::NoteOn>()) keys[channel].set(on->key & 0x7F);
    if (const auto* off = kind.get_if<EventKind::NoteOff>()) keys[channel].reset(off->key & 0x7F);
    // Pedal values 64..127 count as down and 0..63 as up, so 63 releases and 64 holds.
    if (const auto* pedal = kind.get_if<EventKind::Sustain>()) sustain[channel] = pedal->value > 63;
    if (const auto* pedal = kind.get_if<EventKind::Sostenuto>()) sostenuto[channel] = pedal->value > 63;
}

void MidiRoad::release_held() const {
    if (!held) return;
    // The releases are gathered under the lock and sent after it is dropped, because take_message
    // calls follow, which locks the same non-recursive mutex again.
    std::vector<std::array<std::uint8_t, 3>> releases;
    {
        std::lock_guard lock(held->mutex);
        for (std::uint8_t c = 0; c < 16; ++c) {
            for (std::uint8_t key = 0; key < 128; ++key) {
                // For example, key 60 down on channel 2 gives {0x82, 60, 0}.
                if (held->keys[c].test(key)) releases.push_back({static_cast<std::uint8_t>(0x80 | c), key, 0});
            }
            // Controller 64 or 66 with value 0 lifts the pedal, and following it sets the flag
            // back to false.
            if (held->sustain[c]) releases.push_back({static_cast<std::uint8_t>(0xB0 | c), 64, 0});
            if (held->sostenuto[c]) releases.push_back({static_cast<std::uint8_t>(0xB0 | c), 66, 0});
        }
    }
    // When the road follows these messages (no thru port, or one passing input), they clear the
    // same bits and flags they release.
    for (const auto& message : releases) take_message(message);
}

void MidiRoad::take_message(std::span<const std::uint8_t> bytes) const {
    std::array<std::uint8_t, 3> shaped{};
    // Only a complete three-byte note-on is reshaped. `shaped` outlives the rest of the call, so
    // `bytes` may view it.
    if (bytes.size() == 3 && (bytes[0] & 0xF0) == 0x90) {
        shaped = {bytes[0], bytes[1], touch->note_on(touch::Road::Keyboard, bytes[2])};
        bytes = shaped;
    }
    std::unique_lock lock(thru->mutex);
    if (thru->port) {
        // A thru port that does not pass input drops the message: nothing is followed, recorded or
        // sent.
        if (!thru->pass_input) return;
        // Each kind is stamped when it is recorded, as the keys are heard through the outside instrument.
        for (const auto& kind : parse_midi(bytes)) {
            follow(held.get(), bytes, kind);
            take->played(clock->ahead(lead), kind);
        }
        // The port's answer is not checked.
        thru->port->send_raw(bytes);
        return;
    }
    // The thru lock is let go before the player path, so it is never held while events are sent.
    lock.unlock();
    // One frame is taken for all kinds, so the 132 kinds of an all-notes-off land together.
    const std::uint64_t frame = clock->ahead(lead);
    // An empty message parses to no kinds, so channel 0 is never used for it.
    const std::uint8_t channel = bytes.empty() ? 0 : bytes[0] & 0x0F;
    for (const auto& kind : parse_midi(bytes)) {
        follow(held.get(), bytes, kind);
        take->played(frame, kind);
        events.send(TimedEvent{frame, channel, kind});
    }
}

}  // namespace tarnvik::player
