#pragma once
// Reading FLAC and WAV files into stereo 32-bit float samples, for the compare
// player and the loudness listing.
//
//   file bytes ─► "fLaC": FLAC decoder ─┐
//              └► "RIFF": WAV reader ───┴─► floats in -1..1 ─► stereo fold ─► [resample]
//
// A file is decoded block by block as its bytes are read, so measuring one
// holds a block, not the file. The kind is told by the first four bytes, never
// by the name. Damage after the first good sample ends the signal there without
// a failure; every failure is one sentence "{path}: {why}". Headers are outside
// input: a file that says it has no channels or a sample rate of 0 is refused,
// no buffer is sized from a header's claim alone, and samples that are not
// finite numbers (NaN, infinities) are refused rather than measured.
// Pure functions; any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnvik_core::audio {

// The most each kind of input may hold: a song or a text is far smaller, and
// none of them may take the machine's memory.
inline constexpr std::uintmax_t MOST_MIDI_BYTES = std::uintmax_t{64} << 20;
inline constexpr std::uintmax_t MOST_TEXT_BYTES = std::uintmax_t{16} << 20;  // event lists, presets
inline constexpr std::uintmax_t MOST_AUDIO_BYTES = std::uintmax_t{2} << 30;

// Whether the reader follows a link at the end of the path, or refuses it
// (the system's sentence for a link loop): files a peer names are read as
// themselves, never through a link.
enum class Links : bool { Follow, Refuse };

// The one bounded reader every input goes through: the whole file's bytes, or
// the reason without the path ("not a regular file", "the file is larger than
// {limit}", the system's sentence). Only regular files are read; the file is
// opened without blocking and then looked at, so a FIFO or a device never
// stalls or floods it, and a file that grows past the limit while read is refused.
std::expected<std::vector<std::uint8_t>, std::string> read_whole(const std::filesystem::path& path,
                                                                  std::uintmax_t most_bytes,
                                                                  Links links = Links::Follow);

// "16 MiB", "2 GiB": a limit as the refusals name it.
std::string limit_text(std::uintmax_t bytes);

// Interleaved stereo (left, right, left, ...) at a rate in hertz.
struct Interleaved {
    std::vector<float> samples;
    std::uint32_t rate = 0;
};

// A file's sound split into its two channels.
struct Split {
    std::vector<float> left;
    std::vector<float> right;  // as long as `left`
    double rate = 0.0;         // hertz
};

// The longest sound decoded, whatever the file's size: a FLAC frame of silence
// takes a few bytes for 65535 frames, and an 8-bit mono WAV grows eightfold as
// stereo floats. 2^28 frames are 93 minutes at 48 kHz, 2 GiB as stereo floats.
inline constexpr std::uint64_t MOST_FRAMES = std::uint64_t{1} << 28;

// A path as failure sentences name it: its text, or "an empty path".
std::string path_text(const std::filesystem::path& path);

// One block of a file's sound: interleaved stereo frames (at most 65535) at `rate` hertz.
using OnBlock = std::function<void(std::span<const float> stereo, std::uint32_t rate)>;

// What a whole read handed over.
struct Streamed {
    std::uint64_t frames = 0;
    std::uint32_t rate = 0;  // hertz, as the file states it
};

// Decodes the file (through the checks of `read_whole`, at most
// MOST_AUDIO_BYTES) and hands each block of its sound to `block` in order, or
// fails with "{path}: {why}". A WAV file whose header counts more than
// `most_frames` frames is refused before any sample is decoded; a FLAC stream
// (whose stated count may be anything) when its frames pass the count. Blocks
// handed over before a failure belong to a refused file. A stream whose stated
// minimum block size the decoder refuses is read again with the maximum in its
// place, when nothing was handed over.
std::expected<Streamed, std::string> read_blocks(const std::filesystem::path& path, const OnBlock& block,
                                                 std::uint64_t most_frames = MOST_FRAMES);

// A file as interleaved stereo at its own rate, or "{path}: {why}" as `read_blocks` says it.
std::expected<Interleaved, std::string> decode(const std::filesystem::path& path);

// A FLAC stream in memory; fails with a sentence of the reader's (no path),
// among them "the file holds more than {most_frames} sample frames, the most that is read".
std::expected<Interleaved, std::string> flac(std::span<const std::uint8_t> bytes,
                                             std::uint64_t most_frames = MOST_FRAMES);

// A RIFF/WAVE file in memory; fails with a sentence of the reader's (no path),
// as `flac` does for a sound too long.
std::expected<Interleaved, std::string> wav(std::span<const std::uint8_t> bytes,
                                            std::uint64_t most_frames = MOST_FRAMES);

// `decode` of bytes already read, failing with the text alone (no path);
// `flac_decoder`, when given, stands in for `flac` so checks can exercise the retry.
using FlacDecoder = std::expected<Interleaved, std::string> (*)(std::span<const std::uint8_t>);
std::expected<Interleaved, std::string> decode_bytes(std::span<const std::uint8_t> bytes,
                                                     FlacDecoder flac_decoder = nullptr);

// Folds interleaved samples of `channels` channels (at least 1) to stereo:
// mono is doubled, channels from the third on are dropped, and a last frame
// without its second sample is dropped.
std::vector<float> stereo(std::vector<float> samples, std::uint16_t channels);

// The file's two channels at its own rate, or the sentence of `decode`.
std::expected<Split, std::string> read_audio_file(const std::filesystem::path& path);

// The file's two channels at `rate` hertz (Catmull-Rom when the rates differ),
// or the sentence of `decode`. A `rate` of 0 gives two empty channels.
std::expected<Split, std::string> load_audio(const std::filesystem::path& path, std::uint32_t rate);

// A file's length as its header states it, read without decoding: a FLAC
// stream info's total of frames (0 when the stream leaves it open), a WAV data
// chunk's size divided by its block align. Nothing when the file is neither,
// or its header cannot be read. A claim, not a promise: decoding may give fewer.
struct Stated {
    std::uint64_t frames = 0;
    std::uint32_t rate = 0;  // hertz
};
std::optional<Stated> stated_length(const std::filesystem::path& path);

// The resampling step of `load_audio`, on interleaved stereo at `from` hertz.
Split resample(const Interleaved& sound, std::uint32_t rate);

}  // namespace tarnvik_core::audio
