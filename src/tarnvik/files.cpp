#include "tarnvik/files.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include <FLAC++/encoder.h>

#include "tarnvik/platform/write_whole.hpp"
#include "tarnvik_core/render.hpp"

namespace tarnvik {
namespace fs = std::filesystem;
namespace {

constexpr unsigned BLOCK = 4096;

// Collects the encoder's stream in memory; the header is rewritten at the end
// through seek, so the buffer must support writes at any offset.
class MemoryEncoder final : public FLAC::Encoder::Stream {
public:
    std::vector<char> bytes;

protected:
    FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte buffer[], size_t count, uint32_t, uint32_t) override {
        if (position_ + count > bytes.size()) bytes.resize(position_ + count);
        std::memcpy(bytes.data() + position_, buffer, count);
        position_ += count;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    FLAC__StreamEncoderSeekStatus seek_callback(FLAC__uint64 offset) override {
        if (offset > bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        position_ = offset;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }
    FLAC__StreamEncoderTellStatus tell_callback(FLAC__uint64* offset) override {
        *offset = position_;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

private:
    size_t position_ = 0;
};

}  // namespace

std::vector<int32_t> flac_samples(const tarnvik_core::render::Rendered& render, int bits) {
    const size_t frames = std::min(render.left.size(), render.right.size());
    const float scale = static_cast<float>((1 << (bits - 1)) - 1);
    auto convert = [scale](float x) -> int32_t {
        if (std::isnan(x)) return 0;
        x = std::clamp(x, -1.0f, 1.0f);
        return static_cast<int32_t>(std::round(x * scale));  // within +-scale: no overflow
    };
    std::vector<int32_t> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        out[2 * i] = convert(render.left[i]);
        out[2 * i + 1] = convert(render.right[i]);
    }
    return out;
}

std::expected<void, std::string> write_flac(const fs::path& path, const tarnvik_core::render::Rendered& render, int bits) {
    const std::vector<int32_t> samples = flac_samples(render, bits);
    const size_t frames = samples.size() / 2;

    MemoryEncoder encoder;
    bool settings_ok = encoder.set_channels(2) && encoder.set_bits_per_sample(static_cast<uint32_t>(bits)) &&
                       encoder.set_sample_rate(render.rate) && encoder.set_blocksize(BLOCK) &&
                       encoder.set_do_mid_side_stereo(true) && encoder.set_loose_mid_side_stereo(false) &&
                       encoder.set_max_lpc_order(10) && encoder.set_qlp_coeff_precision(15) &&
                       encoder.set_apodization("tukey(0.4)") && encoder.set_do_qlp_coeff_prec_search(false) &&
                       encoder.set_do_exhaustive_model_search(false) && encoder.set_min_residual_partition_order(0) &&
                       encoder.set_max_residual_partition_order(4) &&
                       encoder.set_streamable_subset(false) && encoder.set_total_samples_estimate(frames);
    // The encoder's own state names are no sentence for a user: a failure here
    // can only be a sound the format cannot carry.
    const auto refused = [&] {
        return std::unexpected(fmt::format("{}: FLAC cannot hold {} bits at {} Hz", path.string(), bits, render.rate));
    };
    if (!settings_ok || encoder.init() != FLAC__STREAM_ENCODER_INIT_STATUS_OK) return refused();
    for (size_t first = 0; first < frames; first += BLOCK) {
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(BLOCK, frames - first));
        if (!encoder.process_interleaved(samples.data() + 2 * first, count)) {
            encoder.finish();
            return refused();
        }
    }
    if (!encoder.finish()) return refused();

    // Every file declares a fixed block size of 4096: the encoder lowers the
    // minimum to a shorter last block, which the format does not count.
    std::vector<char>& bytes = encoder.bytes;
    if (bytes.size() > 12 && std::memcmp(bytes.data(), "fLaC", 4) == 0 && (bytes[4] & 0x7f) == 0) {
        bytes[8] = bytes[10];
        bytes[9] = bytes[11];
    }
    return platform::write_whole(path, bytes);
}

}  // namespace tarnvik
