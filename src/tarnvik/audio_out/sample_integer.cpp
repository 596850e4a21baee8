#include "tarnvik/audio_out/sample_integer.hpp"

namespace tarnvik::audio_out {

std::int32_t pcm_integer(float sample, int bits) {
    const float scale = static_cast<float>((1 << (bits - 1)) - 1);
    // NaN passes the limits and is rounded to 0. The scaled float has at most
    // 24 significant bits under 2^23, so its rounding in double precision is exact.
    const float limited = sample < -1.0f ? -1.0f : 1.0f < sample ? 1.0f : sample;
    return round_to<std::int32_t>(static_cast<double>(limited * scale), -static_cast<double>(scale),
                                  static_cast<double>(scale));
}

void pcm_interleaved(std::span<const float> left, std::span<const float> right, int bits,
                     std::span<std::int32_t> out) {
    for (std::size_t i = 0; i < left.size(); ++i) {
        out[2 * i] = pcm_integer(left[i], bits);
        out[2 * i + 1] = pcm_integer(right[i], bits);
    }
}

}  // namespace tarnvik::audio_out
