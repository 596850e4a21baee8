#pragma once
// The settings file: the few choices the window program remembers between runs
// (output mode, delay, dynamics, MIDI ports, preset, sliders view, MIDI-file
// folder, a touch curve per keyboard) in one small JSON object.
//
//   keep_setting(path, key, value)
//     read the file ─► missing, not JSON, not an object ─► start from {}
//                  └► any other read error (too large, nested more than
//                     MOST_SETTINGS_DEPTH deep) ─► one line on standard error, nothing written
//     set key to the string value; "version" becomes 1 unless a whole number >= 1
//     write it whole, sorted by key, pretty, through the one whole-file writer
//     as a regular file (a link, FIFO or device there is refused); text larger
//     than MOST_SETTINGS_BYTES is not written and one line says so
//
// Members the program does not know, of any JSON type, survive every write.
// Only the window thread calls these; nothing is kept between calls, so each
// write reads the file again and keeps what other programs wrote meanwhile.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvik::live {

// The most a settings file may hold; a larger one is a read error, and a write
// that would make it larger is not made.
inline constexpr std::uintmax_t MOST_SETTINGS_BYTES = std::uintmax_t{1} << 20;

// The deepest arrays and objects may nest, the file's own object counting as
// one: the program's settings are one deep, and members kept for other
// programs or editions may take a few levels more. A deeper file is a read error.
inline constexpr std::size_t MOST_SETTINGS_DEPTH = 8;

// <roaming app data>/Mirelund/<edition>/settings.json, or none when the system
// names no such folder.
std::optional<std::filesystem::path> usual_settings_path();

// The text stored under `key`, or none: no file, a file that cannot be read or
// holds no JSON object, or a value under the key that is not a string.
std::optional<std::string> setting(const std::filesystem::path& path, std::string_view key);

// Stores `value` as a string under `key` and rewrites the file whole (its
// folders made as needed). Bytes that are not UTF-8 are written as U+FFFD.
// A failure is one line "settings {path}: {reason}" on standard error.
void keep_setting(const std::filesystem::path& path, std::string_view key, std::string_view value);

}  // namespace tarnvik::live
