#pragma once
// Finding and loading the video encoders' module (av_table.hpp): on first use
// only, once for the process, and never unloaded (the libraries it brings keep
// process-wide state of their own, as our process-wide stores do).
//
// The module lies where the build and the install put it, beside the programs'
// folder: "{folder of the file holding this code}/../lib/bellowyn/video_encoders.so"
// (build/programs and build/tests → build/lib/bellowyn; <prefix>/bin →
// <prefix>/lib/bellowyn). The file holding this code is the program, or the
// plug-in's library inside a host; the plug-in never makes a video.
//
// A module that cannot be used is one sentence,
// "the video encoders' module {path} could not be loaded: {reason}", with the
// loader's reason (the file missing, a library it needs missing, no entry, a
// table of another version or size).
#include <expected>
#include <filesystem>
#include <string>

#include "tarnvik/video/av_table.hpp"

namespace tarnvik::video::av {

// Where this program's module lies; none when the system does not say where
// the file holding this code is.
std::expected<std::filesystem::path, std::string> encoders_module_path();

// This program's module's table, loaded on the first call (which may come from
// any thread); every later call gives the first call's answer.
std::expected<const Table*, std::string> encoders_table();

// Loads the module at `path` and checks its table. Each call asks the system
// loader anew (a file loaded before is not loaded twice); nothing is unloaded.
std::expected<const Table*, std::string> load_encoders_table(const std::filesystem::path& path);

// `table` as the entry of the module at `path` gave it, if this build can call
// it: not null, of this build's version and size.
std::expected<const Table*, std::string> check_encoders_table(const Table* table, const std::filesystem::path& path);

}  // namespace tarnvik::video::av
