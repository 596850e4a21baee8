#pragma once
// The window program's command line: the options of one run of the instrument
// (`LiveArgs`, with the shared sound options and the make-video options flattened
// into it) and the command that consists of them (`WindowCli`). The options are
// declared to the parser in cli/table.cpp only, the one file of the two
// programs that includes it (it compiles slowly, so it is compiled once).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tarnvik/sound_options.hpp"
#include "tarnvik/video/hand.hpp"

namespace CLI {
class App;
}

namespace tarnvik::live {

inline constexpr double DEFAULT_DELAY = 0.02;  // s

struct LiveArgs {
    std::optional<std::filesystem::path> file;  // the MIDI file to start playing
    std::optional<std::string> midi_in;         // part of an input port's name
    double delay = DEFAULT_DELAY;               // s of render-ahead, 0..2
    std::uint16_t osc_in = 0;                   // OSC listening port (0: none); parsing starts from the edition's
    bool silent = false;
    bool exclusive = false;
    std::optional<std::string> midi_out;
    SoundArgs sound;
    std::optional<std::filesystem::path> settings;  // instead of the usual settings file
    video::hand::MakeVideoArgs video;
    std::optional<std::filesystem::path> home;   // no option: the data home, set by the start-up or the plug-in
    std::optional<std::uint32_t> host_rate;      // no option: the host's rate in Hz, set by the plug-in

    // Declares the options on `command` in their help order: FILE, --midi-in,
    // --delay, --osc-in, --silent, --exclusive, --midi-out, the sound options,
    // --settings, the make-video options. The edition must be set first (the
    // OSC port's default is its own). Parsing writes into `into`, which must
    // outlive the parse; it starts from the edition's OSC port.
    static void augment_args(CLI::App& command, LiveArgs& into);
};

}  // namespace tarnvik::live

namespace tarnvik {

// The window program's whole command: the edition's program name, the version
// and the description "The player in a window of its own" around `LiveArgs`.
struct WindowCli {
    live::LiveArgs args;

    static void augment_args(CLI::App& command, WindowCli& into);

    // Reads `words` (the program's path first). Help, the version and every
    // refusal come back as the text to show; the window program shows it and
    // ends with status 2, whichever it is.
    static std::expected<live::LiveArgs, std::string> parse(const std::vector<std::string>& words);
};

}  // namespace tarnvik
