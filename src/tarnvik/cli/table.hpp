#pragma once
// The tool's grammar: the top command, its ten subcommands and every option,
// declared once for the command-line parser (table.cpp, the one file that
// includes it, which declares the window program's command line of window.hpp
// too), and the
// reading of a command line into a `Command`.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnvik/cli/args.hpp"

namespace tarnvik {

// The value check of --band-level-db: the text trimmed and read as a 32-bit
// float within -60..12, or "{:?} is not a number of dB" / "{} dB is outside -60 to +12".
std::expected<float, std::string> band_level_db(std::string_view text);

}  // namespace tarnvik

namespace tarnvik::cli {

// What reading a command line came to: the command to run, or the end of the
// process with a status and the texts for standard output and standard error
// (help and version: 0; every parse failure: 2).
struct Parsed {
    std::optional<Command> command;
    int status = 0;
    std::string out;
    std::string err;
};

// Reads `args` (the program's path first) with the edition's tool name on
// the version line; usage lines name the program's file name.
Parsed parse(const std::vector<std::string>& args, std::string_view tool_name);

}  // namespace tarnvik::cli
