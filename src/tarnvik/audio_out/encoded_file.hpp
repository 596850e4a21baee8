#pragma once
// audio_out/: the audio files the program writes (renders, room responses, takes, part renders, the tap), below
// the player, whose tap writes one: the file written as it is encoded, the WAV and FLAC encoders, the one WAV
// header (wav.hpp) and the one rounding of samples to integers (sample_integer.hpp).
// An audio file written as it is encoded, block by block, and the encoders
// that write one (FLAC in flac_stream.hpp, WAV in wav.hpp).
//
//   blocks ─► AudioEncoder ─► EncodedFile ─► part file beside the target ─► finish: fsync, rename
//                                        └─► (FIFO, device) held in memory ─► finish: written in one pass
//
// Both encoders fill in sizes in their headers when the stream ends, which a
// pipe cannot take; held bytes make a piped file equal to a saved one byte for
// byte. Held encoded bytes take no more room than the 32-bit samples they
// stand for (and a header).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "tarnvik/platform/write_whole.hpp"
#include "tarnvik_core/stream/offline.hpp"

namespace tarnvik_core::render {
struct Rendered;
}

namespace tarnvik::audio_out {

class EncodedFile {
public:
    explicit EncodedFile(platform::PartFile file);

    // Appends at the end of the bytes so far.
    std::expected<void, std::string> append(std::span<const char> bytes);

    // Overwrites bytes already written (a header's sizes).
    std::expected<void, std::string> write_at(std::uint64_t offset, std::span<const char> bytes);

    std::uint64_t size() const noexcept { return size_; }

    // Writes what is held and finishes the part file (fsync, rename), refused
    // as PartFile::finish refuses (the inputs it was opened with, and `also`).
    std::expected<void, std::string> finish(std::span<const platform::FileIdentity> also = {});

    // Removes the part file; the old target stays as it was.
    void abandon() noexcept { file_.abandon(); }

private:
    platform::PartFile file_;
    bool holding_;                           // the target cannot seek: bytes wait here until `finish`
    std::vector<std::vector<char>> chunks_;  // the held bytes, in chunks of a fixed size
    std::uint64_t size_ = 0;
};

// Encodes stereo 32-bit float blocks into an EncodedFile. A `take` that
// answers false has failed: `finish` then returns its sentence.
class AudioEncoder : public tarnvik_core::stream::BlockSink {
public:
    // Ends the stream: the header's sizes and checksums. The file is the caller's to finish.
    virtual std::expected<void, std::string> finish() = 0;
};

// Hands a finished render to an encoder block by block, until one is refused
// (the encoder's `finish` then says why).
void encode(const tarnvik_core::render::Rendered& render, AudioEncoder& encoder);

}  // namespace tarnvik::audio_out
