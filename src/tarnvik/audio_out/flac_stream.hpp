#pragma once
// The FLAC encoder of renders, fed block by block: stereo, 16 or 24 bits,
// one frame per 4096 sample frames, with the stream's MD5. Samples are clipped
// to -1..1 (NaN gives 0) and scaled by 2^(bits-1) - 1. When the stream ends
// the encoder fills in STREAMINFO's sizes and checksum, and the minimum block
// size is set to 4096: the encoder lowers it to a shorter last block, which the
// format does not count, so every file declares a fixed block size.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "tarnvik/audio_out/encoded_file.hpp"

namespace tarnvik::audio_out {

// An encoder writing into `file`, which must outlive it. Fails with the
// file's sentence when it refuses the stream's first bytes, else with "FLAC
// cannot hold {bits} bits at {rate} Hz"; a block the library refuses ends the
// stream with "FLAC could not encode the sound", one the file refuses with the
// file's sentence.
std::expected<std::unique_ptr<AudioEncoder>, std::string> flac_encoder(EncodedFile& file, std::uint32_t rate, int bits);

}  // namespace tarnvik::audio_out
