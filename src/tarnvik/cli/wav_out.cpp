/*
 * Builds a whole WAV file in memory from one float span per channel. The format picks the sample
 * width: s16 gets the plain 44-byte header, while s24 and f32 get the 68-byte extensible header
 * with its channel mask and sub-format. After the header, samples are interleaved frame by frame
 * in little-endian order. to_integer turns floats into the integer samples, and word names a
 * format.
 */
#include "tarnvik/cli/wav_out.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "tarnvik_core/numbers.hpp"

namespace tarnvik {

// Any value outside the three enumerators falls through to "f32".
std::string_view word(Format format) {
    switch (format) {
        case Format::F32: return "f32";
        case Format::S24: return "s24";
        case Format::S16: return "s16";
    }
    return "f32";
}

}  // namespace tarnvik

namespace tarnvik::cli {
namespace {

void put16(std::vector<char>& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first, so the 32-bit value lands little-endian.
void put32(std::vector<char>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void put_text(std::vector<char>& out, const char* text) { out.insert(out.end(), text, text + std::strlen(text)); }

// The GUID tail shared by the PCM and IEEE-float sub-formats.
constexpr unsigned char GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

// NaN becomes 0. Anything else is clamped to -1..1 and scaled symmetrically, so 1.0 at 16 bits
// gives 32767 and -1.0 gives -32767. Any bits other than 16 use the 24-bit scale.
std::int32_t to_integer(float sample, int bits) {
    if (std::isnan(sample)) return 0;
    const float clamped = std::clamp(sample, -1.0f, 1.0f);
    const float scale = bits == 16 ? 32767.0f : 8388607.0f;
    return tarnvik_core::numbers::round_saturate<std::int32_t>(clamped * scale);
}

std::expected<std::vector<char>, std::string> wav_file(std::span<const std::span<const float>> channels,
                                                       std::uint32_t rate, Format format) {
    // The shortest channel sets the frame count; longer channels' extra samples are dropped. No
    // channels means zero frames.
    std::size_t frames = channels.empty() ? 0 : channels[0].size();
    for (auto channel : channels) frames = std::min(frames, channel.size());
    const std::uint32_t count = static_cast<std::uint32_t>(channels.size());
    const std::uint32_t width = format == Format::S16 ? 2 : format == Format::S24 ? 3 : 4;
    const bool extensible = format != Format::S16;
    // 44 is 12 (RIFF/WAVE) + 24 (fmt chunk) + 8 (data header); the extensible fmt adds 24 bytes,
    // giving 68.
    const std::uint64_t header = extensible ? 68 : 44;
    const std::uint64_t data = static_cast<std::uint64_t>(frames) * count * width;
    // The RIFF size field counts every byte after its own first 8, so that sum must fit in 32
    // bits.
    if (header - 8 + data > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(std::to_string(frames) +
                               " frames are too long for a WAV file, whose sizes hold at most 4 GiB; write .flac");

    std::vector<char> out;
    out.reserve(static_cast<std::size_t>(header + data));
    put_text(out, "RIFF");
    put32(out, static_cast<std::uint32_t>(header - 8 + data));
    put_text(out, "WAVEfmt ");
    put32(out, extensible ? 40 : 16);
    put16(out, extensible ? 0xFFFE : 1);
    put16(out, count);
    put32(out, rate);
    // The byte rate is clamped rather than refused.
    put32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{rate} * count * width,
                                                                  std::numeric_limits<std::uint32_t>::max())));
    put16(out, count * width);
    put16(out, width * 8);
    if (extensible) {
        put16(out, 22);
        put16(out, width * 8);  // valid bits
        // One bit per channel: 2 channels give 0b11 = 3, and 32 or more set every bit.
        put32(out, count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1);
        put16(out, format == Format::F32 ? 3 : 1);  // sub-format: IEEE float or PCM
        out.insert(out.end(), GUID_TAIL, GUID_TAIL + sizeof GUID_TAIL);
    }
    put_text(out, "data");
    put32(out, static_cast<std::uint32_t>(data));
    // The samples go straight into their place: little-endian, frame by frame.
    std::size_t at = out.size();
    out.resize(static_cast<std::size_t>(header + data));
    char* bytes = out.data();
    for (std::size_t f = 0; f < frames; ++f) {
        for (auto channel : channels) {
            const float sample = channel[f];
            std::uint32_t value;
            if (format == Format::F32) {
                std::memcpy(&value, &sample, 4);
            } else {
                // The signed result cast to unsigned keeps its two's-complement bits, so a
                // negative s24 sample's low three bytes are still correct.
                value = static_cast<std::uint32_t>(to_integer(sample, static_cast<int>(width) * 8));
            }
            for (std::uint32_t b = 0; b < width; ++b) bytes[at++] = static_cast<char>((value >> (8 * b)) & 0xFF);
        }
    }
    return out;
}

}  // namespace tarnvik::cli
