/*
 * Writes FLAC files through an EncodedFile over a part file. write_flac_from opens the part file,
 * builds the encoder, lets the caller's fill feed it, then ends the stream and finishes the file.
 * write_flac fills from a finished render, and flac_samples gives the interleaved integers for
 * checks.
 */
#include "tarnvik/audio_out/flac_file.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "tarnvik/audio_out/encoded_file.hpp"
#include "tarnvik/audio_out/flac_stream.hpp"
#include "tarnvik/audio_out/sample_integer.hpp"
#include "tarnvik/platform/write_whole.hpp"
#include "tarnvik_core/render.hpp"

namespace tarnvik::audio_out {

std::vector<int32_t> flac_samples(const tarnvik_core::render::Rendered& render, int bits) {
    const size_t frames = std::min(render.left.size(), render.right.size());
    // Interleaved left then right, two integers a frame; the longer channel's extra samples are
    // dropped.
    std::vector<int32_t> out(frames * 2);
    pcm_interleaved(std::span(render.left).first(frames), std::span(render.right).first(frames), bits, out);
    return out;
}

std::expected<void, std::string> write_flac_from(
    const std::filesystem::path& path, std::uint32_t rate, int bits, platform::WriteMode mode,
    const std::function<std::expected<void, std::string>(AudioEncoder&)>& fill) {
    // The file's sentences name the path already; the encoder's do not.
    const std::string named = path.string() + ": ";
    auto failed = [&](const std::string& why) {
        // A sentence that already starts with the path stays as it is, so the path is never named
        // twice.
        return std::unexpected(why.starts_with(named) ? why : named + why);
    };
    auto part = platform::PartFile::open(path, mode);
    if (!part) return std::unexpected(part.error());
    EncodedFile file(std::move(*part));  // removed unless finished
    auto encoder = flac_encoder(file, rate, bits);
    if (!encoder) return failed(encoder.error());
    if (auto filled = fill(**encoder); !filled) return filled;
    auto written = (*encoder)->finish();
    // The file is finished only once the encoder has filled in its header; either failure gets the
    // path.
    if (written) written = file.finish();
    if (!written) return failed(written.error());
    return written;
}

std::expected<void, std::string> write_flac(const std::filesystem::path& path,
                                            const tarnvik_core::render::Rendered& render, int bits,
                                            platform::WriteMode mode) {
    return write_flac_from(path, render.rate, bits, mode, [&](AudioEncoder& encoder) -> std::expected<void, std::string> {
        // encode stops at a refused block without saying so; the encoder's finish then reports
        // why.
        encode(render, encoder);
        return {};
    });
}

}  // namespace tarnvik::audio_out
