#pragma once
// The FLAC file of a render or take that waited in spill files while it was
// ended and levelled (tarnvik_core/loudness_spill.hpp): the levelled sound
// read back block by block into the render encoder (flac_stream.hpp), the
// same bytes `write_flac` makes of the same sound held in memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "tarnvik/platform/write_whole.hpp"
#include "tarnvik_core/loudness_spill.hpp"

namespace tarnvik::audio_out {

// Writes the levelled sound as a stereo FLAC file of `bits` (16 or 24) as
// `write_flac` does, with its sentences; a store that fails gives
// `store_error()` and no file.
std::expected<void, std::string> write_spilled_flac(const std::filesystem::path& path,
                                                    const tarnvik_core::loudness::SpilledLevel& level,
                                                    tarnvik_core::loudness::Spill& sound,
                                                    tarnvik_core::loudness::Spill& scratch, std::uint32_t rate,
                                                    int bits, platform::WriteMode mode,
                                                    const std::function<std::string()>& store_error);

}  // namespace tarnvik::audio_out
