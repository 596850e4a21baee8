#pragma once
// The window program's command line: the command (`WindowCli`) whose options
// are the live state's (`live::LiveArgs`, with the shared sound options and
// the make-video options flattened into it). The options are declared to the
// parser in table.cpp only, the one file of the two programs that includes it
// (it compiles slowly, so it is compiled once).
#include <expected>
#include <string>
#include <vector>

#include "tarnvik/live/args.hpp"

namespace CLI {
class App;
}

namespace tarnvik {

// The window program's whole command: the edition's program name, the version
// and the description "The player in a window of its own" around `LiveArgs`.
struct WindowCli {
    live::LiveArgs args;

    // Declares the options on `command` in their help order: FILE, --midi-in,
    // --delay, --osc-in, --silent, --exclusive, --midi-out, the sound options,
    // --settings, the make-video options; then the version flag and the
    // description. The edition must be set first (the OSC port's default is
    // its own). Parsing writes into `into.args`, which must outlive the parse;
    // it starts from the edition's OSC port.
    static void augment_args(CLI::App& command, WindowCli& into);

    // Reads `words` (the program's path first). Help, the version and every
    // refusal come back as the text to show; the window program shows it and
    // ends with status 2, whichever it is.
    static std::expected<live::LiveArgs, std::string> parse(const std::vector<std::string>& words);
};

}  // namespace tarnvik
