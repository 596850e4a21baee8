#include "tarnvik/audio_out/spilled_flac.hpp"

#include "tarnvik/audio_out/encoded_file.hpp"
#include "tarnvik/audio_out/flac_stream.hpp"

namespace tarnvik::audio_out {

std::expected<void, std::string> write_spilled_flac(const std::filesystem::path& path,
                                                    const tarnvik_core::loudness::SpilledLevel& level,
                                                    tarnvik_core::loudness::Spill& sound,
                                                    tarnvik_core::loudness::Spill& scratch, std::uint32_t rate,
                                                    int bits, platform::WriteMode mode,
                                                    const std::function<std::string()>& store_error) {
    auto part = platform::PartFile::open(path, mode);
    if (!part) return std::unexpected(part.error());
    EncodedFile file(std::move(*part));  // removed unless finished
    auto encoder = flac_encoder(file, rate, bits);
    if (!encoder) return std::unexpected(path.string() + ": " + encoder.error());
    const bool read = tarnvik_core::loudness::hand_out(
        level, sound, scratch, [&](std::span<const float> left, std::span<const float> right) {
            return (*encoder)->take(left, right);
        });
    if (!read) return std::unexpected(store_error());
    auto written = (*encoder)->finish();
    if (written) written = file.finish();
    if (!written && !written.error().starts_with(path.string() + ": "))
        return std::unexpected(path.string() + ": " + written.error());
    return written;
}

}  // namespace tarnvik::audio_out
