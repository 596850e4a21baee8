#pragma once
// The tool's parsed command line: one record per subcommand, and `Command`,
// the one subcommand chosen with its options. The grammar that fills them is
// declared in table.cpp; the runners live beside it in this folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tarnvik/audio_out/wav.hpp"
#include "tarnvik/sound_options.hpp"

namespace tarnvik {

// `render`: a MIDI file or an event-list text to FLAC or WAV.
struct RenderArgs {
    std::filesystem::path input;
    std::filesystem::path output;            // .flac, else WAV
    SoundArgs sound;
    std::size_t threads = 2;                 // worker pool size; 0 counts as 1
    std::uint32_t rate = 48000;              // Hz; only 44100, 48000 and 96000 render
    audio_out::Format format = audio_out::Format::F32;  // WAV sample format; FLAC: 16 bits for S16, else 24
    std::optional<std::uint8_t> channel;     // 1..16: keep only this MIDI channel
    double max_tail = 15.0;                  // s of ring-out after the last event; negative or NaN: 0
    std::optional<double> normalize;         // dBFS peak target, finite
    std::optional<double> loudness;          // LUFS target, finite
    std::optional<float> band_level_db;      // -60..12
    std::optional<std::filesystem::path> report;
    std::optional<std::filesystem::path> load_report;
};

// `room`: a reverb type's impulse responses as a WAV file.
struct RoomArgs {
    std::optional<std::string> kind;  // a reverb type's name, any letter case
    std::vector<std::string> sets;    // "key=value", in command-line order
    std::filesystem::path output;
    std::uint32_t rate = 48000;
    std::uint64_t seed = 1;
};

struct PresetsArgs {
    bool json = false;
};
struct ParamsArgs {
    bool json = false;
};
struct LoudnessArgs {
    std::vector<std::filesystem::path> files;  // in command-line order, possibly none
    std::optional<double> to;                   // LUFS
    bool json = false;
};
struct SelectionsArgs {
    bool json = false;
};

namespace play {
// `play`: the real-time player without a window.
struct PlayArgs {
    std::optional<std::filesystem::path> file;
    std::optional<std::string> midi_in;
    std::optional<std::uint16_t> osc_in;
    bool list = false;
    double delay = 0.02;               // s
    std::optional<double> duration;    // s
    float volume = 0.0f;               // dB
    bool silent = false;
    bool exclusive = false;
    SoundArgs sound;
};
}  // namespace play

namespace video {
// `video`: a song video of a MIDI file.
struct VideoArgs {
    std::filesystem::path input;
    std::optional<std::filesystem::path> output;
    SoundArgs sound;
    std::optional<std::string> title;
    std::string second_line;
    std::string theme = "quillo";
    bool landscape = false;
    bool no_tag = false;
    bool no_end_card = false;
    bool no_progress_bar = false;
    bool scribbane = false;
    bool software = false;
    std::optional<std::filesystem::path> picture;
    std::string picture_look = "as-is";
    std::int64_t picture_position = 500;
    std::optional<std::string> note_color;
};
}  // namespace video

namespace midiout {
// The MIDI output port `send` and `compare` play to unless told otherwise: the
// ALSA sequencer's loopback, which passes what it gets on to whatever listens.
inline constexpr const char* THROUGH_PORT = "Midi Through";
}  // namespace midiout

namespace compare {
// `compare`: the terminal player that switches between rendered versions.
struct CompareArgs {
    std::vector<std::filesystem::path> paths;
    bool no_match = false;
    bool list = false;
    std::optional<std::string> origin;
    std::string midi_out = midiout::THROUGH_PORT;
    bool no_midi = false;
};
}  // namespace compare

namespace midiout {
// `send`: a MIDI file played to a MIDI output port.
struct SendArgs {
    std::filesystem::path input;
    std::string port = THROUGH_PORT;
    std::string from = "0";
    bool list = false;
};
}  // namespace midiout

// The chosen subcommand with its options, in the order of the help listing:
// render, video, play, compare, send, room, presets, params, loudness, selections.
using Command = std::variant<RenderArgs, video::VideoArgs, play::PlayArgs, compare::CompareArgs, midiout::SendArgs,
                             RoomArgs, PresetsArgs, ParamsArgs, LoudnessArgs, SelectionsArgs>;

}  // namespace tarnvik
