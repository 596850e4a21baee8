#pragma once
// A MIDI file as an outside instrument hears it: three-byte channel messages,
// each with its time in seconds from the file's start, in time order.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tarnvik_core/midi.hpp"

namespace tarnvik::midiout {

using Bytes = std::array<std::uint8_t, 3>;

struct Timed {
    double time = 0.0;  // seconds from the file's start
    Bytes bytes{};
    friend bool operator==(const Timed&, const Timed&) = default;
};

struct Song {
    std::vector<Timed> messages;  // in time order

    // The file's notes, pedals, bends and controllers; "{path}: {reason}" when
    // it cannot be read, the MIDI reader's sentence when it is not a MIDI file.
    static std::expected<Song, std::string> load(const std::filesystem::path& path);
    // The same from events already read (time order kept; kinds an outside
    // instrument has no message for are left out).
    static Song from_events(std::span<const tarnvik_core::midi::Event> events);

    // The pedals (controllers 64, 66, 67) in effect at `position`: for each
    // (status, controller) pair set strictly before it, in the order the pairs
    // first appear, the last value.
    std::vector<Bytes> pedals_at(double position) const;
    // Everything a listener needs to be where the song is at `position`: the
    // last message strictly before it of every controller (pedals included)
    // and every channel's bend, in first-appearance order. Sent when following
    // starts, after a silence has put controllers back to their defaults.
    std::vector<Bytes> controls_at(double position) const;
    // The time of the last message; 0 without messages.
    double last_time() const noexcept { return messages.empty() ? 0.0 : messages.back().time; }
};

// The message for one event kind on `channel`, or false for a kind without one
// (Level, Tempo, NoteArt, NoteBend). Note-on velocity is clamped into 1..127,
// bends into -8192..8191.
bool to_bytes(const tarnvik_core::midi::EventKind& kind, std::uint8_t channel, Bytes& out) noexcept;

}  // namespace tarnvik::midiout
