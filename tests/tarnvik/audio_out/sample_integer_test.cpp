// The sample conversion of the WAV and FLAC files against its definition: clamp
// to -1..1, scale by 2^(bits-1) - 1 in single precision, round halves away from zero.
#include "tarnvik/audio_out/sample_integer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace {

std::int32_t defined(float sample, int bits) {
    if (std::isnan(sample)) return 0;
    const float scale = static_cast<float>((1 << (bits - 1)) - 1);
    return static_cast<std::int32_t>(std::round(std::clamp(sample, -1.0f, 1.0f) * scale));
}

TEST(SampleInteger, MatchesTheDefinitionAcrossTheFloats) {
    for (int bits : {16, 24}) {
        // Every 97th bit pattern of the non-negative floats up to 1.5, and their negatives.
        for (std::uint32_t pattern = 0; pattern <= std::bit_cast<std::uint32_t>(1.5f); pattern += 97) {
            const float x = std::bit_cast<float>(pattern);
            ASSERT_EQ(tarnvik::audio_out::pcm_integer(x, bits), defined(x, bits)) << x << " at " << bits;
            ASSERT_EQ(tarnvik::audio_out::pcm_integer(-x, bits), defined(-x, bits)) << -x << " at " << bits;
        }
        // Halves and their neighbours, where rounding goes one way or the other.
        const float scale = static_cast<float>((1 << (bits - 1)) - 1);
        for (float k : {0.0f, 1.0f, 2.0f, 100.0f, 16383.0f, scale - 1.0f}) {
            const float half = (k + 0.5f) / scale;
            for (float x : {half, std::nextafter(half, 0.0f), std::nextafter(half, 2.0f)}) {
                ASSERT_EQ(tarnvik::audio_out::pcm_integer(x, bits), defined(x, bits)) << x << " at " << bits;
                ASSERT_EQ(tarnvik::audio_out::pcm_integer(-x, bits), defined(-x, bits)) << -x << " at " << bits;
            }
        }
        EXPECT_EQ(tarnvik::audio_out::pcm_integer(std::numeric_limits<float>::quiet_NaN(), bits), 0);
        EXPECT_EQ(tarnvik::audio_out::pcm_integer(std::numeric_limits<float>::infinity(), bits), static_cast<int>(scale));
    }
    EXPECT_EQ(tarnvik::audio_out::pcm_integer(0.5f, 16), 16384);
    EXPECT_EQ(tarnvik::audio_out::pcm_integer(-0.5f, 16), -16384);
}

// The interleaving loop and the one-channel loop run four (or, with AVX2, eight)
// frames at a time in vector registers: every integer they write is
// `pcm_integer`'s, over the same floats, the halves, the limits, infinities
// and NaN, in every position of a block of eight and in the frames left over.
TEST(SampleInteger, InterleavedIsThePlainConversionOfEachSample) {
    std::vector<float> left, right;
    for (std::uint32_t pattern = 0; pattern <= std::bit_cast<std::uint32_t>(1.5f); pattern += 4099) {
        const float x = std::bit_cast<float>(pattern);
        left.push_back(x);
        right.push_back(-x);
    }
    for (float x : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), -0.0f, 0.0f,
                    1.0f, -1.0f, std::nextafter(1.0f, 2.0f), 0.5f / 32767.0f, 0.5f / 8388607.0f,
                    std::nextafter(0.5f / 32767.0f, 0.0f)}) {
        for (int shift = 0; shift < 8; ++shift) {  // each lane of a vector of four or eight
            left.push_back(x);
            right.push_back(-x);
            std::rotate(left.rbegin(), left.rbegin() + 1, left.rend());
        }
    }
    for (std::size_t frames : {left.size(), left.size() - 1, left.size() - 2, left.size() - 3, left.size() - 5,
                               left.size() - 7, std::size_t{3}}) {
        for (int bits : {16, 24}) {
            std::vector<std::int32_t> out(2 * frames, 12345);
            tarnvik::audio_out::pcm_interleaved(std::span(left).first(frames), std::span(right).first(frames), bits,
                                                out);
            for (std::size_t i = 0; i < frames; ++i) {
                ASSERT_EQ(out[2 * i], tarnvik::audio_out::pcm_integer(left[i], bits)) << left[i] << " at " << i;
                ASSERT_EQ(out[2 * i + 1], tarnvik::audio_out::pcm_integer(right[i], bits)) << right[i] << " at " << i;
            }
            std::vector<std::int32_t> channel(frames, 12345);  // the FLAC encoder's form, a channel at a time
            tarnvik::audio_out::pcm_channel(std::span(left).first(frames), bits, channel);
            for (std::size_t i = 0; i < frames; ++i)
                ASSERT_EQ(channel[i], tarnvik::audio_out::pcm_integer(left[i], bits)) << left[i] << " at " << i;
        }
    }
}

}  // namespace
