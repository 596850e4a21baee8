/*
 * Checks the standard MIDI file reader and writer of tarnvik_core::midi from end to end. Reading
 * tests build files with the smf, chunk and Track helpers and run them through parse, using read,
 * which also fails the test on an error. They then compare the resulting Performance: events in
 * time order with their times in seconds, plus counters for ignored messages and out-of-range
 * keys. Broken files must come back as an error string that starts with "invalid MIDI file: ".
 * Writing tests feed Event arrays to to_smf and either compare the exact bytes or parse the output
 * back, so they also rely on the reader.
 */
#include "tarnvik_core/midi.hpp"

#include "support/smf_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik_core::midi {
namespace {

using testing::Bytes;
using testing::chunk;
using testing::smf;
using testing::Track;
using K = EventKind;

// Fails the current test and prints the parser's message when parsing is refused, but still
// returns an empty Performance instead of calling value() on an error, so the caller can go on.
Performance read(const Bytes& file, std::optional<std::uint8_t> channel = std::nullopt) {
    auto performance = parse(file, channel);
    EXPECT_TRUE(performance.has_value()) << performance.error();
    return performance.value_or(Performance{});
}

// [section] reading

TEST(MidiFileRead, TempoTrackTimesTheNotesOfAnotherTrack) {
    // Format 1 at 480 ticks a quarter: 600000 us a quarter is 100 beats a minute, so the note on
    // at tick 480 falls at 0.6 s and the note off at tick 960 at 1.2 s, even though the tempo sits
    // in another track.
    const Bytes file = smf(1, 480,
                           {Track{}.tempo(0, 600000).end(),
                            Track{}.at(480, {0x90, 60, 100}).at(480, {0x80, 60, 0}).end()});
    const Performance p = read(file);
    ASSERT_EQ(p.events.size(), 3u);
    EXPECT_EQ(p.events[0], (Event{K::Tempo{100.0f}, 0.0, 0}));
    EXPECT_EQ(p.events[1].kind, K(K::NoteOn{60, 100}));
    EXPECT_DOUBLE_EQ(p.events[1].at, 0.6);
    EXPECT_DOUBLE_EQ(p.events[2].at, 1.2);
    // The on and off messages together count as a single note.
    EXPECT_EQ(p.note_count(), 1u);
}

TEST(MidiFileRead, TempoChangesApplyFromTheirTickOn) {
    // 120 beats per minute until tick 480, then 60, then a tempo of 0 that stops the clock.
    const Bytes file = smf(0, 480,
                           {Track{}
                                .at(480, {0x90, 60, 1})
                                .tempo(0, 1000000)
                                .at(480, {0x90, 62, 1})
                                .tempo(0, 0)
                                .at(9999, {0x90, 64, 1})
                                .end()});
    const Performance p = read(file);
    ASSERT_EQ(p.events.size(), 4u);  // no Tempo event for the tempo of 0
    // Tick 480 at the default 500000 us a quarter is 0.5 s; the next 480 ticks at 1000000 us add
    // 1.0 s, which gives 1.5 s.
    EXPECT_DOUBLE_EQ(p.events[0].at, 0.5);
    EXPECT_EQ(p.events[1], (Event{K::Tempo{60.0f}, 0.5, 0}));
    EXPECT_DOUBLE_EQ(p.events[2].at, 1.5);
    // With the clock stopped, 9999 more ticks add no time, so the last note also lands at 1.5 s.
    EXPECT_DOUBLE_EQ(p.events[3].at, 1.5);
}

TEST(MidiFileRead, TimecodeTicksHaveAFixedLength) {
    // 25 frames a second of 40 ticks: 1 ms ticks; the tempo event changes nothing.
    const std::uint16_t division = 0xE7 << 8 | 40;
    // A high byte of 0xE7 is -25 as a signed byte, the frame rate; 25 frames × 40 ticks is 1000
    // ticks a second, which puts tick 1000 at 1.0 s.
    const Bytes file = smf(0, division, {Track{}.tempo(0, 250000).at(1000, {0x91, 60, 90}).end()});
    const Performance p = read(file);
    // Only the note is left, since under timecode timing the tempo meta event gives no Tempo
    // event.
    ASSERT_EQ(p.events.size(), 1u);
    EXPECT_EQ(p.events[0].kind, K(K::NoteOn{60, 90}));
    EXPECT_EQ(p.events[0].channel, 1);
    EXPECT_DOUBLE_EQ(p.events[0].at, 1.0);

    // 29.97 frames of 4 ticks.
    const Bytes drop = smf(0, 0xE3 << 8 | 4, {Track{}.at(2997 * 4, {0x90, 60, 90}).end()});
    // 2997 × 4 = 11988 ticks at 29.97 × 4 = 119.88 ticks a second is 100 s; the near comparison
    // allows for floating-point rounding.
    EXPECT_NEAR(read(drop).events.at(0).at, 100.0, 1e-9);
}

TEST(MidiFileRead, MessagesBecomeEventsOrCounts) {
    // Each case holds one message, the event it should give if any, and how much it should add to
    // the ignored and out-of-range counters.
    struct Case {
        const char* name;
        std::initializer_list<std::uint8_t> bytes;
        std::optional<EventKind> kind;
        std::uint64_t ignored, out_of_range;
    };
    // Keys below 21 or above 108 still become NoteOn events but count as out of range, unless the
    // velocity is 0. Controllers 64, 66 and 67 get their own kinds, a few others stay Control, and
    // the rest are only counted as ignored. Bend data is 14 bits, low byte first, minus 8192:
    // 0x00,0x40 is 8192 - 8192 = 0, and 0x7F,0x7F is 16383 - 8192 = 8191.
    const Case cases[] = {
        {"note on", {0x93, 60, 64}, K::NoteOn{60, 64}, 0, 0},
        {"note on velocity 0", {0x93, 60, 0}, K::NoteOff{60}, 0, 0},
        {"note off", {0x83, 60, 64}, K::NoteOff{60}, 0, 0},
        {"lowest piano key", {0x93, 21, 1}, K::NoteOn{21, 1}, 0, 0},
        {"highest piano key", {0x93, 108, 127}, K::NoteOn{108, 127}, 0, 0},
        {"key under the piano", {0x93, 15, 64}, K::NoteOn{15, 64}, 0, 1},
        {"key over the piano", {0x93, 109, 64}, K::NoteOn{109, 64}, 0, 1},
        {"silent note off the piano", {0x93, 15, 0}, K::NoteOff{15}, 0, 0},
        {"sustain", {0xB3, 64, 127}, K::Sustain(127), 0, 0},
        {"sostenuto", {0xB3, 66, 0}, K::Sostenuto(0), 0, 0},
        {"soft", {0xB3, 67, 64}, K::Soft(64), 0, 0},
        {"modulation", {0xB3, 1, 5}, K::Control{1, 5}, 0, 0},
        {"expression", {0xB3, 11, 6}, K::Control{11, 6}, 0, 0},
        {"brightness", {0xB3, 74, 7}, K::Control{74, 7}, 0, 0},
        {"all sound off", {0xB3, 120, 0}, K::Control{120, 0}, 0, 0},
        {"all notes off", {0xB3, 123, 0}, K::Control{123, 0}, 0, 0},
        {"volume controller", {0xB3, 7, 100}, std::nullopt, 1, 0},
        {"bank select", {0xB3, 0, 1}, std::nullopt, 1, 0},
        {"program change", {0xC3, 5}, std::nullopt, 1, 0},
        {"channel pressure", {0xD3, 64}, std::nullopt, 1, 0},
        {"key pressure", {0xA3, 60, 64}, std::nullopt, 1, 0},
        {"bend centre", {0xE3, 0x00, 0x40}, K::Bend{0}, 0, 0},
        {"bend lowest", {0xE3, 0x00, 0x00}, K::Bend{-8192}, 0, 0},
        {"bend highest", {0xE3, 0x7F, 0x7F}, K::Bend{8191}, 0, 0},
        {"lyric", {0xFF, 0x05, 0x02, 'l', 'a'}, std::nullopt, 0, 0},
        {"key signature", {0xFF, 0x59, 0x02, 0x01, 0x00}, std::nullopt, 0, 0},
        {"system exclusive", {0xF0, 0x03, 0x7E, 0x09, 0xF7}, std::nullopt, 0, 0},
        {"escape", {0xF7, 0x01, 0xF8}, std::nullopt, 0, 0},
    };
    for (const Case& c : cases) {
        // Tick 96 at 96 ticks a quarter and the default 120 beats a minute is 0.5 s, and each
        // channel message here uses channel 3, hence the expected Event.
        const Performance p = read(smf(0, 96, {Track{}.at(96, c.bytes).end()}));
        if (c.kind) {
            ASSERT_EQ(p.events.size(), 1u) << c.name;
            EXPECT_EQ(p.events[0], (Event{*c.kind, 0.5, 3})) << c.name;
        } else {
            EXPECT_TRUE(p.events.empty()) << c.name;
        }
        EXPECT_EQ(p.ignored, c.ignored) << c.name;
        EXPECT_EQ(p.out_of_range, c.out_of_range) << c.name;
    }
}

TEST(MidiFileRead, AnAskedChannelHidesTheOthersWithoutCounting) {
    const Bytes file = smf(0, 96,
                           {Track{}
                                .at(0, {0x90, 10, 64})   // channel 0, off the piano
                                .at(0, {0xC0, 3})        // channel 0 program change
                                .at(0, {0x99, 36, 100})  // channel 9
                                .at(0, {0xC9, 3})
                                .end()});
    // With channel 9 asked for, the off-piano note and program change on channel 0 are dropped
    // without touching either counter; only the program change on channel 9 counts as ignored.
    const Performance p = read(file, 9);
    ASSERT_EQ(p.events.size(), 1u);
    EXPECT_EQ(p.events[0], (Event{K::NoteOn{36, 100}, 0.0, 9}));
    EXPECT_EQ(p.ignored, 1u);
    EXPECT_EQ(p.out_of_range, 0u);

    // Without a channel, both notes are kept, both program changes count as ignored, and key 10
    // counts as out of range.
    const Performance all = read(file);
    EXPECT_EQ(all.events.size(), 2u);
    EXPECT_EQ(all.ignored, 2u);
    EXPECT_EQ(all.out_of_range, 1u);
}

TEST(MidiFileRead, TracksMergeByTickThenFileOrder) {
    for (std::uint16_t format : {1, 2}) {
        // Track one has keys 60 and 61 at tick 96; track two has 50 at tick 48 and 62 at tick 96.
        // Ties at tick 96 keep file order, so the notes of track one come before 62, and formats 1
        // and 2 merge the same way.
        const Bytes file = smf(format, 96,
                               {Track{}.at(96, {0x90, 60, 1}).at(0, {0x90, 61, 1}).end(),
                                Track{}.at(48, {0x90, 50, 1}).at(48, {0x90, 62, 1}).end()});
        const Performance p = read(file);
        std::vector<int> keys;
        // get_if is dereferenced directly because this file holds only note-on messages with
        // nonzero velocity and no tempo event.
        for (const Event& e : p.events) keys.push_back(e.kind.get_if<K::NoteOn>()->key);
        EXPECT_EQ(keys, (std::vector<int>{50, 60, 61, 62})) << "format " << format;
        // 48 ticks are half of a 0.5 s quarter, so 0.25 s; tick 96 is 0.5 s.
        EXPECT_DOUBLE_EQ(p.events[0].at, 0.25);
        EXPECT_DOUBLE_EQ(p.events[3].at, 0.5);
    }
}

TEST(MidiFileRead, RunningStatusCarriesOnAcrossMetaEvents) {
    // The data bytes 62 and 64 reuse status 0x92 (note on, channel 2). The meta event between them
    // does not clear that status, and the velocity 0 turns the last note into a NoteOff.
    const Bytes file = smf(0, 96,
                           {Track{}
                                .at(0, {0x92, 60, 100})
                                .at(0, {62, 100})
                                .at(0, {0xFF, 0x01, 0x01, 'x'})
                                .at(0, {64, 0})
                                .end()});
    const Performance p = read(file);
    ASSERT_EQ(p.events.size(), 3u);
    EXPECT_EQ(p.events[1], (Event{K::NoteOn{62, 100}, 0.0, 2}));
    EXPECT_EQ(p.events[2], (Event{K::NoteOff{64}, 0.0, 2}));
}

TEST(MidiFileRead, LooksOnlyAtTheTracksItIsPromised) {
    // An unknown chunk between tracks is skipped; bytes after the end of a
    // track and after the last track are not read.
    Bytes file = smf(1, 96, {Track{}.at(0, {0x90, 60, 1}).end().at(0, {0x90, 99, 1})});
    const Bytes alien = chunk("XFIH", {1, 2, 3});
    const Bytes second = chunk("MTrk", Track{}.at(0, {0x90, 61, 1}).end().bytes);
    // Byte 11 is the low byte of the track count in the header.
    file[11] = 2;  // two tracks
    file.insert(file.end(), alien.begin(), alien.end());
    file.insert(file.end(), second.begin(), second.end());
    file.insert(file.end(), {0, 0, 0});
    const Performance p = read(file);
    ASSERT_EQ(p.events.size(), 2u);
    EXPECT_EQ(p.events[1].kind, K(K::NoteOn{61, 1}));

    // Zero tracks, and a track with no bytes at all, both parse to an empty Performance.
    EXPECT_TRUE(read(smf(1, 96, {})).events.empty());
    EXPECT_TRUE(read(smf(0, 96, {Track{}})).events.empty());
}

TEST(MidiFileRead, RefusesABrokenFileWithWhatIsWrong) {
    const Bytes good = smf(0, 96, {Track{}.at(0, {0x90, 60, 1}).end()});
    // Copies the valid file and overwrites one byte at the given offset.
    auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    auto track = [](const Track& t) { return smf(0, 96, {t}); };
    struct Case {
        Bytes file;
        std::string error;
    };
    // In the header, offset 7 is the low byte of the header length, 9 the low byte of the format
    // and 11 the low byte of the track count; 21 is the low byte of the first track's length.
    // Twelve bytes stop inside the 14-byte header. A division of 0xE7 << 8 asks for timecode with
    // 0 ticks a frame, and 0xE9 is -23, a rate the reader refuses. The five bytes 0x81 0x80 0x80
    // 0x80 0x00 form one delta.
    const Case cases[] = {
        {{}, "the file is too short for a MIDI header"},
        {with(0, 'm'), "the file does not start with a MIDI header"},
        {with(7, 5), "the header is 5 bytes long, less than 6"},
        {Bytes(good.begin(), good.begin() + 12), "the header is cut short"},
        {with(9, 3), "unknown format 3"},
        {smf(0, 0, {Track{}.end()}), "the time division is 0"},
        {smf(0, 0xE7 << 8, {Track{}.end()}), "the time division is 0"},
        {smf(0, 0xE9 << 8 | 4, {Track{}.end()}), "unknown timecode rate 23"},
        {with(11, 2), "the file ends after 1 of its 2 tracks"},
        {with(21, 99), "track 1 runs past the end of the file"},
        {Bytes(good.begin(), good.end() - 1), "track 1 runs past the end of the file"},
        {track(Track{}.at(0, {0x90, 60})), "track 1 is cut short"},
        {track(Track{}.at(0, {0x90, 60, 0x90})), "track 1 has a data byte of 0x90, above 127"},
        {track(Track{}.at(0, {60, 1})), "track 1 has a data byte without a status byte"},
        {track(Track{}.at(0, {0xF8})), "track 1 has the status byte 0xF8, which a file cannot hold"},
        {track(Track{}.at(0, {0xFF, 0x51, 0x02, 0x07, 0xA1})), "track 1 has a tempo event of 2 bytes, not 3"},
        {track(Track{}.at(0, {0xFF, 0x01, 0x05, 'a'})), "track 1 is cut short"},
        {track(Track{}.at(0, {0xF0, 0x83})), "track 1 is cut short"},
        {track(Track{.bytes = {0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 1}}),
         "track 1 has a variable-length number longer than 4 bytes"},
    };
    for (const Case& c : cases) {
        auto p = parse(c.file);
        ASSERT_FALSE(p.has_value()) << c.error;
        // Every message carries the same prefix in front of the case's own text.
        EXPECT_EQ(p.error(), "invalid MIDI file: " + c.error);
    }

    // Cut anywhere, a file is refused, never read in part.
    const Bytes two = smf(1, 96, {Track{}.tempo(0, 500000).end(), Track{}.at(5, {0x90, 60, 1}).at(5, {60, 0}).end()});
    // Each proper prefix, from 0 bytes up to one byte short of the whole file, must fail with the
    // prefix and never give a partial Performance.
    for (std::size_t size = 0; size < two.size(); ++size) {
        auto p = parse(std::span(two).first(size));
        ASSERT_FALSE(p.has_value()) << size;
        EXPECT_TRUE(p.error().starts_with("invalid MIDI file: ")) << p.error();
    }
}

// [section] writing

TEST(MidiFileWrite, WritesOneTrackInTimeOrderWithFieldsClamped) {
    // Events are written in time order, stable for equal times, at 480 ticks a quarter and 120
    // beats a minute, so 960 ticks a second: -1.0 s becomes tick 0, 0.5 s tick 480 and 1.0 s tick
    // 960. Channel 18 comes out as channel 2, and the Level event is left out.
    const Event events[] = {
        {K::NoteOn{60, 0}, 1.0, 0},      // velocity 0 is written as 1
        {K::Bend{-9000}, 0.5, 1},        // below the range: the lowest bend
        {K::Level{-3.0f}, 0.25, 0},      // not a file's business
        {K::NoteOff{200}, -1.0, 18},     // before the start: tick 0; key and channel clamped
        {K::Control{200, 255}, 0.5, 2},  // same time as the bend: stays after it
    };
    // Delta 480 is the variable-length pair 0x83 0x60 (3 × 128 + 96). The track length of 29 is 7
    // tempo bytes, then 4 + 5 + 4 + 5 event bytes, then 4 end bytes.
    const Bytes expected = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,  // format 0, one track, 480 a quarter
        'M', 'T', 'r', 'k', 0, 0, 0, 29,
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,                 // 500000 us a quarter
        0x00, 0x82, 0x7F, 0x00,                                   // tick 0: note off 127 on channel 2
        0x83, 0x60, 0xE1, 0x00, 0x00,                             // tick 480: bend -8192
        0x00, 0xB2, 0x48, 0x7F,                                   // controller 200 & 127 = 72, value 127
        0x83, 0x60, 0x90, 0x3C, 0x01,                             // tick 960
        0x00, 0xFF, 0x2F, 0x00,
    };
    EXPECT_EQ(to_smf(events), expected);
}

TEST(MidiFileWrite, WithNothingToWriteGivesTheTempoAndTheEnd) {
    const Event events[] = {{K::Level{0.0f}, 0.0, 0}, {K::Tempo{90.0f}, 1.0, 0},
                            {K::NoteArt{60, 1, Art::Slide}, 1.0, 0}, {K::NoteBend{60, 100}, 2.0, 0}};
    // Level, Tempo, NoteArt and NoteBend events are not written, and the Tempo{90} does not change
    // the written 500000 us tempo.
    const Bytes file = to_smf(events);
    // The 22 bytes are the 14-byte header plus the 8-byte track chunk header; the 11 track bytes
    // are the tempo meta event and the end of track.
    ASSERT_EQ(file.size(), 22u + 11u);
    const Bytes track(file.begin() + 22, file.end());
    EXPECT_EQ(track, (Bytes{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00}));
    // Read back, only the written tempo remains, as 120 beats a minute at time 0.
    EXPECT_EQ(read(file).events, (std::vector<Event>{{K::Tempo{120.0f}, 0.0, 0}}));
}

TEST(MidiFileWrite, ReadsBackEqual) {
    std::vector<Event> events;
    for (int i = 0; i < 200; ++i) {
        // i × 37 mod 5000 ticks divided by 960 ticks a second keeps every time on a whole tick, so
        // the times read back within rounding.
        const double at = (i * 37 % 5000) / 960.0;  // whole ticks, in no particular order
        const auto ch = static_cast<std::uint8_t>(i % 16);
        const auto small = static_cast<std::uint8_t>(i % 128);
        // Velocities run from 1 to 127, so no NoteOn turns into a NoteOff; the bend i × 83 - 8192
        // stays within -8192..8191 for the i that pick it, whose largest value, 195, gives 7993.
        const EventKind kinds[] = {K::NoteOn{small, static_cast<std::uint8_t>(1 + i % 127)},
                                   K::NoteOff{small},
                                   K::Sustain(small),
                                   K::Sostenuto(small),
                                   K::Soft(small),
                                   K::Control{static_cast<std::uint8_t>(i % 2 ? 74 : 1), small},
                                   K::Bend{static_cast<std::int16_t>(i * 83 - 8192)}};
        events.push_back({kinds[i % 7], at, ch});
    }
    // The writer keeps input order for equal times, so the expected order is a stable sort by
    // time.
    std::vector<Event> expected = events;
    std::ranges::stable_sort(expected, {}, &Event::at);

    const Performance p = read(to_smf(events));
    // The reader adds the written tempo as a leading Tempo event.
    ASSERT_EQ(p.events.size(), expected.size() + 1);
    EXPECT_EQ(p.events[0], (Event{K::Tempo{120.0f}, 0.0, 0}));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Event& got = p.events[i + 1];
        EXPECT_EQ(got.kind, expected[i].kind) << i;
        EXPECT_EQ(got.channel, expected[i].channel) << i;
        EXPECT_NEAR(got.at, expected[i].at, 1e-9) << i;
    }
}

TEST(MidiFileWrite, LongGapsAndOddTimesStillMakeAReadableFile) {
    // A delta time holds at most 0x0FFFFFFF ticks (about 77.7 hours at 960 a
    // second); a longer gap is shortened to that. NaN counts as time 0 but
    // sorts after every number, so it follows the last event.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Event events[] = {{K::NoteOn{60, 1}, nan, 0},   {K::NoteOn{61, 1}, 1e6, 0},
                            {K::NoteOn{62, 1}, 2e6, 0},   {K::NoteOn{63, 1}, inf, 0},
                            {K::NoteOn{64, 1}, 0.0, 0}};
    // Sorted by time the events run 0.0, 1e6, 2e6, infinity, then NaN, giving keys 64, 61, 62, 63,
    // 60 after the leading Tempo event.
    const Performance p = read(to_smf(events));
    ASSERT_EQ(p.events.size(), 6u);
    std::vector<int> keys;
    for (std::size_t i = 1; i < p.events.size(); ++i) keys.push_back(p.events[i].kind.get_if<K::NoteOn>()->key);
    EXPECT_EQ(keys, (std::vector<int>{64, 61, 62, 63, 60}));

    // 1e6 s is 9.6e8 ticks, above 0x0FFFFFFF = 268435455, so each of these deltas is cut to that
    // many ticks, about 279620 s.
    const double longest_gap_s = 0x0FFFFFFF / 960.0;
    EXPECT_NEAR(p.events[2].at, longest_gap_s, 1e-6);      // 1e6 s is further than one delta reaches
    EXPECT_NEAR(p.events[3].at, 2 * longest_gap_s, 1e-6);  // and so is the next 1e6 s
    // Infinity is at most 2^32 - 1 ticks, then no further than one delta.
    EXPECT_NEAR(p.events[4].at, 3 * longest_gap_s, 1e-6);
    // NaN's tick 0 lies before the previous event, so its delta is zero and it reads back at the
    // same time.
    EXPECT_EQ(p.events[5].at, p.events[4].at);
}

}  // namespace
}  // namespace tarnvik_core::midi
