// The lengths that FLAC and WAV headers state, so that a caller can tell what
// decoding a file would take before it decodes.
#include <array>
#include <cstring>
#include <fstream>

#include "tarnvik_core/audio.hpp"

namespace tarnvik_core::audio {
namespace {

std::uint32_t header_le32(const unsigned char* b) {
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

// The stream info block follows "fLaC" and its 4-byte block header: 34 bytes,
// the rate in bits 80..99 and the total in bits 108..143 (big-endian).
std::optional<Stated> flac_stated(std::ifstream& in) {
    std::array<unsigned char, 38> b{};
    if (!in.read(reinterpret_cast<char*>(b.data()), b.size())) return std::nullopt;
    if ((b[0] & 0x7F) != 0) return std::nullopt;  // the first block must be the stream info
    const unsigned char* info = b.data() + 4;
    Stated stated;
    stated.rate = std::uint32_t{info[10]} << 12 | std::uint32_t{info[11]} << 4 | std::uint32_t{info[12]} >> 4;
    stated.frames = std::uint64_t{info[13] & 0x0Fu} << 32 | std::uint64_t{info[14]} << 24 |
                    std::uint64_t{info[15]} << 16 | std::uint64_t{info[16]} << 8 | std::uint64_t{info[17]};
    return stated;
}

// Walks the RIFF chunks up to "data"; the rate and block align come from "fmt ".
std::optional<Stated> wav_stated(std::ifstream& in) {
    std::array<unsigned char, 8> riff_rest{};
    if (!in.read(reinterpret_cast<char*>(riff_rest.data()), riff_rest.size())) return std::nullopt;
    if (std::memcmp(riff_rest.data() + 4, "WAVE", 4) != 0) return std::nullopt;
    std::uint32_t block_align = 0;
    std::uint32_t rate = 0;
    for (int chunk = 0; chunk < 4096; ++chunk) {
        std::array<unsigned char, 8> head{};
        if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
        const std::uint32_t size = header_le32(head.data() + 4);
        if (std::memcmp(head.data(), "fmt ", 4) == 0 && size >= 16) {
            std::array<unsigned char, 16> fmt{};
            if (!in.read(reinterpret_cast<char*>(fmt.data()), fmt.size())) return std::nullopt;
            rate = header_le32(fmt.data() + 4);
            block_align = std::uint32_t{fmt[12]} | std::uint32_t{fmt[13]} << 8;
            in.seekg(static_cast<std::streamoff>(size - 16 + (size & 1)), std::ios::cur);
        } else if (std::memcmp(head.data(), "data", 4) == 0) {
            if (block_align == 0) return std::nullopt;
            return Stated{size / block_align, rate};
        } else {
            in.seekg(static_cast<std::streamoff>(size) + (size & 1), std::ios::cur);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<Stated> stated_length(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::array<char, 4> magic{};
    if (!in.read(magic.data(), magic.size())) return std::nullopt;
    if (std::memcmp(magic.data(), "fLaC", 4) == 0) return flac_stated(in);
    if (std::memcmp(magic.data(), "RIFF", 4) == 0) return wav_stated(in);
    return std::nullopt;
}

}  // namespace tarnvik_core::audio
