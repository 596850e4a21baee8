#pragma once
// The two file writers every program shares.
//
// Both build the whole file in memory, write it to "{target}.{process id}.part"
// beside the target and rename that over the target, so the target is always
// either the old file or the whole new one, and a failure leaves no part file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace tarnvik_core::render {
struct Rendered;
}

namespace tarnvik {

// Writes a render as a stereo FLAC file of 16 or 24 bits with its MD5, one
// frame per 4096 sample frames. Samples are clipped to -1..1 (NaN gives 0) and
// scaled by 2^(bits-1) - 1. The parent folder is not created. Fails with
// "FLAC config: {}", "FLAC encoding failed: {}" or the system's error text.
std::expected<void, std::string> write_flac(const std::filesystem::path& path, const tarnvik_core::render::Rendered& render,
                                            int bits);

// Saves small files (settings, saved choices): creates missing parent folders,
// then writes and renames. Fails with the system's error.
std::expected<void, std::error_code> write_whole(const std::filesystem::path& path, std::span<const char> bytes);

// The converted, interleaved integers that write_flac encodes (exposed for checks).
std::vector<int32_t> flac_samples(const tarnvik_core::render::Rendered& render, int bits);

}  // namespace tarnvik
