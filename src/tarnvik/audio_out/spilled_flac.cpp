/*
 * Writes a levelled sound that waits in spill files as a FLAC file. write_flac_from opens the
 * output and runs the callback with its encoder, and hand_out, given the level and both spills,
 * passes each left and right span to that encoder's take.
 */
#include "tarnvik/audio_out/spilled_flac.hpp"

#include "tarnvik/audio_out/encoded_file.hpp"
#include "tarnvik/audio_out/flac_file.hpp"

namespace tarnvik::audio_out {

std::expected<void, std::string> write_spilled_flac(const std::filesystem::path& path,
                                                    const tarnvik_core::loudness::SpilledLevel& level,
                                                    tarnvik_core::loudness::Spill& sound,
                                                    tarnvik_core::loudness::Spill& scratch, std::uint32_t rate,
                                                    int bits, platform::WriteMode mode,
                                                    const std::function<std::string()>& store_error) {
    return write_flac_from(path, rate, bits, mode, [&](AudioEncoder& encoder) -> std::expected<void, std::string> {
        const bool read = tarnvik_core::loudness::hand_out(
            level, sound, scratch,
            [&](std::span<const float> left, std::span<const float> right) { return encoder.take(left, right); });
        // A false from hand_out is reported as the caller's store_error() sentence instead of a
        // result.
        if (!read) return std::unexpected(store_error());
        return {};
    });
}

}  // namespace tarnvik::audio_out
