#pragma once
// The tap: everything the output plays, written to a WAV file (stereo,
// 32-bit float, extensible format) named by TARNVIK_TAP_WAV.
//
//   device pull ─► tap ring (4 s) ─► tap writer thread ─► TapFile (8 KiB buffer)
//                                          └ once a second: header sizes brought up to date
//
// A new tap unlinks the path and creates a new file, so the writer of a player
// that is still ending (a restart runs both) finishes into its own file and
// never into the new one. The file stops taking samples, with one line on
// standard error, before its data would pass what the WAV size fields count.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "tarnvik/base/spsc_ring.hpp"

namespace tarnvik::audio_out {

class TapFile {
public:
    // The most sample bytes the size fields can count, in whole stereo frames.
    static constexpr std::uint64_t MAX_DATA_BYTES = (0xFFFF'FFFFull - 60) / 8 * 8;

    // Replaces whatever is at `path` with a new file and writes its header;
    // fails with "the tap {path}: {reason}". `max_data_bytes` lowers the limit (tests).
    static std::expected<TapFile, std::string> create(const std::filesystem::path& path, std::uint32_t rate,
                                                      std::uint64_t max_data_bytes = MAX_DATA_BYTES);
    TapFile(TapFile&&) noexcept;
    TapFile& operator=(TapFile&&) = delete;
    ~TapFile();  // completes the header and closes

    // Appends samples (interleaved stereo); a failed write loses them. False
    // once the file is full: nothing more is written.
    bool append(std::span<const float> samples);
    // Writes the sizes of what was appended into the header (failures ignored).
    void update_header();
    bool full() const noexcept { return full_; }

private:
    TapFile(std::FILE* file, std::filesystem::path path, std::uint64_t max_data_bytes);

    std::FILE* file_;
    std::filesystem::path path_;
    std::uint64_t max_data_bytes_;
    std::uint64_t data_bytes_ = 0;
    bool full_ = false;
    std::uint32_t rate_ = 0;
};

// The thread that drains the tap ring (interleaved stereo) into the file.
class TapWriter {
public:
    TapWriter(TapFile file, std::shared_ptr<base::SpscRing<float>> ring);
    // Stops the thread after it wrote what is left in the ring and completed
    // the header; waits for it.
    ~TapWriter();
    TapWriter(const TapWriter&) = delete;
    TapWriter& operator=(const TapWriter&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tarnvik::audio_out
