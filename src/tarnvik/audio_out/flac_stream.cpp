#include "tarnvik/audio_out/flac_stream.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include <FLAC++/encoder.h>
#include <fmt/format.h>

#include "tarnvik/audio_out/sample_integer.hpp"

namespace tarnvik::audio_out {
namespace {

constexpr unsigned BLOCK = 4096;

// The stream's first bytes: "fLaC", the metadata block header, the block sizes.
constexpr std::size_t HEAD_BYTES = 12;

// The library's encoder with its output going into the file.
class Writer final : public FLAC::Encoder::Stream {
public:
    explicit Writer(EncodedFile& file) : file_(file) {}
    // The library's destructor ends an unfinished stream through the callbacks, which must
    // still be ours then: end it here, writing nothing more (the file is being abandoned).
    ~Writer() override {
        discarding_ = true;
        finish();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    EncodedFile& file() { return file_; }
    std::string& error() { return error_; }  // the first failure
    const std::array<char, HEAD_BYTES>& head() const { return head_; }

    // A refusal of the library's own (not a write the file refused, which says why itself).
    void fail_with_state() {
        if (error_.empty()) error_ = "FLAC could not encode the sound";
    }

private:
    FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte buffer[], size_t count, uint32_t,
                                                  uint32_t) override {
        if (discarding_) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        const std::span<const char> bytes(reinterpret_cast<const char*>(buffer), count);
        // A copy of the head, for the block-size correction at the end.
        for (std::size_t i = 0; i < count && position_ + i < HEAD_BYTES; ++i)
            head_[static_cast<std::size_t>(position_ + i)] = bytes[i];
        const std::uint64_t inside = std::min<std::uint64_t>(count, file_.size() - std::min(position_, file_.size()));
        if (inside > 0) {
            if (auto written = file_.write_at(position_, bytes.first(inside)); !written) return refuse(written.error());
        }
        if (inside < count) {
            if (auto written = file_.append(bytes.subspan(inside)); !written) return refuse(written.error());
        }
        position_ += count;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    FLAC__StreamEncoderSeekStatus seek_callback(FLAC__uint64 offset) override {
        if (discarding_) return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
        if (offset > file_.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        position_ = offset;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }
    FLAC__StreamEncoderTellStatus tell_callback(FLAC__uint64* offset) override {
        *offset = position_;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }
    FLAC__StreamEncoderWriteStatus refuse(std::string why) {
        if (error_.empty()) error_ = std::move(why);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }

    EncodedFile& file_;
    std::array<char, HEAD_BYTES> head_{};
    std::uint64_t position_ = 0;
    std::string error_;
    bool discarding_ = false;
};

class FlacStream final : public AudioEncoder {
public:
    FlacStream(EncodedFile& file, int bits) : writer_(file), bits_(bits) {}

    // The library's state names are no sentence for a user: a refusal here is
    // the file's when it refused the stream's first bytes (a full disk), else a
    // sound the format cannot carry.
    std::expected<void, std::string> start(std::uint32_t rate) {
        FLAC::Encoder::Stream& encoder = writer_;
        const bool settings_ok =
            encoder.set_channels(2) && encoder.set_bits_per_sample(static_cast<std::uint32_t>(bits_)) &&
            encoder.set_sample_rate(rate) && encoder.set_blocksize(BLOCK) && encoder.set_do_mid_side_stereo(true) &&
            encoder.set_loose_mid_side_stereo(false) && encoder.set_max_lpc_order(10) &&
            encoder.set_qlp_coeff_precision(15) && encoder.set_apodization("tukey(0.4)") &&
            encoder.set_do_qlp_coeff_prec_search(false) && encoder.set_do_exhaustive_model_search(false) &&
            encoder.set_min_residual_partition_order(0) && encoder.set_max_residual_partition_order(4) &&
            encoder.set_streamable_subset(false);
        if (settings_ok && encoder.init() == FLAC__STREAM_ENCODER_INIT_STATUS_OK) return {};
        if (!writer_.error().empty()) return std::unexpected(writer_.error());
        return std::unexpected(fmt::format("FLAC cannot hold {} bits at {} Hz", bits_, rate));
    }

    bool take(std::span<const float> left, std::span<const float> right) override {
        if (!writer_.error().empty()) return false;
        const std::size_t n = left.size();
        left_.resize(std::max(left_.size(), n));  // grow once, to the largest block
        right_.resize(std::max(right_.size(), n));
        pcm_channel(left, bits_, left_);
        pcm_channel(right.first(n), bits_, right_);
        const FLAC__int32* const channels[2] = {left_.data(), right_.data()};
        if (writer_.process(channels, static_cast<std::uint32_t>(n))) return true;
        writer_.fail_with_state();
        return false;
    }

    std::expected<void, std::string> finish() override {
        if (writer_.error().empty() && !writer_.finish()) writer_.fail_with_state();
        if (!writer_.error().empty()) return std::unexpected(writer_.error());
        const auto& head = writer_.head();
        if (writer_.file().size() > HEAD_BYTES && std::memcmp(head.data(), "fLaC", 4) == 0 && (head[4] & 0x7f) == 0) {
            const std::array<char, 2> most = {head[10], head[11]};
            return writer_.file().write_at(8, most);
        }
        return {};
    }

private:
    Writer writer_;
    int bits_;
    std::vector<std::int32_t> left_, right_;  // one block, a channel each
};

}  // namespace

std::expected<std::unique_ptr<AudioEncoder>, std::string> flac_encoder(EncodedFile& file, std::uint32_t rate, int bits) {
    auto encoder = std::make_unique<FlacStream>(file, bits);
    if (auto started = encoder->start(rate); !started) return std::unexpected(started.error());
    return encoder;
}

}  // namespace tarnvik::audio_out
