#pragma once
// Moves an MP4 file's index ("moov") in front of its media data ("mdat"),
// adding the index's size to every chunk offset, so that a player can start
// before the whole file has arrived. Only the index is held in memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tarnvik::platform {
class PartFile;
}

namespace tarnvik::video::mp4 {

// Copies `work` into `out` with the index first. Errors: a sentence of the
// format ("a damaged box", "no index in the video", …) or the system's
// "{message} (os error {n})". `work` is never changed.
std::expected<void, std::string> index_first(const std::filesystem::path& work, platform::PartFile& out);

// The same from the work file open at `work` (read at offsets, never moved
// nor closed): the file the encoder wrote, wherever its name leads now.
std::expected<void, std::string> index_first(int work, platform::PartFile& out);

// Adds `delta` to every chunk offset inside the index box `moov` (header
// included), in place. Answers whether an edit list ("edts", "elst") is inside.
std::expected<bool, std::string> shift(std::span<std::uint8_t> moov, std::uint64_t delta);

}  // namespace tarnvik::video::mp4
