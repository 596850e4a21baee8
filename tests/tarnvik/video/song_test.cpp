// The video's song from files built byte by byte: merge order across tracks,
// tempo, note pairing, `parts`, `length`, the refusals; and titles from names.
#include "tarnvik/video/song.hpp"

#include "support/smf_builder.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tarnvik::video::song {

// How a failing check shows a note (found by GoogleTest beside `Note`).
inline void PrintTo(const Note& n, std::ostream* out) {
    *out << "{" << n.start << ", " << n.end << ", key " << int(n.key) << ", channel " << int(n.channel)
         << ", velocity " << int(n.velocity) << "}";
}

namespace {

using tarnvik_core::testing::Bytes;
using tarnvik_core::testing::smf;
using tarnvik_core::testing::Track;

// Reads through Song::read and, on a refusal, records a failure carrying the reader's message,
// then returns a default Song so the case's other checks still run and fail visibly. GoogleTest
// evaluates the streamed message only when the check fails, so error() is never read from a
// successful result.
Song read(const Bytes& file) {
    auto song = Song::read(file);
    EXPECT_TRUE(song.has_value()) << song.error();
    return song.value_or(Song{});
}

// Each case builds a file byte by byte. In the tempo case, ticks 0–960 run at the default half
// second a quarter, so they take 1.0 s. The tempo change at tick 960 then makes each quarter last
// 1 s, so the on at tick 1440 starts at 2.0 s and the off at 1920 ends at 3.0 s.
TEST(VideoSong, ReadsNotesAsThePartSays) {
    struct Case {
        const char* what;
        Bytes file;
        std::vector<Note> notes;
        // Expected song length in seconds. The end-of-track case puts its end at tick 480 + 1920 =
        // 2400, which is 2.5 s, past the last note's end.
        double length;
        // Expected `parts`: true for the channel 12 case, false in every other case here,
        // including channel 9.
        bool parts;
    };
    const Case cases[] = {
        {"480 ticks a quarter, no tempo: tick 480 is 0.5 s",
         smf(0, 480, {Track{}.at(480, {0x90, 60, 100}).at(480, {0x80, 60, 0}).end()}),
         {{0.5, 1.0, 60, 0, 100}}, 1.0, false},
        {"a tempo change at tick 960 in track 0 times track 1's later notes",
         smf(1, 480, {Track{}.tempo(960, 1000000).end(),
                      Track{}.at(0, {0x90, 60, 90}).at(480, {0x80, 60, 0}).at(960, {0x90, 62, 90})
                          .at(480, {0x80, 62, 0}).end()}),
         {{0.0, 0.5, 60, 0, 90}, {2.0, 3.0, 62, 0, 90}}, 3.0, false},
        {"an off in track 0 and an on in track 1 at one tick: the off first",
         smf(1, 480, {Track{}.at(0, {0x90, 60, 50}).at(480, {0x80, 60, 0}).end(),
                      Track{}.at(480, {0x90, 60, 70}).at(480, {0x80, 60, 0}).end()}),
         {{0.0, 0.5, 60, 0, 50}, {0.5, 1.0, 60, 0, 70}}, 1.0, false},
        {"two ons then one off: one note from the second on",
         smf(0, 480, {Track{}.at(0, {0x90, 60, 10}).at(480, {0x90, 60, 20}).at(480, {0x80, 60, 0}).end()}),
         {{0.5, 1.0, 60, 0, 20}}, 1.0, false},
        {"velocity 0 ends a note (running status); an unpaired off is passed over",
         smf(0, 480, {Track{}.at(0, {0x83, 40, 0}).at(0, {0x93, 60, 80}).at(960, {60, 0}).end()}),
         {{0.0, 1.0, 60, 3, 80}}, 1.0, false},
        {"equal starts keep read order; an off at the on's tick gives end = start",
         smf(2, 480, {Track{}.at(0, {0x91, 72, 1}).at(0, {0x81, 72, 0}).at(480, {0x80, 64, 0}).end(),
                      Track{}.at(0, {0x90, 64, 2}).end(),
                      Track{}.at(0, {0x92, 48, 3}).at(480, {0x82, 48, 0}).end()}),
         {{0.0, 0.0, 72, 1, 1}, {0.0, 0.5, 64, 0, 2}, {0.0, 0.5, 48, 2, 3}}, 0.5, false},
        {"channel 12 sets parts", smf(0, 480, {Track{}.at(0, {0x9C, 60, 100}).at(480, {0x8C, 60, 0}).end()}),
         {{0.0, 0.5, 60, 12, 100}}, 0.5, true},
        {"channel 9 does not; notes left sounding are dropped",
         smf(0, 480, {Track{}.at(0, {0x99, 60, 100}).at(480, {0x89, 60, 0}).at(0, {0x9A, 61, 100}).end()}),
         {{0.0, 0.5, 60, 9, 100}}, 0.5, false},
        {"an end-of-track 2 s late lengthens length",
         smf(0, 480, {Track{}.at(0, {0x90, 60, 100}).at(480, {0x80, 60, 0}).end(1920)}),
         {{0.0, 0.5, 60, 0, 100}}, 2.5, false},
        {"no events", smf(1, 480, {Track{}, Track{}}), {}, 0.0, false},
    };
    // SCOPED_TRACE labels any failure with the case's text, so a failing row in the table can be
    // told apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Song song = read(c.file);
        EXPECT_EQ(song.notes, c.notes);
        EXPECT_DOUBLE_EQ(song.length, c.length);
        EXPECT_EQ(song.parts, c.parts);
        // Every case, even the empty file, expects the same low and high keys whatever keys its
        // notes use.
        EXPECT_EQ(song.low, 21);
        EXPECT_EQ(song.high, 108);
    }
}

// Each refusal must come back as the reader's exact sentence, with the parse fault named inside
// the parentheses.
TEST(VideoSong, RefusesWithTheReadersDescription) {
    const Bytes good = smf(0, 480, {Track{}.at(0, {0x90, 60, 1}).end()});
    // Dropping the last byte of a valid file leaves track 1's chunk shorter than its declared
    // length.
    Bytes truncated = good;
    truncated.pop_back();
    struct Case {
        const char* what;
        Bytes file;
        std::string sentence;
    };
    // The SMPTE cases set the division's top bit. In the last case a note-on lacks a data byte,
    // and the cut-short fault is reported instead of the SMPTE sentence.
    const Case cases[] = {
        {"division 0", smf(0, 0, {Track{}.end()}),
         "This isn't a MIDI file that can be read (the time division is 0)."},
        {"a truncated chunk", truncated,
         "This isn't a MIDI file that can be read (track 1 runs past the end of the file)."},
        {"not a MIDI file", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0},
         "This isn't a MIDI file that can be read (the file does not start with a MIDI header)."},
        {"SMPTE", smf(0, 0xE7 << 8 | 40, {Track{}.at(0, {0x90, 60, 1}).at(40, {0x80, 60, 0}).end()}),
         "This MIDI file counts its time in film frames (SMPTE), which Make video doesn't read."},
        {"SMPTE after a parse fault reports the fault", smf(0, 0xE7 << 8 | 40, {Track{}.at(0, {0x90, 60})}),
         "This isn't a MIDI file that can be read (track 1 is cut short)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto song = Song::read(c.file);
        // ASSERT ends the whole test on a success, so error() is only read from a refusal.
        ASSERT_FALSE(song.has_value());
        EXPECT_EQ(song.error(), c.sentence);
    }
}

// Titles come from the last path part. Underscores and other white space become single spaces and
// the ends are trimmed. A trailing ".mid" is removed only when something precedes it. Each invalid
// UTF-8 byte becomes U+FFFD. For example, "My_Song__take 2.mid" gives "My Song take 2", and ".mid"
// alone stays ".mid".
TEST(VideoSong, TitlesFromFileNames) {
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"My_Song__take 2.mid", "My Song take 2"},
        {"/songs/____.mid", ""},
        {"a.b.mid", "a.b"},
        {".mid", ".mid"},
        {"no extension", "no extension"},
        {"songs/..", ""},
        {"", ""},
        {"songs/waltz.mid/", "waltz"},
        {"\t tabs\u2003and\u00A0spaces_.mid", "tabs and spaces"},
        {"bad\xFF\xFEname.mid", "bad\uFFFD\uFFFDname"},
    };
    for (const auto& c : cases) {
        // The path is traced so a failing row is named, even when the expected title is empty.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(title_of(c.path), c.title);
    }
}

}  // namespace
}  // namespace tarnvik::video::song
