#include "tarnvik/audio_out/flac_file.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "tarnvik/audio_out/encoded_file.hpp"
#include "tarnvik/audio_out/flac_stream.hpp"
#include "tarnvik/platform/write_whole.hpp"
#include "tarnvik_core/render.hpp"

namespace tarnvik::audio_out {

std::vector<int32_t> flac_samples(const tarnvik_core::render::Rendered& render, int bits) {
    const size_t frames = std::min(render.left.size(), render.right.size());
    std::vector<int32_t> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        out[2 * i] = pcm_integer(render.left[i], bits);
        out[2 * i + 1] = pcm_integer(render.right[i], bits);
    }
    return out;
}

std::expected<void, std::string> write_flac(const std::filesystem::path& path,
                                            const tarnvik_core::render::Rendered& render, int bits,
                                            platform::WriteMode mode) {
    auto part = platform::PartFile::open(path, mode);
    if (!part) return std::unexpected(part.error());
    EncodedFile file(std::move(*part));  // removed unless finished
    auto encoder = flac_encoder(file, render.rate, bits);
    if (!encoder) return std::unexpected(path.string() + ": " + encoder.error());
    encode(render, **encoder);
    auto written = (*encoder)->finish();
    if (written) written = file.finish();
    if (!written && !written.error().starts_with(path.string() + ": "))
        return std::unexpected(path.string() + ": " + written.error());
    return written;
}

}  // namespace tarnvik::audio_out
