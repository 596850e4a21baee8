/*
 * Turns one raw MIDI channel message into the engines' event kinds, chosen by the high nibble of
 * the status byte, and leaves the channel nibble to the caller. Notes, a few controllers and pitch
 * bend produce kinds; every other status or controller number yields an empty vector.
 */
#include "tarnvik/player/parse_midi.hpp"

namespace tarnvik::player {

using tarnvik_core::midi::EventKind;

std::vector<EventKind> parse_midi(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    const std::uint8_t status = bytes[0];
    // A missing data byte reads as 0, so a lone 0x90 falls through to NoteOff{0}.
    const std::uint8_t data1 = bytes.size() > 1 ? bytes[1] : 0;
    const std::uint8_t data2 = bytes.size() > 2 ? bytes[2] : 0;
    switch (status & 0xF0) {
        case 0x90:
            // A note-on with velocity 0 is a note-off in MIDI and falls through; a key of 128 or
            // more is no data byte and yields nothing.
            if (data2 != 0 && data1 < 128) return {EventKind::NoteOn{data1, data2}};
            [[fallthrough]];
        case 0x80:
            if (data1 < 128) return {EventKind::NoteOff{data1}};
            return {};
        case 0xB0:
            switch (data1) {
                case 64: return {EventKind::Sustain{data2}};
                case 66: return {EventKind::Sostenuto{data2}};
                case 67: return {EventKind::Soft{data2}};
                case 1:
                case 11:
                case 74: return {EventKind::Control{data1, data2}};
                case 120:
                // 120 and 123 are all-sound-off and all-notes-off; the 132 reserved slots are 128
                // note-offs, the three pedals and the controller itself.
                case 123: {
                    std::vector<EventKind> out;
                    out.reserve(132);
                    for (int key = 0; key < 128; ++key) out.push_back(EventKind::NoteOff{static_cast<std::uint8_t>(key)});
                    out.push_back(EventKind::Sustain{0});
                    out.push_back(EventKind::Sostenuto{0});
                    out.push_back(EventKind::Soft{0});
                    out.push_back(EventKind::Control{data1, 0});
                    return out;
                }
                default: return {};
            }
        case 0xE0: {
            // The 14-bit bend is centred on 0: data 0,64 gives 8192 − 8192 = 0, data 0,0 gives
            // −8192, and data 127,127 gives 8191.
            int value = ((data2 << 7) | data1) - 8192;
            return {EventKind::Bend{static_cast<std::int16_t>(value)}};
        }
        default: return {};
    }
}

}  // namespace tarnvik::player
