#pragma once
// A file without a name that holds a long sound while it is ended and
// levelled (renders, takes), so that the sound does not stay in memory.
//
//   open(folder) ─► unnamed file (O_TMPFILE: exclusive, no link followed, nothing to clean up)
//     ─► append, read, write (interleaved 32-bit floats) ─► closed: gone from the disk
//
// Where the system cannot make an unnamed file there, a file with a fresh
// random name is made exclusively (no link followed) and its name removed at
// once. The first failure stays in `error()`, "the sound could not be kept on
// the disk: {reason}"; every later call fails too.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tarnvik_core/loudness_spill.hpp"

namespace tarnvik::platform {

class SpillFile final : public tarnvik_core::loudness::Spill {
public:
    // An empty spill file in `folder`, or why not.
    static std::expected<SpillFile, std::string> open(const std::filesystem::path& folder);
    SpillFile(SpillFile&& other) noexcept;
    SpillFile& operator=(SpillFile&& other) noexcept;
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;
    ~SpillFile() override;

    bool append(std::span<const float> left, std::span<const float> right) override;
    bool read(std::uint64_t at, std::span<float> stereo) override;
    bool write(std::uint64_t at, std::span<const float> stereo) override;
    bool clear() override;
    std::uint64_t frames() const override { return frames_; }

    // The first failure's sentence; empty while none.
    const std::string& error() const noexcept { return error_; }

private:
    explicit SpillFile(int fd) : fd_(fd) {}
    // Keeps the first failure's sentence (from errno); answers false.
    bool failed();

    int fd_ = -1;
    std::uint64_t frames_ = 0;
    std::string error_;
    std::vector<float> staging_;  // interleaved frames of an append
};

}  // namespace tarnvik::platform
