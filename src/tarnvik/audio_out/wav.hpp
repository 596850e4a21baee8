#pragma once
// The WAV files of renders, room responses and part renders, built whole in
// memory for the one whole-file writer (platform/write_whole.hpp) or encoded
// block by block into an EncodedFile, and the WAV header of every file the
// program writes (the tap's too).
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tarnvik::audio_out {

class AudioEncoder;
class EncodedFile;

// The sample format of a WAV file the render command writes.
enum class Format : std::uint8_t { F32 = 0, S24 = 1, S16 = 2 };

// The header of a RIFF WAVE file of `count` channels at `rate` hertz whose
// samples take `data` bytes: F32 and S24 have the extensible header (68 bytes)
// with a channel mask of the lowest bits and the IEEE float or PCM sub-format,
// S16 the plain PCM header (44 bytes). The header's two sizes, the RIFF size at
// byte 4 and the data size in its last four bytes, are the only bytes that
// depend on `data`, which must leave room for the RIFF size (header - 8 + data).
std::vector<char> wav_header(std::uint32_t count, std::uint32_t rate, Format format, std::uint32_t data);

// A whole RIFF WAVE file of the channels (interleaved frame by frame, as many
// frames as the shortest channel has) at `rate` hertz. F32 and S24 use the
// extensible header (68 bytes) with a channel mask of the lowest bits, S16 the
// plain PCM header (44 bytes). Integers: clamped to -1..1, scaled by
// 2^(bits-1) - 1, rounded half away from zero; NaN gives 0. A file whose
// sizes would not fit the header's 32-bit fields is refused with a sentence.
std::expected<std::vector<char>, std::string> wav_file(std::span<const std::span<const float>> channels,
                                                       std::uint32_t rate, Format format);

// A stereo encoder writing the same file as `wav_file` block by block into
// `file`, which must outlive it; the header's sizes are filled in at the end.
// A stream that outgrows the 32-bit sizes fails with `wav_file`'s sentence.
std::expected<std::unique_ptr<AudioEncoder>, std::string> wav_encoder(EncodedFile& file, std::uint32_t rate,
                                                                      Format format);
}  // namespace tarnvik::audio_out
