/*
 * Tests the WAV writer: how pcm_integer turns floats into signed integers, and what wav_file
 * produces for three formats. Header fields are checked at fixed byte offsets through u32 and u16.
 * Each file is then read back with tarnvik_core::audio::wav to check the sample order and values.
 * A last test checks the channel mask for four channels, and that a view claiming too many frames
 * is refused on its size alone.
 */
#include "tarnvik/audio_out/wav.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tarnvik/audio_out/sample_integer.hpp"
#include "tarnvik_core/audio.hpp"

namespace {

using tarnvik::audio_out::Format;
using tarnvik::audio_out::pcm_integer;
using tarnvik::audio_out::wav_file;

// Copies four bytes from offset `at` in the host's byte order, with no bounds check, so `at + 4`
// must not pass the end; memcpy avoids an unaligned or aliased read.
std::uint32_t u32(const std::vector<char>& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
std::uint16_t u16(const std::vector<char>& b, std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

TEST(WavOut, IntegerConversion) {
    // Full scale is 2^(bits-1) - 1 on both sides, so 1.5 clamps to 32767 and -1.0 gives -32767,
    // never -32768.
    EXPECT_EQ(pcm_integer(1.5f, 16), 32767);
    EXPECT_EQ(pcm_integer(-1.0f, 16), -32767);
    EXPECT_EQ(pcm_integer(0.5f, 16), 16384);  // 16383.5 away from zero
    EXPECT_EQ(pcm_integer(-0.5f, 16), -16384);
    // NaN becomes silence; -INFINITY clamps like any overload, to -(2^23 - 1) at 24 bits.
    EXPECT_EQ(pcm_integer(std::nanf(""), 24), 0);
    EXPECT_EQ(pcm_integer(-INFINITY, 24), -8388607);
}

TEST(WavOut, HeadersByFormatAndTheSamplesReadBack) {
    // Interleaved as left, right per frame, so samples[1] is the right channel's 1.5 and
    // samples[2] is the left channel's 0.5.
    const std::vector<float> left = {0.0f, 0.5f, -1.0f}, right = {1.5f, -0.25f, 0.125f};
    const std::span<const float> channels[] = {left, right};
    struct Case {
        Format format;
        std::size_t header;
        std::uint16_t width;
    };
    // 68 bytes is 12 for RIFF, 8 plus 40 for the extensible fmt chunk, and 8 for the data header;
    // plain 16-bit PCM has a 16-byte fmt body, giving 44.
    for (const Case c : {Case{Format::F32, 68, 4}, Case{Format::S24, 68, 3}, Case{Format::S16, 44, 2}}) {
        auto bytes = wav_file(channels, 44100, c.format);
        ASSERT_TRUE(bytes);
        // Three frames times two channels times the width; for S24 that is 68 + 18 = 86 bytes.
        EXPECT_EQ(bytes->size(), c.header + 3 * 2 * c.width);
        EXPECT_EQ(u32(*bytes, 4), bytes->size() - 8);
        // Format tag 1 is plain PCM; 0xFFFE marks the extensible layout that the other two formats
        // use.
        EXPECT_EQ(u16(*bytes, 20), c.format == Format::S16 ? 1 : 0xFFFE);
        EXPECT_EQ(u32(*bytes, 24), 44100u);
        EXPECT_EQ(u16(*bytes, 34), c.width * 8);
        if (c.format != Format::S16) {
            EXPECT_EQ(u32(*bytes, 16), 40u);
            EXPECT_EQ(u32(*bytes, 40), 0x3u);                            // front left and right
            EXPECT_EQ(u16(*bytes, 44), c.format == Format::F32 ? 3 : 1);  // sub-format
        }
        // The data chunk's size field is the header's last four bytes.
        EXPECT_EQ(u32(*bytes, c.header - 4), 3 * 2 * c.width);
        auto read = tarnvik_core::audio::wav(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
        ASSERT_TRUE(read) << read.error();
        ASSERT_EQ(read->samples.size(), 6u);
        if (c.format == Format::F32) EXPECT_EQ(read->samples[1], 1.5f);  // beyond full scale, unchanged
        else EXPECT_NEAR(read->samples[1], 1.0f, 1e-4);
        // The tolerance covers quantisation: at 16 bits, 16384 / 32767 is about 0.50002.
        EXPECT_NEAR(read->samples[2], 0.5f, 1e-4);
    }
}

TEST(WavOut, FourChannelMaskAndOversizedFilesRefused) {
    const std::vector<float> one(2, 0.1f);
    const std::span<const float> four[] = {one, one, one, one};
    auto bytes = wav_file(four, 48000, Format::F32);
    ASSERT_TRUE(bytes);
    // Offset 22 holds the channel count; the mask below sets one speaker bit per channel.
    EXPECT_EQ(u16(*bytes, 22), 4);
    EXPECT_EQ(u32(*bytes, 40), 0xFu);

    // A view that claims more frames than a WAV's sizes can hold; never read.
    const float* nowhere = one.data();
    // (2^32 / 8) + 1 frames of two 4-byte floats is 2^32 + 8 data bytes, more than a 32-bit size
    // field can hold.
    const std::size_t frames = (std::size_t{1} << 32) / 8 + 1;
    const std::span<const float> huge[] = {std::span<const float>(nowhere, frames), std::span<const float>(nowhere, frames)};
    auto refused = wav_file(huge, 48000, Format::F32);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("too long for a WAV file"), std::string::npos);
}

}  // namespace
