#pragma once
// The render command's files before any sound is made: the song read through
// the one bounded reader, and the outputs checked against the input and each
// other, so no run replaces its own input or writes one file twice.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "tarnvik_core/midi.hpp"

namespace tarnvik::cli {

// A MIDI file, or an event list when the name ends in ".tqevents" (any letter
// case), with only `channel` (1..16) kept when given. Fails with "cannot read
// {path}: {reason}" (the limits: MIDI 64 MiB, event lists 16 MiB), a MIDI
// file's refusal as "{path}: {the reader's sentence}" and an event-list line
// as "{path}:{line}: {the sentence}".
std::expected<tarnvik_core::midi::Performance, std::string> read_song(const std::filesystem::path& input,
                                                                      std::optional<std::uint8_t> channel);

// "{path}: would overwrite the input", the path escaped as the tool echoes names.
std::string would_overwrite_input(const std::filesystem::path& output);

// "{path}: is already an output of this command", the path escaped as the tool echoes names.
std::string already_an_output(const std::filesystem::path& output);

// Refuses an output that is one of the inputs (the song, a preset file: the
// same file after links, by device and inode) with "{path}: would overwrite the
// input", and a second output naming the same file as an earlier one with
// "{path}: is already an output of this command".
std::expected<void, std::string> check_outputs(std::span<const std::filesystem::path> inputs,
                                               std::span<const std::filesystem::path> outputs);

}  // namespace tarnvik::cli
