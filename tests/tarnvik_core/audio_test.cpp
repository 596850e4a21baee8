/*
 * Tests the audio module's readers and converters, using inputs built right in the test. WAV bytes
 * are laid out by hand with little-endian put16/put32, and FLAC bytes come from libFLAC's stream
 * encoder. The AudioFiles fixture writes those bytes into a folder that belongs to one test, and
 * then decode, read_audio_file, read_blocks, stated_length and read_whole are run on the paths.
 * Most tests compare the exact error sentence, usually "<path>: <reason>", so any change to that
 * wording shows up here. Other tests call the in-memory helpers directly with small limits:
 * decode_bytes, flac, wav, resample and stereo.
 */
#include "tarnvik_core/audio.hpp"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace audio = tarnvik_core::audio;
using Bytes = std::vector<std::uint8_t>;

// Appends the low byte and then the high byte, which is RIFF's little-endian order; 1000 (0x03E8)
// becomes E8 03.
void put16(Bytes& b, std::uint32_t v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
// Writes the low 16-bit half first, so 0x12345678 becomes 78 56 34 12.
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A plain WAV (format tag 1 for integers, 3 for floats) around raw sample bytes;
// `data_size` may claim more than there is.
Bytes wav_bytes(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, const Bytes& data,
                std::optional<std::uint32_t> data_size = std::nullopt) {
    // The layout is a 12-byte RIFF/WAVE header, a 24-byte "fmt " chunk and an 8-byte "data"
    // header, followed by the samples.
    Bytes b;
    for (char c : std::string("RIFF")) b.push_back(c);
    // 36 counts "WAVE" (4), the fmt chunk with its header (24) and the data header (8); the RIFF
    // size stays this value even when `data_size` overrides the data chunk's size.
    put32(b, 36 + static_cast<std::uint32_t>(data.size()));
    for (char c : std::string("WAVEfmt ")) b.push_back(c);
    put32(b, 16);
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    // Byte rate, for example 48000 Hz times 2 channels times 16 bits divided by 8 gives 192000.
    put32(b, rate * channels * bits / 8);
    // Block align is the number of bytes in one frame, for example 2 × 16 / 8 = 4.
    put16(b, channels * bits / 8);
    put16(b, bits);
    for (char c : std::string("data")) b.push_back(c);
    // An override lets the header claim more bytes than actually follow it.
    put32(b, data_size.value_or(static_cast<std::uint32_t>(data.size())));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Encodes interleaved integer samples into FLAC in memory. The write callback appends each piece
// to `out.bytes`, and no seek callback is given, so STREAMINFO keeps the total set from the
// estimate.
Bytes flac_bytes(const std::vector<std::int32_t>& interleaved, unsigned channels, unsigned rate, unsigned bits,
                 unsigned block = 4096) {
    struct Out {
        Bytes bytes;
    } out;
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, channels);
    FLAC__stream_encoder_set_sample_rate(encoder, rate);
    FLAC__stream_encoder_set_bits_per_sample(encoder, bits);
    FLAC__stream_encoder_set_blocksize(encoder, block);
    // The estimate is counted in frames, not interleaved samples, and it ends up as STREAMINFO's
    // total-sample field.
    FLAC__stream_encoder_set_total_samples_estimate(encoder, interleaved.size() / channels);
    // The lambda captures nothing, so it converts to libFLAC's C callback pointer; the client data
    // is `&out`.
    auto write = [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t n, uint32_t, uint32_t, void* data) {
        auto& o = *static_cast<Out*>(data);
        o.bytes.insert(o.bytes.end(), buffer, buffer + n);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };
    // The seek, tell and metadata callbacks are null, so the stream is written once, front to
    // back.
    EXPECT_EQ(FLAC__stream_encoder_init_stream(encoder, write, nullptr, nullptr, nullptr, &out),
              FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    FLAC__stream_encoder_process_interleaved(encoder, interleaved.data(),
                                             static_cast<uint32_t>(interleaved.size() / channels));
    // Finishing flushes the last partial block, and that block has to be written before the bytes
    // are returned.
    FLAC__stream_encoder_finish(encoder);
    FLAC__stream_encoder_delete(encoder);
    return out.bytes;
}

// Each test gets its own folder, named from the process id and the test name, so parallel runs
// don't share files. SetUp creates the folder and TearDown removes it along with everything in it.
class AudioFiles : public ::testing::Test {
protected:
    // This initialiser runs when the fixture is constructed, and the current test's info is
    // already set by then.
    std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) /
                                   ("audio-" + std::to_string(::getpid()) + "-" +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { std::filesystem::create_directories(folder); }
    void TearDown() override { std::filesystem::remove_all(folder); }
    // The temporary ofstream is destroyed at the end of the statement, so the file is complete and
    // closed before its path is returned.
    std::filesystem::path file(const std::string& name, const Bytes& bytes) {
        std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                              static_cast<std::streamsize>(bytes.size()));
        return folder / name;
    }
};

TEST_F(AudioFiles, KindIsToldByContentNotName) {
    // Each file's name suggests a format its content doesn't carry: three bytes of "RIF", an Ogg
    // signature and an ID3 tag.
    const std::pair<std::string, Bytes> refused[] = {
        {"short.wav", {'R', 'I', 'F'}},
        {"song.flac", {'O', 'g', 'g', 'S', 0, 0, 0, 0}},
        {"song.wav", {'I', 'D', '3', 4, 0, 0, 0, 0}},
    };
    for (const auto& [name, bytes] : refused) {
        auto sound = audio::decode(file(name, bytes));
        ASSERT_FALSE(sound);
        EXPECT_EQ(sound.error(), (folder / name).string() + ": neither a FLAC nor a WAV file");
    }
    Bytes data;
    put16(data, 1000);
    put16(data, 2000);
    // WAV bytes under a .flac name still decode, which shows the format is chosen by content.
    EXPECT_TRUE(audio::decode(file("named.flac", wav_bytes(1, 2, 48000, 16, data))));
    auto missing = audio::decode(folder / "missing.wav");
    ASSERT_FALSE(missing);
    // Only the path prefix is checked, because the reason text for a missing file comes from the
    // system.
    EXPECT_TRUE(missing.error().starts_with((folder / "missing.wav").string() + ": "));
}

// Integers are divided by 2^(bits-1). 8-bit WAV is unsigned, so 255 becomes (255 − 128) / 128. The
// bytes 00 80 read little-endian give −32768 / 32768 = −1. FF FF 7F gives 8388607 / 8388608.
TEST_F(AudioFiles, IntegerWidthsScaleByTheirBits) {
    // 8-bit 255, 16-bit -32768, 24-bit 8388607, in mono (doubled to stereo).
    struct Case {
        std::uint16_t bits;
        Bytes data;
        float expected;
    };
    const Case cases[] = {
        {8, {255}, 127.0f / 128.0f},
        {16, {0x00, 0x80}, -1.0f},
        {24, {0xFF, 0xFF, 0x7F}, 8388607.0f / 8388608.0f},
    };
    for (const Case& c : cases) {
        auto sound = audio::read_audio_file(file("w" + std::to_string(c.bits) + ".wav", wav_bytes(1, 1, 8000, c.bits, c.data)));
        // A mono file comes back as two equal channels, as the checks on left and right below
        // show.
        ASSERT_TRUE(sound) << sound.error();
        ASSERT_EQ(sound->left.size(), 1u) << c.bits;
        EXPECT_EQ(sound->left[0], c.expected) << c.bits;
        EXPECT_EQ(sound->right[0], c.expected) << c.bits;
        EXPECT_EQ(sound->rate, 8000.0);
    }
}

// The file is a float WAV (tag 3) with 6 channels and 3 frames, and only channels 0 and 1 reach
// left and right. Channel 1 holds (frame*10+1) × 0.25, which gives 0.25, 2.75 and 5.25. Channel 0
// holds 0, 10 and an overridden 1.5, so values past ±1 are kept unclipped.
TEST_F(AudioFiles, SixChannelsGiveTheirFirstTwoAndFloatsPassUnchanged) {
    Bytes data;
    for (int frame = 0; frame < 3; ++frame)
        for (int channel = 0; channel < 6; ++channel) {
            float value = static_cast<float>(frame * 10 + channel) * (channel == 0 ? 1.0f : 0.25f);
            if (frame == 2 && channel == 0) value = 1.5f;
            std::uint32_t bits;
            // Copies the float's bit pattern so put32 can store it in little-endian order.
            std::memcpy(&bits, &value, 4);
            put32(data, bits);
        }
    auto sound = audio::read_audio_file(file("six.wav", wav_bytes(3, 6, 44100, 32, data)));
    ASSERT_TRUE(sound) << sound.error();
    EXPECT_EQ(sound->left, (std::vector<float>{0.0f, 10.0f, 1.5f}));
    EXPECT_EQ(sound->right, (std::vector<float>{0.25f, 2.75f, 5.25f}));
}

TEST_F(AudioFiles, CutShortDataKeepsWhatCameAndHeadersThatCannotBeTrueAreRefused) {
    // 400 zero bytes at 2 channels × 16 bits make 100 frames. The header claims four billion bytes
    // of data, and only the 100 frames that are really there come back.
    Bytes data(400, 0);
    auto cut = audio::read_audio_file(file("cut.wav", wav_bytes(1, 2, 48000, 16, data, 4'000'000'000u)));
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(cut->left.size(), 100u);

    // A header with zero channels or a zero rate describes no playable sound, and the reader
    // refuses it.
    auto no_channels = audio::decode(file("none.wav", wav_bytes(1, 0, 48000, 16, data)));
    EXPECT_FALSE(no_channels);
    auto no_rate = audio::decode(file("norate.wav", wav_bytes(1, 2, 0, 16, data)));
    EXPECT_FALSE(no_rate);
}

TEST_F(AudioFiles, FlacDecodesAndATruncatedOneKeepsItsGoodFrames) {
    // The file has 48000 stereo frames. The sine's amplitude of 3,000,000 fits within 24 bits
    // (±8388608), and the right channel is the left one negated.
    std::vector<std::int32_t> samples;
    for (int i = 0; i < 48000; ++i) {
        const auto v = static_cast<std::int32_t>(std::lround(std::sin(i * 0.05) * 3000000.0));
        samples.push_back(v);
        samples.push_back(-v);
    }
    const Bytes whole = flac_bytes(samples, 2, 48000, 24);
    auto sound = audio::read_audio_file(file("whole.flac", whole));
    ASSERT_TRUE(sound) << sound.error();
    ASSERT_EQ(sound->left.size(), 48000u);
    // Frame 100's left sample sits at interleaved index 200, and a 24-bit sample is divided by
    // 2^23.
    EXPECT_EQ(sound->left[100], static_cast<float>(samples[200]) / 8388608.0f);
    EXPECT_EQ(sound->right[100], static_cast<float>(samples[201]) / 8388608.0f);

    // Half of the file cuts a frame partway through. The frames decoded before the cut are kept,
    // so frame 100 matches the whole file's.
    const Bytes half(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    auto truncated = audio::read_audio_file(file("half.flac", half));
    ASSERT_TRUE(truncated) << truncated.error();
    EXPECT_GT(truncated->left.size(), 0u);
    EXPECT_LT(truncated->left.size(), 48000u);
    EXPECT_EQ(truncated->left[100], sound->left[100]);

    // A stream info that claims far more samples than the file holds sizes nothing by itself.
    Bytes boastful = whole;
    // In FLAC's STREAMINFO, the 36-bit total-sample count spans the low nibble of byte 21 and
    // bytes 22–25. Setting all of those bits makes it claim 2^36 − 1 frames.
    boastful[21] |= 0x0F;
    for (int i = 22; i < 26; ++i) boastful[static_cast<std::size_t>(i)] = 0xFF;
    auto claimed = audio::read_audio_file(file("boastful.flac", boastful));
    ASSERT_TRUE(claimed) << claimed.error();
    EXPECT_EQ(claimed->left.size(), 48000u);

    // Twelve bytes hold "fLaC", the metadata block header and the two block-size fields, with no
    // stream behind them.
    const Bytes header_only(whole.begin(), whole.begin() + 12);
    EXPECT_FALSE(audio::decode(file("header.flac", header_only)));
}

// A decoder that refuses streams whose stated block sizes differ, as some do.
std::expected<audio::Interleaved, std::string> strict_flac(std::span<const std::uint8_t> bytes) {
    // Bytes 8–9 and 10–11 are STREAMINFO's minimum and maximum block sizes, stored big-endian.
    if (bytes[8] != bytes[10] || bytes[9] != bytes[11]) return std::unexpected("bad block sizes");
    return audio::flac(bytes);
}

// The encoder writes 1152 as both block sizes. Lowering the minimum to 16 (00 10) makes
// strict_flac refuse the first attempt, and decode_bytes still returns all 1000 frames.
TEST(AudioDecode, FlacWithDifferingBlockSizesIsRetriedWithTheMaximum) {
    std::vector<std::int32_t> samples(2 * 1000, 5);
    Bytes bytes = flac_bytes(samples, 2, 44100, 16, 1152);
    bytes[8] = 0x00;  // minimum block size 16, maximum stays 1152
    bytes[9] = 0x10;
    auto sound = audio::decode_bytes(bytes, strict_flac);
    ASSERT_TRUE(sound) << sound.error();
    EXPECT_EQ(sound->samples.size(), 2000u);
    // Without a way out, the first failure's text stands.
    Bytes broken(bytes.begin(), bytes.begin() + 13);
    // In a metadata header, type 1 is PADDING rather than STREAMINFO, so nothing is retried and
    // strict_flac's own message is returned.
    broken[4] = 0x01;  // first block not stream info: no retry
    auto refused = audio::decode_bytes(broken, strict_flac);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "bad block sizes");
}

// 48000 stereo frames are used: a ramp that repeats every 100 frames on the left, and a constant
// 0.5 on the right.
TEST(AudioResample, LengthsAndTheUnchangedPath) {
    audio::Interleaved sound;
    sound.rate = 48000;
    for (int i = 0; i < 48000; ++i) {
        sound.samples.push_back(static_cast<float>(i % 100) / 100.0f);
        sound.samples.push_back(0.5f);
    }
    const auto same = audio::resample(sound, 48000);
    ASSERT_EQ(same.left.size(), 48000u);
    // With the same rate, frame 37's left sample is interleaved index 74, unchanged.
    EXPECT_EQ(same.left[37], sound.samples[74]);
    const auto down = audio::resample(sound, 44100);
    // Going from 48000 to 44100 yields 44098 frames, two fewer than the plain ratio would give.
    // The constant right channel still reads 0.5.
    EXPECT_EQ(down.left.size(), 44098u);
    EXPECT_FLOAT_EQ(down.right[1000], 0.5f);

    // Two frames give no output at 44100, and a target rate of 0 gives none either.
    audio::Interleaved tiny{{0.1f, 0.2f, 0.3f, 0.4f}, 48000};
    EXPECT_TRUE(audio::resample(tiny, 44100).left.empty());
    EXPECT_TRUE(audio::resample(sound, 0).left.empty());
}

TEST(AudioStereo, FoldsAnyLayout) {
    // Mono is doubled. With 3 channels, the first two samples of each frame are kept. A trailing 7
    // alone is dropped, but a trailing 7, 8 becomes one more pair.
    EXPECT_EQ(audio::stereo({1, 2, 3}, 1), (std::vector<float>{1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(audio::stereo({1, 2, 3, 4, 5, 6, 7}, 3), (std::vector<float>{1, 2, 4, 5}));
    EXPECT_EQ(audio::stereo({1, 2, 3, 4, 5, 6, 7, 8}, 3), (std::vector<float>{1, 2, 4, 5, 7, 8}));
    EXPECT_TRUE(audio::stereo({1, 2}, 0).empty());
}

// [section] the bounded reader and the formats it refuses

class BoundedReader : public AudioFiles {};

// read_whole reads a whole file only if its limit allows. At a limit of 3, three bytes are
// accepted.
TEST_F(BoundedReader, ReadsOnlyRegularFilesWithinTheirLimit) {
    const auto small = file("small.mid", Bytes{1, 2, 3});
    auto read = audio::read_whole(small, 3);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, (Bytes{1, 2, 3}));

    // A FIFO nobody writes would block a plain open for ever.
    const auto fifo = folder / "fifo.wav";
    // The FIFO is created with mode 0600 and nobody writes to it, so it has to be refused before
    // it is opened for reading.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A sparse file claims its size without taking the disk.
    const auto sparse = folder / "sparse.wav";
    { std::ofstream(sparse) << "RIFF"; }
    // (5 << 30) / 2 is 2.5 GiB, which is past MOST_AUDIO_BYTES (shown as "2 GiB") even though
    // almost nothing is written.
    std::filesystem::resize_file(sparse, (std::uintmax_t{5} << 30) / 2);
    struct Case {
        std::filesystem::path path;
        std::uintmax_t limit;
        std::string reason;
    };
    // A limit of 2 bytes prints as "0 MiB", so the size text counts whole MiB. A directory gets
    // the same refusal as a FIFO.
    const Case cases[] = {
        {small, 2, "the file is larger than 0 MiB"},
        {fifo, audio::MOST_AUDIO_BYTES, "not a regular file"},
        {folder, audio::MOST_AUDIO_BYTES, "not a regular file"},
        {sparse, audio::MOST_AUDIO_BYTES, "the file is larger than 2 GiB"},
        {folder / "missing.mid", audio::MOST_MIDI_BYTES, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto refused = audio::read_whole(c.path, c.limit);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.reason);
    }
    // These pin down how the two other limits are written out, as whole MiB.
    EXPECT_EQ(audio::limit_text(audio::MOST_MIDI_BYTES), "64 MiB");
    EXPECT_EQ(audio::limit_text(audio::MOST_TEXT_BYTES), "16 MiB");
    // The audio reader names the file once, then the reason.
    auto decoded = audio::decode(sparse);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), sparse.string() + ": the file is larger than 2 GiB");
}

// Each subtype is written as a real 4000-sample mono file through libsndfile, and each one must be
// refused with its own sentence. Both ADPCM kinds share one sentence.
TEST_F(AudioFiles, SampleFormatsNotReadAreRefusedByName) {
    struct Case {
        int subtype;
        std::string said;
    };
    const Case cases[] = {
        {SF_FORMAT_DOUBLE, "64-bit float WAV is not read; save it as 32-bit float or 24-bit"},
        {SF_FORMAT_ULAW, "µ-law WAV is not read; save it as 32-bit float or 24-bit"},
        {SF_FORMAT_ALAW, "A-law WAV is not read; save it as 32-bit float or 24-bit"},
        {SF_FORMAT_IMA_ADPCM, "ADPCM WAV is not read; save it as 32-bit float or 24-bit"},
        {SF_FORMAT_MS_ADPCM, "ADPCM WAV is not read; save it as 32-bit float or 24-bit"},
    };
    for (const Case& c : cases) {
        const auto path = folder / ("format-" + std::to_string(c.subtype) + ".wav");
        SF_INFO info{};
        info.samplerate = 8000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | c.subtype;
        SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
        std::vector<float> tone(4000);
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(0.1f * static_cast<float>(i));
        sf_writef_float(out, tone.data(), static_cast<sf_count_t>(tone.size()));
        sf_close(out);
        auto refused = audio::decode(path);
        ASSERT_FALSE(refused) << c.said;
        EXPECT_EQ(refused.error(), path.string() + ": " + c.said);
    }
    // A header the library cannot read gets our sentence, not the library's.
    auto broken = audio::decode(file("broken.wav", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), (folder / "broken.wav").string() + ": the WAV file's header cannot be read");
}

TEST_F(AudioFiles, AFlacFramesOwnBitDepthWinsOverTheStreamInfo) {
    // 16384 at 16 bits is 16384 / 32768 = 0.5.
    std::vector<std::int32_t> samples(2 * 1000, 16384);  // half scale at 16 bits
    Bytes bytes = flac_bytes(samples, 2, 44100, 16);
    // The stream info claims 24 bits (its 5-bit field spans bytes 20 and 21).
    bytes[20] |= 0x01;
    bytes[21] = static_cast<std::uint8_t>((bytes[21] & 0x0F) | 0x70);
    auto sound = audio::decode_bytes(bytes);
    ASSERT_TRUE(sound) << sound.error();
    ASSERT_EQ(sound->samples.size(), 2000u);
    EXPECT_EQ(sound->samples[0], 0.5f);
}

TEST(AudioDecode, ASoundLongerThanTheMostFramesIsRefusedNotTruncated) {
    // Both sounds are 5000 frames long, and the limit is inclusive: 4999 refuses and 5000 reads.
    // An 8-bit value of 128 is unsigned silence.
    std::vector<std::int32_t> samples(2 * 5000, 0);  // silence packs tightly in FLAC
    const Bytes flac = flac_bytes(samples, 2, 48000, 16, 1000);
    Bytes pcm;
    for (int i = 0; i < 5000; ++i) pcm.push_back(128);
    const Bytes wav = wav_bytes(1, 1, 48000, 8, pcm);
    const std::string refused = "the file holds more than 4999 sample frames, the most that is read";
    auto long_flac = audio::flac(flac, 4999);
    ASSERT_FALSE(long_flac);
    EXPECT_EQ(long_flac.error(), refused);
    auto long_wav = audio::wav(wav, 4999);
    ASSERT_FALSE(long_wav);
    EXPECT_EQ(long_wav.error(), refused);
    EXPECT_TRUE(audio::flac(flac, 5000));
    EXPECT_TRUE(audio::wav(wav, 5000));
}

// A float WAV of the given samples, one channel.
Bytes float_wav(const std::vector<float>& samples) {
    Bytes data;
    for (float s : samples) put32(data, std::bit_cast<std::uint32_t>(s));
    return wav_bytes(3, 1, 8000, 32, data);
}

// A header's count of frames, bounded by the file's real size, is checked
// before a sample is decoded: a sparse file of a gigabyte costs nothing.
TEST_F(AudioFiles, AWavCountingMoreFramesThanTheMostIsRefusedBeforeDecoding) {
    // The frame count is MOST_FRAMES + 1; the message gives the bound as 268435456. At 4 bytes per
    // stereo 16-bit frame, the data size still fits in the 32-bit header field.
    const std::uint64_t frames = audio::MOST_FRAMES + 1;
    const Bytes header = wav_bytes(1, 2, 48000, 16, {}, static_cast<std::uint32_t>(frames * 4));
    const std::filesystem::path sparse = file("sparse.wav", header);
    // truncate extends the file to match the header's claim without writing samples, so the claim
    // agrees with the file's size.
    ASSERT_EQ(::truncate(sparse.c_str(), static_cast<off_t>(header.size() + frames * 4)), 0);
    std::size_t blocks = 0;
    const auto count = [&](std::span<const float>, std::uint32_t) { ++blocks; };
    const auto refused = audio::read_blocks(sparse, count);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), sparse.string() + ": the file holds more than 268435456 sample frames, the most that is read");
    EXPECT_EQ(blocks, 0u);

    // The bound itself is read; one frame over it is refused before any block.
    const std::filesystem::path small = file("small.wav", wav_bytes(1, 2, 48000, 16, Bytes(400, 1)));
    EXPECT_FALSE(audio::read_blocks(small, count, 99));
    EXPECT_EQ(blocks, 0u);
    const auto read = audio::read_blocks(small, count, 100);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->frames, 100u);
    EXPECT_EQ(read->rate, 48000u);
    EXPECT_EQ(blocks, 1u);
}

// The blocks, one after the other, are the sound `decode` gives, FLAC frames
// and WAV chunks alike, whatever the stream's frame and chunk sizes.
TEST_F(AudioFiles, BlocksInOrderAreTheWholeSound) {
    // The sound has 3 channels and 9000 frames, with the sine's amplitude of 20000 within 16 bits.
    // FLAC uses 1000-frame blocks, and the WAV stores the same values as 16-bit two's complement.
    std::vector<std::int32_t> samples;
    for (int i = 0; i < 3 * 9000; ++i) samples.push_back(static_cast<std::int32_t>(std::lround(std::sin(i * 0.01) * 20000.0)));
    Bytes pcm;
    for (std::int32_t s : samples) put16(pcm, static_cast<std::uint16_t>(s));
    const std::filesystem::path files[] = {file("three.flac", flac_bytes(samples, 3, 44100, 16, 1000)),
                                           file("three.wav", wav_bytes(1, 3, 44100, 16, pcm))};
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        std::vector<float> joined;
        std::uint32_t rate = 0;
        const auto streamed = audio::read_blocks(path, [&](std::span<const float> stereo, std::uint32_t r) {
            // Each block holds at most 65535 stereo pairs.
            EXPECT_LE(stereo.size(), 2u * 65535u);
            joined.insert(joined.end(), stereo.begin(), stereo.end());
            rate = r;
        });
        ASSERT_TRUE(streamed) << streamed.error();
        const auto whole = audio::decode(path);
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_EQ(streamed->frames, 9000u);
        EXPECT_EQ(rate, 44100u);
        EXPECT_EQ(joined, whole->samples);
        // Frame 10's first two channels sit at interleaved 30 and 31 in the source and at 20 and
        // 21 in the stereo output, each divided by 2^15.
        EXPECT_EQ(joined[2 * 10], static_cast<float>(samples[3 * 10]) / 32768.0f);
        EXPECT_EQ(joined[2 * 10 + 1], static_cast<float>(samples[3 * 10 + 1]) / 32768.0f);
    }
}

// Samples that are not numbers would be measured as silence or as an endless
// peak; they are refused with the file's name. An empty path is named as such.
TEST_F(AudioFiles, NonFiniteSamplesAndTheEmptyPathAreRefusedInASentence) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::string not_finite = "the file holds a sample that is not a finite number (NaN or infinity)";
    struct Case {
        std::filesystem::path path;
        std::string said;
    };
    // NaN, +infinity, and −infinity after 9999 finite samples are each refused, so the check has
    // to reach the last sample. An empty path is named as "an empty path".
    const Case cases[] = {
        {file("nan.wav", float_wav({0.5f, nan, nan})), not_finite},
        {file("inf.wav", float_wav({inf})), not_finite},
        {file("late.wav", float_wav([&] {
             std::vector<float> s(10000, 0.25f);
             s.back() = -inf;
             return s;
         }())),
         not_finite},
        {"", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        const auto read = audio::decode(c.path);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), (c.path.empty() ? std::string("an empty path") : c.path.string()) + ": " + c.said);
    }
    // 3.5 is finite, so a value outside ±1 is accepted.
    EXPECT_TRUE(audio::decode(file("fine.wav", float_wav({1.0f, -1.0f, 3.5f}))));
}

TEST_F(AudioFiles, HeadersStateTheirLengthWithoutDecoding) {
    const std::vector<std::int32_t> samples(2 * 3000, 5);
    // 2800 bytes at 4 bytes per frame give 700 frames.
    Bytes listed = wav_bytes(1, 2, 44100, 16, Bytes(4 * 700, 0));
    // A LIST chunk (odd-sized, padded) before "data": the walk steps over it.
    const Bytes list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    // Offset 36 is just after the fmt chunk (12 + 8 + 16). The 3-byte LIST body is padded to 4
    // bytes, and the RIFF size is left as it was.
    listed.insert(listed.begin() + 36, list.begin(), list.end());
    struct Case {
        std::string name;
        Bytes bytes;
        std::optional<std::uint64_t> frames;
        std::uint32_t rate;
    };
    // claims.wav says 8000 bytes, which at 8 bytes per frame is 1000 frames, although only 16
    // bytes follow; the stated length goes by the header. Plain text has no stated length at all.
    const Case cases[] = {
        {"total.flac", flac_bytes(samples, 2, 48000, 24), 3000, 48000},
        {"listed.wav", listed, 700, 44100},
        {"claims.wav", wav_bytes(3, 2, 96000, 32, Bytes(16, 0), 8000), 1000, 96000},
        {"text.wav", Bytes{'h', 'e', 'l', 'l', 'o'}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto stated = audio::stated_length(file(c.name, c.bytes));
        ASSERT_EQ(stated.has_value(), c.frames.has_value()) << c.name;
        if (!stated) continue;
        EXPECT_EQ(stated->frames, *c.frames) << c.name;
        EXPECT_EQ(stated->rate, c.rate) << c.name;
    }
}

}  // namespace
