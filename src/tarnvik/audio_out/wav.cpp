/*
 * Builds RIFF WAVE bytes. wav_header assembles the plain 44-byte PCM header or the 68-byte
 * extensible one. put_frames interleaves the channels as little-endian float bits or pcm_integer
 * values, and fits refuses any length whose sizes overflow the 32-bit fields. wav_file builds a
 * whole file in one vector. wav_encoder's WavStream writes a header counting no data, appends each
 * block through the EncodedFile, and on finish overwrites only the two size fields with write_at.
 */
#include "tarnvik/audio_out/wav.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "tarnvik/audio_out/encoded_file.hpp"
#include "tarnvik/audio_out/sample_integer.hpp"

namespace tarnvik::audio_out {

namespace {

// Little-endian, low byte first; only the low 16 bits of v are written.
void put16(std::vector<char>& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::vector<char>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void put_text(std::vector<char>& out, const char* text) { out.insert(out.end(), text, text + std::strlen(text)); }

// The GUID tail shared by the PCM and IEEE-float sub-formats.
constexpr unsigned char GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Bytes per sample: 2, 3 (packed 24-bit) or 4 for F32.
std::uint32_t sample_width(Format format) { return format == Format::S16 ? 2 : format == Format::S24 ? 3 : 4; }

// 68 = 12 (RIFF, size, WAVE) + 8 (fmt chunk head) + 40 (extensible fmt body) + 8 (data chunk
// head); the plain fmt body of 16 gives 44.
std::uint64_t header_bytes(Format format) { return format == Format::S16 ? 44 : 68; }

std::uint64_t data_bytes(std::uint64_t frames, std::uint32_t channels, Format format) {
    return frames * channels * sample_width(format);
}

std::string too_long(std::uint64_t frames) {
    return std::to_string(frames) + " frames are too long for a WAV file, whose sizes hold at most 4 GiB; write .flac";
}

// Whether the sizes of `frames` fit the header's 32-bit fields.
bool fits(std::uint64_t frames, std::uint32_t channels, Format format) {
    // header - 8 is what the RIFF size counts besides the data. For S16 stereo, 36 + frames * 4
    // must stay at or below 4294967295, so at most 1073741814 frames fit. The data size, being
    // smaller, then fits too.
    return header_bytes(format) - 8 + data_bytes(frames, channels, format) <= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

std::vector<char> wav_header(std::uint32_t count, std::uint32_t rate, Format format, std::uint32_t data) {
    const std::uint32_t width = sample_width(format);
    const bool extensible = format != Format::S16;
    const std::uint64_t header = header_bytes(format);
    std::vector<char> out;
    out.reserve(static_cast<std::size_t>(header));
    put_text(out, "RIFF");
    // The RIFF size counts every byte after its own field.
    put32(out, static_cast<std::uint32_t>(header - 8 + data));
    put_text(out, "WAVEfmt ");
    put32(out, extensible ? 40 : 16);
    put16(out, extensible ? 0xFFFE : 1);
    put16(out, count);
    put32(out, rate);
    // The byte rate is computed in 64 bits and capped. For example, 48000 Hz stereo F32 gives
    // 48000 * 2 * 4 = 384000.
    put32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{rate} * count * width,
                                                                  std::numeric_limits<std::uint32_t>::max())));
    put16(out, count * width);
    put16(out, width * 8);
    if (extensible) {
        // 22 extension bytes (valid bits 2, mask 4, sub-format 16) after the 18 fixed bytes make
        // the 40-byte fmt body.
        put16(out, 22);
        put16(out, width * 8);  // valid bits
        // The mask sets the lowest count bits, so 2 channels give 3. The count >= 32 branch avoids
        // shifting a 32-bit value by 32.
        put32(out, count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1);
        // These two code bytes and GUID_TAIL together make the 16-byte sub-format GUID.
        put16(out, format == Format::F32 ? 3 : 1);  // sub-format: IEEE float or PCM
        out.insert(out.end(), GUID_TAIL, GUID_TAIL + sizeof GUID_TAIL);
    }
    put_text(out, "data");
    put32(out, data);
    return out;
}

namespace {

// Writes frames `first` .. `first + frames` of the channels at `bytes`:
// little-endian, frame by frame. Returns the end of what it wrote.
char* put_frames(char* bytes, std::span<const std::span<const float>> channels, std::size_t first,
                 std::size_t frames, Format format) {
    const std::uint32_t width = sample_width(format);
    // Frame outer and channel inner gives interleaving. right must hold at least as many frames as
    // are asked for.
    for (std::size_t f = first; f < first + frames; ++f) {
        for (auto channel : channels) {
            const float sample = channel[f];
            std::uint32_t value;
            if (format == Format::F32) {
                std::memcpy(&value, &sample, 4);
            } else {
                value = static_cast<std::uint32_t>(pcm_integer(sample, static_cast<int>(width) * 8));
            }
            // Bytes go out low first whatever the host's order. For integers only the low width
            // bytes of the two's-complement value are kept, so -1 in S24 becomes FF FF FF.
            for (std::uint32_t b = 0; b < width; ++b) *bytes++ = static_cast<char>((value >> (8 * b)) & 0xFF);
        }
    }
    return bytes;
}

// A stereo WAV file written as its blocks come: the header first with the
// sizes of no frames, the sizes filled in when the stream ends.
class WavStream final : public AudioEncoder {
public:
    WavStream(EncodedFile& file, std::uint32_t rate, Format format) : file_(file), rate_(rate), format_(format) {}

    // wav_encoder calls this before any take.
    std::expected<void, std::string> start() { return file_.append(wav_header(CHANNELS, rate_, format_, 0)); }

    bool take(std::span<const float> left, std::span<const float> right) override {
        // After a failure every take refuses, and finish reports the first error.
        if (!error_.empty()) return false;
        // The check is made on the running total before anything is written, so a block that would
        // overflow the sizes never reaches the file, and frames_ keeps the last total that fit.
        if (!fits(frames_ + left.size(), CHANNELS, format_)) {
            error_ = too_long(frames_ + left.size());
            return false;
        }
        // The buffer only grows, so blocks of equal size reuse it.
        bytes_.resize(std::max<std::size_t>(bytes_.size(), data_bytes(left.size(), CHANNELS, format_)));
        const std::span<const float> channels[] = {left, right};
        const char* end = put_frames(bytes_.data(), channels, 0, left.size(), format_);
        if (auto written = file_.append(std::span<const char>(bytes_.data(), end)); !written) {
            error_ = written.error();
            return false;
        }
        // frames_ counts only the blocks the file accepted, so finish's sizes match the bytes
        // written.
        frames_ += left.size();
        return true;
    }

    std::expected<void, std::string> finish() override {
        if (!error_.empty()) return std::unexpected(error_);
        // The sizes fit: every block was checked.
        const auto data = static_cast<std::uint32_t>(data_bytes(frames_, CHANNELS, format_));
        const std::vector<char> header = wav_header(CHANNELS, rate_, format_, data);
        // The RIFF size at byte 4 and the data size in the last four bytes of the header.
        if (auto riff = file_.write_at(4, std::span(header).subspan(4, 4)); !riff) return riff;
        return file_.write_at(header.size() - 4, std::span(header).last(4));
    }

private:
    static constexpr std::uint32_t CHANNELS = 2;

    EncodedFile& file_;
    std::uint32_t rate_;
    Format format_;
    std::uint64_t frames_ = 0;
    std::vector<char> bytes_;  // one block's samples; grows once, to the largest block
    std::string error_;        // the first failure
};

}  // namespace

std::expected<std::vector<char>, std::string> wav_file(std::span<const std::span<const float>> channels,
                                                       std::uint32_t rate, Format format) {
    // frames is the shortest channel's length; longer channels' extra samples are left out, and no
    // channels give no frames.
    std::size_t frames = channels.empty() ? 0 : channels[0].size();
    for (auto channel : channels) frames = std::min(frames, channel.size());
    const std::uint32_t count = static_cast<std::uint32_t>(channels.size());
    // Refused before anything is allocated.
    if (!fits(frames, count, format)) return std::unexpected(too_long(frames));
    const auto data = static_cast<std::uint32_t>(data_bytes(frames, count, format));
    std::vector<char> out = wav_header(count, rate, format, data);
    const std::size_t at = out.size();
    // The resize makes room for exactly data bytes, which put_frames fills.
    out.resize(at + data);
    put_frames(out.data() + at, channels, 0, frames, format);
    return out;
}

std::expected<std::unique_ptr<AudioEncoder>, std::string> wav_encoder(EncodedFile& file, std::uint32_t rate,
                                                                      Format format) {
    auto encoder = std::make_unique<WavStream>(file, rate, format);
    // If the header cannot be written, the encoder is destroyed and only the error is returned.
    if (auto started = encoder->start(); !started) return std::unexpected(started.error());
    return encoder;
}

}  // namespace tarnvik::audio_out
