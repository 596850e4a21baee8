/*
 * Tests the FLAC writer through `write_flac` and `flac_samples`. Each test gets a fresh temporary
 * folder, which is removed afterwards. `decode` reads a written file back with libsndfile to
 * compare its integers and rate with the conversion. The tests also read the stream header's block
 * sizes, run the flac tool's own check, and check the error texts. After both success and failure,
 * they expect no file ending in ".part" to remain.
 */
#include "tarnvik/audio_out/flac_file.hpp"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tarnvik_core/render.hpp"

namespace tarnvik::audio_out {
namespace {
namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
protected:
    fs::path folder;
    void SetUp() override {
        char pattern[] = "/tmp/files-test-XXXXXX";
        // mkdtemp fills in the XXXXXX and creates the folder, so each test writes into an empty
        // folder of its own.
        folder = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(folder); }
    // Searches at any depth for a name ending in ".part".
    bool any_part_file() {
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.path().string().ends_with(".part")) return true;
        return false;
    }
};

tarnvik_core::render::Rendered render_of(std::vector<float> left, std::vector<float> right, uint32_t rate = 48000) {
    tarnvik_core::render::Rendered r;
    r.left = std::move(left);
    r.right = std::move(right);
    r.rate = rate;
    return r;
}

// Decodes a file's integer samples (as 32-bit, shifted back down).
std::vector<int32_t> decode(const fs::path& path, int bits, SF_INFO& info) {
    // The info is zeroed before opening, because libsndfile reads the format field when opening a
    // file for reading.
    info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (!file) return {};
    std::vector<int32_t> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_int(file, samples.data(), info.frames);
    sf_close(file);
    // sf_readf_int scales samples to the full 32-bit range, so shifting right by 32 − bits
    // recovers the file's integers; for 16 bits, 16384 << 16 shifts back to 16384.
    for (auto& s : samples) s >>= (32 - bits);
    return samples;
}

TEST_F(FilesTest, FlacConvertsClipsAndRoundsHalvesAwayFromZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The floats cover clipping past ±1, exact limits, halves and NaN; the right channel is
    // silent.
    auto r = render_of({1.5f, -1.5f, 1.0f, -1.0f, 0.5f, -0.5f, nan}, {0, 0, 0, 0, 0, 0, 0});
    struct Case { int bits; std::vector<int32_t> left; };
    // Halves round away from zero: 0.5 × 8388607 = 4194303.5 becomes 4194304, and 0.5 × 32767 =
    // 16383.5 becomes 16384.
    for (const Case& c : {Case{24, {8388607, -8388607, 8388607, -8388607, 4194304, -4194304, 0}},
                          Case{16, {32767, -32767, 32767, -32767, 16384, -16384, 0}}}) {
        std::vector<int32_t> got = flac_samples(r, c.bits);
        // The samples are interleaved, so the left channel sits at even indices.
        for (size_t i = 0; i < c.left.size(); ++i) EXPECT_EQ(got[2 * i], c.left[i]) << c.bits << " #" << i;
    }
}

TEST_F(FilesTest, FlacDecodesToTheQuantisedInputAndPassesItsOwnCheck) {
    for (int bits : {16, 24}) {
        // The channels differ in length, so the file holds only the 9000 frames they share.
        std::vector<float> left(10000), right(9000);
        for (size_t i = 0; i < left.size(); ++i) left[i] = 0.8f * std::sin(0.01f * i);
        for (size_t i = 0; i < right.size(); ++i) right[i] = 0.3f * std::sin(0.037f * i) + ((i % 7) ? 0.0f : 0.01f);
        auto r = render_of(left, right, 44100);
        fs::path path = folder / ("out" + std::to_string(bits) + ".flac");
        ASSERT_TRUE(write_flac(path, r, bits).has_value());

        SF_INFO info;
        std::vector<int32_t> decoded = decode(path, bits, info);
        EXPECT_EQ(info.frames, 9000);  // the shorter channel
        EXPECT_EQ(info.samplerate, 44100);
        // The file must hold exactly the integers `flac_samples` gives for the same render.
        EXPECT_EQ(decoded, flac_samples(r, bits));

        // The stream header declares a fixed block size of 4096, also for the
        // shorter last block (9000 = 2 x 4096 + 808).
        std::ifstream in(path, std::ios::binary);
        unsigned char head[12];
        in.read(reinterpret_cast<char*>(head), 12);
        // After "fLaC" and the 4-byte metadata block header, STREAMINFO begins with 16-bit minimum
        // and maximum block sizes.
        EXPECT_EQ(head[8] << 8 | head[9], 4096);
        EXPECT_EQ(head[10] << 8 | head[11], 4096);

        // The path is single-quoted for the shell; -t tests the file and -s keeps the tool quiet.
        std::string command = "flac -s -t '" + path.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);  // the flac tool verifies the MD5
        EXPECT_FALSE(any_part_file());
    }
}

TEST_F(FilesTest, FlacFailuresNameTheFileAndLeaveTheOldFileWhole) {
    // A rate the format cannot carry is refused in our words and the old file stays.
    fs::path target = folder / "keep.flac";
    std::ofstream(target) << "old";
    // A rate of 0 is refused before anything is written, so the "old" content must survive.
    auto bad_rate = write_flac(target, render_of({0.1f}, {0.1f}, 0), 24);
    ASSERT_FALSE(bad_rate.has_value());
    EXPECT_EQ(bad_rate.error(), target.string() + ": FLAC cannot hold 24 bits at 0 Hz");
    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "old");
    // The writer's failures name the file too.
    fs::create_directory(folder / "taken.flac");
    auto folder_there = write_flac(folder / "taken.flac", render_of({0.1f}, {0.1f}), 16);
    ASSERT_FALSE(folder_there.has_value());
    EXPECT_EQ(folder_there.error(), (folder / "taken.flac").string() + ": not a regular file");
    EXPECT_FALSE(any_part_file());
}

}  // namespace
}  // namespace tarnvik::audio_out
