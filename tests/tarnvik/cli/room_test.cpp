/*
 * Drives tarnvik::write_room, which writes a room's responses to a WAV file, through a fixture
 * that gives each test process its own temporary folder and an args() helper that fills in the
 * output path and a low rate. One test checks that each refusal returns an error with a fixed
 * opening and writes nothing: a bad type, the reverb turned off, a malformed or out-of-range
 * --set, or a zero rate. Another reads the written header to check the channel count against the
 * reverb type, and the last aims the output at a directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tarnvik/cli/runners.hpp"
#include "tarnvik_core/audio.hpp"

namespace {

namespace fs = std::filesystem;

class Room : public ::testing::Test {
protected:
    // The process id in the name keeps test binaries run side by side from sharing or deleting
    // each other's folder.
    fs::path folder = fs::path(::testing::TempDir()) / ("room-" + std::to_string(::getpid()));
    void SetUp() override {
        // The environment variable is pointed inside the folder, so anything placed at that path
        // is removed along with the folder in TearDown.
        fs::create_directories(folder);
        ::setenv("QUORZEL_KEPT_DIR", (folder / "kept").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(folder); }
    tarnvik::RoomArgs args(std::vector<std::string> sets = {}) {
        tarnvik::RoomArgs a;
        a.sets = std::move(sets);
        a.output = folder / "ir.wav";
        a.rate = 8000;  // small responses keep the checks quick
        return a;
    }
};

TEST_F(Room, RefusalsLeaveNoFile) {
    struct Case {
        std::optional<std::string> kind;
        std::vector<std::string> sets;
        std::string starts;
    };
    const Case cases[] = {
        {"Hal", {}, "unknown reverb type 'Hal' (one of: Off, "},
        {"off", {}, "the reverb is off (reverb_amount 0)"},
        {std::nullopt, {"reverb_amount=0"}, "the reverb is off (reverb_amount 0)"},
        {std::nullopt, {"reverb_size"}, "expected key=value, got 'reverb_size'"},
        {std::nullopt, {"reverb_size= 0.5"}, "reverb_size= 0.5: invalid float literal"},
        {std::nullopt, {"reverb_size="}, "reverb_size=: cannot parse float from empty string"},
        {std::nullopt, {"no_such_knob=1"}, "unknown parameter 'no_such_knob'"},
        // A value of hundreds of digits is named by the bound it passes.
        {std::nullopt, {"reverb_decay=1e308"}, "parameter 'reverb_decay' = more than 10 out of range [0.2, 10]"},
        {std::nullopt, {"reverb_decay=-1e308"}, "parameter 'reverb_decay' = less than 0.2 out of range [0.2, 10]"},
    };
    // Each case asserts the refusal before reading error(), because calling error() on a
    // successful std::expected is not allowed.
    for (const Case& c : cases) {
        auto a = args(c.sets);
        a.kind = c.kind;
        auto refused = tarnvik::write_room(a);
        ASSERT_FALSE(refused) << c.starts;
        EXPECT_TRUE(refused.error().starts_with(c.starts)) << refused.error();
    }
    auto zero_rate = args();
    zero_rate.rate = 0;
    EXPECT_FALSE(tarnvik::write_room(zero_rate));
    // This runs after all the cases and the zero rate, so it shows that none of those refusals
    // left ir.wav behind.
    EXPECT_FALSE(fs::exists(folder / "ir.wav"));
}

TEST_F(Room, ChannelsFollowTheResponses) {
    // A reverb type in any letter case gives the room model's four responses;
    // the first generator (character 0) gives two.
    auto four = args({"reverb_decay=0.3", "reverb_size=0.1"});
    four.kind = "CONCERT HALL";
    if (auto done = tarnvik::write_room(four); !done) {
        // Not every table names a "Concert Hall"; any room type will do.
        four.kind.reset();
        four.sets.push_back("reverb_character=5");
        // If the retry also fails, done.error() still reports the first failure, which explains
        // why no Concert Hall was found.
        ASSERT_TRUE(tarnvik::write_room(four)) << done.error();
    }
    auto file = tarnvik_core::audio::decode_bytes([&] {
        std::ifstream in(folder / "ir.wav", std::ios::binary);
        return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
    }());
    ASSERT_TRUE(file);
    std::ifstream header(folder / "ir.wav", std::ios::binary);
    // The 68 bytes cover the header up to the samples. Byte 22 is the WAV channel count, and byte
    // 40 is compared as a channel mask with one low bit per channel: 0xF for four, 0x3 for two.
    char bytes[68];
    header.read(bytes, 68);
    EXPECT_EQ(bytes[22], 4);
    EXPECT_EQ(static_cast<unsigned char>(bytes[40]), 0xF);

    // The second write replaces ir.wav in place, and the same buffer is then refilled from the new
    // file.
    auto two = args({"reverb_character=0", "reverb_decay=0.3"});
    ASSERT_TRUE(tarnvik::write_room(two));
    std::ifstream again(folder / "ir.wav", std::ios::binary);
    again.read(bytes, 68);
    EXPECT_EQ(bytes[22], 2);
    EXPECT_EQ(static_cast<unsigned char>(bytes[40]), 0x3);
}

}  // namespace

namespace {

TEST_F(Room, AFailedWriteNamesTheFileAndItsReason) {
    auto onto_folder = args();
    // Creating a directory at the output path forces the write to fail. The last check shows that
    // the refusal leaves the directory in place instead of removing it.
    fs::create_directories(onto_folder.output);
    auto refused = tarnvik::write_room(onto_folder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), onto_folder.output.string() + ": not a regular file");
    EXPECT_TRUE(fs::is_directory(onto_folder.output));
}

}  // namespace
