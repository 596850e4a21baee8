#pragma once
// compare/: the compare player: its pieces and versions, the App, the screen, the input and the MIDI version.
//
// From the command line's paths to a playing piece:
//
//   paths ─► collect (folders' .flac/.wav, sorted) ─► group (pieces by name) ─► find_midi (per piece)
//         ─► load (decode at the output rate, match loudness, overviews) ─► ClipEngine + ClipControl
//
// Names group as "{piece}_{number}_{rest}": etude_3_a.wav is version "3 a" of
// the piece "etude". Files that do not all group are one piece, "files".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnvik/clips.hpp"

namespace tarnvik::compare {

inline constexpr std::size_t OVERVIEW_COLUMNS = 600;

struct Version {
    std::string name;
    std::filesystem::path file;
};

// One piece: its versions in file order; `midi` is its MIDI file once the
// player has found one (and listed it as the last version).
struct Set {
    std::string name;
    std::vector<Version> versions;
    std::optional<std::filesystem::path> midi;
};

struct Loaded {
    std::vector<std::vector<float>> overviews;  // per version, the RMS of 600 equal spans
    std::unique_ptr<tarnvik_core::stream::Engine> engine;
    clips::ClipControl control;
    std::vector<double> gains_db;  // per version, what matching applied
};

// The files the paths name: a folder's .wav and .flac files sorted by path, a
// file as given; at least two, or the sentence.
std::expected<std::vector<std::filesystem::path>, std::string> collect(const std::vector<std::filesystem::path>& paths);

// The pieces the file names make, or one piece "files" holding every file.
std::vector<Set> group(const std::vector<std::filesystem::path>& files);

// The piece's MIDI file beside its first version: the one named as the piece
// (ASCII case ignored), else the folder's only one. The folder's MIDI files
// are taken in name order, so the choice is the same in every run.
std::optional<std::filesystem::path> find_midi(const Set& set);

// find_midi's choice among the files beside the piece's first version (in any
// order; those that are no MIDI file by their extension are passed over): the
// first by file name whose stem is `piece` (ASCII case ignored), else the only
// MIDI file, else none.
std::optional<std::filesystem::path> choose_midi(std::string_view piece, std::vector<std::filesystem::path> files);

// The kernel's MemAvailable in bytes, when it can be read.
std::optional<std::uint64_t> memory_available();

// Decodes every version at `rate`, matches their loudness when `match`, and
// makes the piece's engine. A piece whose versions' stated lengths need more
// memory decoded than `free_bytes` is refused before anything is decoded.
std::expected<Loaded, std::string> load(const Set& set, double rate, bool match,
                                        std::optional<std::uint64_t> free_bytes = memory_available());

}  // namespace tarnvik::compare
