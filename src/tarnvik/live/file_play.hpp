#pragma once
// The loaded MIDI file of the live state: what is kept of it (its start point,
// its activity along its length for the screen, its song for MIDI out, its
// MIDI-out follower) and its file transport, which plays it into the player
// through the current sound.
//
//   load_file: bounded read ─► midi::parse ─► activity (600 bins), song ─► Transport (stopped, or playing)
//   seeks (start point, ±5 s, bar click) ─► Transport::seek ─► the transport's thread restarts from there
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "tarnvik/midiout/sender.hpp"
#include "tarnvik/midiout/song.hpp"
#include "tarnvik/player/transport.hpp"
#include "tarnvik_core/midi.hpp"

namespace tarnvik::live {

inline constexpr std::size_t ACTIVITY_BINS = 600;
using Activity = std::array<float, ACTIVITY_BINS>;

// The file's notes as they sound along its length: for each six-hundredth of
// it, the squared velocities of the notes sounding there, with the sustain
// pedal holding released keys (a value of 64 or more is down). Keys are told
// apart by number only, across channels. Not normalised.
Activity activity_of(std::span<const tarnvik_core::midi::Event> events);

// A running MIDI-out follower of the file and the full name of its port.
// Dropping it stops the follower's thread, which silences the port first.
struct FileFollower {
    midiout::Sender sender;
    std::string port;
};

struct FilePlay {
    std::optional<double> origin;          // the start point in seconds; none: from the beginning
    std::filesystem::path path;            // as it was given to `load_file`
    Activity activity{};
    std::optional<midiout::Song> song;     // none: no notes to send to MIDI out
    std::optional<FileFollower> midi_out;  // set and cleared by MIDI out
    player::Transport transport;

    // The transport runs and has not passed the file's end.
    bool playing() const noexcept;
};

// The name a file goes by in messages: the path's last part; empty when it has none.
std::string file_name(const std::filesystem::path& path);

// "{name} can't be played: {reason}." with the reason's own final dots left out.
std::string cannot_play(const std::filesystem::path& path, std::string_view reason);

}  // namespace tarnvik::live
