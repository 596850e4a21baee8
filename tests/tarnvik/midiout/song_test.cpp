// Reading times typed by people, and MIDI files turned into the messages an
// outside instrument hears.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "tarnvik/midiout/song.hpp"
#include "tarnvik/midiout/time.hpp"

namespace tarnvik::midiout {
namespace {

namespace fs = std::filesystem;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;

// Minutes and seconds add up even past 59, so "1:75" is 60 + 75 = 135, and blanks around either
// part are allowed. Hexadecimal, inf, nan, an overflowing exponent and an empty part on either
// side of the colon are refused. "1e10:0" still fits, at 1e10 × 60 = 6e11 seconds.
TEST(ParseTime, ReadsSecondsAndMinutesAndRefusesTheRest) {
    // An empty `seconds` means parse_time must refuse the text.
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"0:35.8", 35.8}, {"1:04.2", 64.2},  {"90", 90.0},         {" 2 : 3 ", 123.0}, {"1:75", 135.0},
        {"-1", -1.0},     {"+2.5", 2.5},     {"1e1", 10.0},        {".5", 0.5},        {"\t7\n", 7.0},
        {"1:2:3", {}},    {"abc", {}},       {"5:", {}},           {"", {}},           {":5", {}},
        {"inf", {}},      {"nan", {}},       {"0x10", {}},         {"1 2", {}},        {"1e", {}},
        {"1e400", {}},    {"-", {}},         {".", {}},
        // Minutes beyond what seconds can count: each part finite, the time not.
        {"1e307:0", {}},  {"-1e307:5", {}},  {"1e10:0", 6e11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_time(c.text);
        // Checking presence first means `*c.seconds` is read only when both sides hold a value.
        ASSERT_EQ(got.has_value(), c.seconds.has_value());
        if (got) {
            // A tolerance rather than equality, since a sum such as 60 + 4.2 need not round to the
            // same double as the literal 64.2.
            EXPECT_NEAR(*got, *c.seconds, 1e-12);
        }
    }
}

// Each test gets a fresh folder from mkdtemp, and TearDown removes it with everything written into
// it. The pattern is a writable array because mkdtemp fills in the X's in place.
struct SongFiles : ::testing::Test {
    void SetUp() override {
        char pattern[] = "/tmp/tarnvik-song-XXXXXX";
        folder = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(folder); }
    // Writes in binary mode so the bytes reach the file unchanged, and returns the path for
    // Song::load.
    fs::path write(const char* name, const std::vector<std::uint8_t>& bytes) {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    fs::path folder;
};

// The events go in out of time order (0.5 before 0.25), and the messages come out sorted by time.
// At equal times they keep the order they were given in. The channel becomes the status's low
// nibble (Soft on 15 gives 0xBF 67). Bends are split low byte first around 8192, so -8192 → 0 0, 0
// → 0 64 and 8191 → 127 127. Tempo and Level give no message.
TEST_F(SongFiles, EachKindBecomesItsMessageInTimeOrder) {
    const std::vector<Event> events = {
        {EventKind::NoteOn{60, 100}, 0.5, 2},   {EventKind::Sustain{127}, 0.25, 0}, {EventKind::NoteOff{60}, 1.0, 2},
        {EventKind::Sostenuto{90}, 1.0, 1},    {EventKind::Soft{10}, 1.0, 15},     {EventKind::Bend{-8192}, 1.5, 3},
        {EventKind::Bend{8191}, 1.5, 3},       {EventKind::Bend{0}, 1.5, 3},       {EventKind::Control{11, 80}, 2.0, 4},
        {EventKind::Tempo{90.0f}, 2.0, 0},     {EventKind::Level{-3.0f}, 2.0, 0},
    };
    const auto song = Song::load(write("kinds.mid", tarnvik_core::midi::to_smf(events)));
    ASSERT_TRUE(song) << song.error();
    const std::vector<Timed> want = {
        {0.25, {0xB0, 64, 127}}, {0.5, {0x92, 60, 100}}, {1.0, {0x82, 60, 0}},   {1.0, {0xB1, 66, 90}},
        {1.0, {0xBF, 67, 10}},   {1.5, {0xE3, 0, 0}},    {1.5, {0xE3, 127, 127}}, {1.5, {0xE3, 0, 64}},
        {2.0, {0xB4, 11, 80}},
    };
    EXPECT_EQ(song->messages, want);
    EXPECT_DOUBLE_EQ(song->last_time(), 2.0);
}

// to_bytes raises velocity 0 to 1 and lowers 200 to 127, and it holds a bend of -9000 at -8192,
// which is bytes 0 0. It returns false for kinds that have no channel message.
TEST(SongMessages, ClampVelocityAndBendIntoMidiRange) {
    Bytes out{};
    ASSERT_TRUE(to_bytes(EventKind::NoteOn{61, 0}, 0, out));
    EXPECT_EQ(out, (Bytes{0x90, 61, 1}));  // a hand-made zero velocity is still a note-on
    ASSERT_TRUE(to_bytes(EventKind::NoteOn{61, 200}, 0, out));
    EXPECT_EQ(out[2], 127);
    ASSERT_TRUE(to_bytes(EventKind::Bend{-9000}, 1, out));
    EXPECT_EQ(out, (Bytes{0xE1, 0, 0}));
    EXPECT_FALSE(to_bytes(EventKind::NoteBend{60, 100}, 0, out));
    EXPECT_FALSE(to_bytes(EventKind::Tempo{120.0f}, 0, out));
}

// `rfind(prefix, 0) == 0` tests that the error starts with the prefix. A missing file is named by
// its path. A malformed header carries the reader's "invalid MIDI file: " text. An empty file
// loads with no messages and a last time of 0.
TEST_F(SongFiles, FailuresNameTheFileOrPassTheReaderOn) {
    const auto missing = Song::load(folder / "none.mid");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind((folder / "none.mid").string() + ": ", 0), 0u) << missing.error();
    const auto bad = Song::load(write("bad.mid", {'M', 'T', 'h', 'x', 0, 0}));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("invalid MIDI file: ", 0), 0u) << bad.error();
    const auto empty = Song::load(write("empty.mid", tarnvik_core::midi::to_smf({})));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->messages.empty());
    EXPECT_EQ(empty->last_time(), 0.0);
}

// Only messages strictly before the asked time count. At 0.0 nothing counts yet, and at 1.5 the
// sustain-up at 1.5 is still ahead. Each controller keeps its latest value per channel, in the
// order it first appeared. pedals_at covers controllers 64 and 67 here, controls_at adds the bend
// and controller 11, and neither returns the note-on.
TEST(SongControls, StandAtThePositionStrictlyBeforeIt) {
    const Song song{{
        {0.0, {0xB0, 64, 127}},  // sustain down on channel 0
        {0.5, {0xB1, 67, 40}},   // soft on channel 1
        {1.0, {0xE0, 0, 80}},    // bend up
        {1.0, {0xB0, 11, 70}},   // expression
        {1.5, {0xB0, 64, 0}},    // sustain up
        {1.5, {0x90, 60, 90}},
        {2.0, {0xE0, 0, 64}},    // bend back
    }};
    EXPECT_TRUE(song.pedals_at(0.0).empty());
    EXPECT_EQ(song.pedals_at(1.5), (std::vector<Bytes>{{0xB0, 64, 127}, {0xB1, 67, 40}}));
    EXPECT_EQ(song.pedals_at(1.6), (std::vector<Bytes>{{0xB0, 64, 0}, {0xB1, 67, 40}}));
    EXPECT_EQ(song.controls_at(1.6),
              (std::vector<Bytes>{{0xB0, 64, 0}, {0xB1, 67, 40}, {0xE0, 0, 80}, {0xB0, 11, 70}}));
    // A later bend replaces the earlier one whatever its low byte.
    EXPECT_EQ(song.controls_at(3.0)[2], (Bytes{0xE0, 0, 64}));
}

}  // namespace
}  // namespace tarnvik::midiout
