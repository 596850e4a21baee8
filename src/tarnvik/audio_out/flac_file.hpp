#pragma once
// The FLAC file of a finished render, encoded block by block into a part file
// of the one whole-file writer (platform/write_whole.hpp) by the render encoder
// of flac_stream.hpp.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tarnvik/platform/write_whole.hpp"

namespace tarnvik_core::render {
struct Rendered;
}

namespace tarnvik::audio_out {

class AudioEncoder;

// Writes a stereo FLAC file of 16 or 24 bits at `rate`, its sound handed to
// the encoder by `fill`. The file exists only once whole. A `fill` that fails
// gives its own sentence; every other failure names the file, as below.
std::expected<void, std::string> write_flac_from(
    const std::filesystem::path& path, std::uint32_t rate, int bits, platform::WriteMode mode,
    const std::function<std::expected<void, std::string>(AudioEncoder&)>& fill);

// Writes a render as a stereo FLAC file of 16 or 24 bits with its MD5, one
// frame per 4096 sample frames. Samples are clipped to -1..1 (NaN gives 0) and
// scaled by 2^(bits-1) - 1. Fails with "{path}: FLAC cannot hold {bits} bits at
// {rate} Hz" or the writer's sentence "{path}: {reason}". `NoReplace` fails
// when the name was taken meanwhile (numbered takes and renders).
std::expected<void, std::string> write_flac(const std::filesystem::path& path, const tarnvik_core::render::Rendered& render,
                                            int bits, platform::WriteMode mode = platform::WriteMode::Replace);

// The converted, interleaved integers that write_flac encodes (exposed for checks).
std::vector<int32_t> flac_samples(const tarnvik_core::render::Rendered& render, int bits);

}  // namespace tarnvik::audio_out
