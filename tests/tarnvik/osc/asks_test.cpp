/*
 * These tests check three readers. ask maps one OSC message to an Ask by its exact address,
 * clamping or refusing its arguments. parse_events reads a text list of "SECONDS ADDRESS ARG ..."
 * lines into time-sorted events, with counts of lines it skipped. player::parse_midi turns raw
 * MIDI bytes into event kinds. Most tests are tables of inputs and expected results.
 */
#include "tarnvik/osc/asks.hpp"

#include <string>

#include <gtest/gtest.h>

#include "tarnvik/player/parse_midi.hpp"

namespace tarnvik::osc {
namespace {

using tarnvik_core::midi::Art;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;

// The helpers keep the table rows short. msg fixes the message's first two fields at false and 0,
// and i, f and s pick the Arg alternative.
Message msg(std::string address, std::vector<Arg> args) { return Message{false, 0, std::move(address), std::move(args)}; }
Arg i(std::int32_t v) { return v; }
Arg f(float v) { return v; }
Arg s(const char* v) { return std::string(v); }

// The table shows these rules. Channels count from 1 and are clamped, so 17 → 15 and 3 → 2. Floats
// are rounded (59.5 → 60, 99.4 → 99). Velocity is capped at 127. A note_art becomes the
// articulation followed by its note-on, and velocity 0 is refused there. A note_bend of 5000 comes
// out as 1200. Tempo tops out at 400, level bottoms out at -60, and limiting turns on from 0.5.
// Addresses must match exactly in case and without a trailing slash.
TEST(OscAsk, TheAddressTableAsCases) {
    struct Case { const char* what; Message message; Ask want; };
    const Case cases[] = {
        {"note on", msg("/tq/note_on", {i(60), i(100)}), asks::Midi{0, 0x90, 60, 100}},
        {"note on clamped", msg("/tq/note_on", {i(60), i(200), i(17)}), asks::Midi{15, 0x90, 60, 127}},
        {"note on velocity 0", msg("/tq/note_on", {i(60), i(0)}), asks::Midi{0, 0x90, 60, 0}},
        {"note on floats", msg("/tq/note_on", {f(59.5f), f(99.4f)}), asks::Midi{0, 0x90, 60, 99}},
        {"note on key alone", msg("/tq/note_on", {i(60)}), asks::NotUnderstood{}},
        {"note on text", msg("/tq/note_on", {s("60"), i(1)}), asks::NotUnderstood{}},
        {"note off", msg("/tq/note_off", {i(61), i(3)}), asks::Midi{2, 0x80, 61, 0}},
        {"cc", msg("/tq/cc", {i(64), i(127), i(2)}), asks::Midi{1, 0xB0, 64, 127}},
        {"note art", msg("/tq/note_art", {i(60), i(100), i(1), s("bend"), i(64)}),
         asks::Events{{EventKind::NoteArt{60, 64, Art::Bend}, EventKind::NoteOn{60, 100}}, 0}},
        {"note art, amount only third number", msg("/tq/note_art", {i(60), i(100), s("bend"), i(64)}),
         asks::Events{{EventKind::NoteArt{60, 0, Art::Bend}, EventKind::NoteOn{60, 100}}, 0}},
        {"note art velocity 0", msg("/tq/note_art", {i(60), i(0), i(1), s("bend"), i(64)}), asks::NotUnderstood{}},
        {"note bend", msg("/tq/note_bend", {i(60), i(2), i(5000)}), asks::Events{{EventKind::NoteBend{60, 1200}}, 1}},
        {"note bend short", msg("/tq/note_bend", {i(60), i(2)}), asks::NotUnderstood{}},
        {"tempo top", msg("/tq/tempo", {i(400)}), asks::Tempo{400.0f}},
        {"tempo beyond", msg("/tq/tempo", {f(400.5f)}), asks::NotUnderstood{}},
        {"level", msg("/tq/level", {i(-80), i(3)}), asks::Level{-60.0f, 2}},
        {"level alone", msg("/tq/level", {i(-6)}), asks::NotUnderstood{}},
        {"limiting 0.4", msg("/tq/limiting", {f(0.4f)}), asks::Limiting{false}},
        {"limiting 0.5", msg("/tq/limiting", {f(0.5f)}), asks::Limiting{true}},
        {"preset", msg("/tq/preset", {s("Hymn"), i(20), i(1)}), asks::Preset{"Hymn", true, 16}},
        {"presets", msg("/tq/presets", {}), asks::Preset{std::nullopt, false, 0}},
        {"channels", msg("/tq/channels", {i(1), s("x"), f(2.5f)}), asks::Channels{{1, 3}}},
        {"space", msg("/tq/space", {s("Studio")}), asks::Space{"Studio"}},
        {"render", msg("/tq/render", {s("a"), s("b"), i(3)}), asks::Render{{s("a"), s("b"), i(3)}}},
        {"render short", msg("/tq/render", {s("a")}), asks::NotUnderstood{}},
        {"ping", msg("/tq/ping", {i(1)}), asks::Ping{}},
        {"letter case", msg("/tq/Note_on", {i(60), i(100)}), asks::NotUnderstood{}},
        {"trailing character", msg("/tq/note_on/", {i(60), i(100)}), asks::NotUnderstood{}},
    };
    // The case's label is streamed in so a failure names its row.
    for (const Case& c : cases) EXPECT_EQ(ask(c.message), c.want) << c.what;
}

// The span views the string's own bytes without copying, so the string must outlive it.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The byte-order mark, the comment and the blank line are skipped, and a CRLF ending is accepted.
// Events are sorted by time, so the line at 1 s lands after the 0.5 s ones. The cc 64 on channel 2
// becomes Sustain on channel 1. The level line yields no event and is the one line counted as
// ignored.
TEST(EventList, LinesBecomeTimedEventsInOrder) {
    const std::string text =
        "\xEF\xBB\xBF# a part\n"
        "\n"
        "1 /tq/cc 64 127 2\r\n"
        "0.5 /tq/note_on 60 100\n"
        "0.5 /tq/note_art 62 90 1 slide 30\n"
        "1 /tq/level -6 1\n"
        "2 /tq/tempo 90\n";
    auto parsed = parse_events(bytes_of(text));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const std::vector<Event> want = {
        {EventKind::NoteOn{60, 100}, 0.5, 0},
        {EventKind::NoteArt{62, 30, Art::Slide}, 0.5, 0},
        {EventKind::NoteOn{62, 90}, 0.5, 0},
        {EventKind::Sustain{127}, 1.0, 1},
        {EventKind::Tempo{90.0f}, 2.0, 0},
    };
    EXPECT_EQ(parsed->events, want);
    EXPECT_EQ(parsed->ignored, 1u);
    EXPECT_EQ(parsed->out_of_range, 0u);
}

TEST(EventList, RefusesTheFirstLineWithoutATimeAndAddress) {
    struct Case { std::string text; std::string error; };
    const Case cases[] = {
        {"# x\n\n-1 /tq/ping\n", "line 3: not SECONDS ADDRESS ARG ...: -1 /tq/ping"},
        {"0.5\n", "line 1: not SECONDS ADDRESS ARG ...: 0.5"},
        {"0 /tq/ping\n  inf /tq/ping  \n", "line 2: not SECONDS ADDRESS ARG ...: inf /tq/ping"},
        {"nan /tq/ping", "line 1: not SECONDS ADDRESS ARG ...: nan /tq/ping"},
        {"3600.001 /tq/ping\n", "line 1: an event list lasts at most an hour (times up to 3600 s)"},
        {"0 /tq/ping\n1e300 /tq/note_on 60 100\n", "line 2: an event list lasts at most an hour (times up to 3600 s)"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_events(bytes_of(c.text));
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error(), c.error);
        // An answer to a peer keeps the line's number and the kind of fault, never the line.
        auto told = parse_events(bytes_of(c.text), {}, Quote::NumberOnly);
        ASSERT_FALSE(told.has_value());
        const std::size_t quoted = c.error.find("...: ");
        EXPECT_EQ(told.error(), quoted == std::string::npos ? c.error : c.error.substr(0, quoted + 3));
    }
    // Negative zero is not refused, and 3600 itself is within the hour.
    EXPECT_TRUE(parse_events(bytes_of("-0 /tq/ping\n")).has_value());
    EXPECT_TRUE(parse_events(bytes_of("3600 /tq/ping\n")).has_value());
}

// "+60" reads as an integer and "99.6" as a real that rounds to 100. "1e400x" is neither, so it
// stays text, and that note_on is counted as ignored.
TEST(EventList, ArgumentsReadAsIntegersThenRealsThenText) {
    // A signed integer, a real, and a token that is neither.
    auto parsed = parse_events(bytes_of("0 /tq/note_on +60 99.6\n0 /tq/note_on 1e400x 5\n"));
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->events.size(), 1u);
    EXPECT_EQ(parsed->events[0].kind, (EventKind{EventKind::NoteOn{60, 100}}));
    EXPECT_EQ(parsed->ignored, 1u);
}

// A note-on at velocity 0 is a NoteOff, and a key of 200 gives nothing. Controllers 64, 66 and 67
// are pedals, 74 passes through as Control, and 7 gives nothing. Missing data bytes read as zero,
// so a bare 0xE0 is a bend of -8192. A program change, a data byte in the status place and no
// bytes at all give nothing.
TEST(ParseMidi, RawBytesBecomeEventKinds) {
    using Kinds = std::vector<EventKind>;
    struct Case { std::vector<std::uint8_t> bytes; Kinds want; };
    const Case cases[] = {
        {{0x93, 60, 100}, {EventKind::NoteOn{60, 100}}},
        {{0x93, 60, 0}, {EventKind::NoteOff{60}}},
        {{0x80, 61, 40}, {EventKind::NoteOff{61}}},
        {{0x80, 200, 40}, {}},
        {{0xB0, 64, 127}, {EventKind::Sustain{127}}},
        {{0xB0, 66, 1}, {EventKind::Sostenuto{1}}},
        {{0xB0, 67, 2}, {EventKind::Soft{2}}},
        {{0xB0, 74, 9}, {EventKind::Control{74, 9}}},
        {{0xB0, 7, 9}, {}},
        {{0xE0, 0x00, 0x40}, {EventKind::Bend{0}}},
        {{0xE0, 0x7F, 0x7F}, {EventKind::Bend{8191}}},
        {{0xE0}, {EventKind::Bend{-8192}}},
        {{0xC0, 5}, {}},
        {{0x40, 1, 2}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(player::parse_midi(c.bytes), c.want);
    // Controller 123 on channel 5 expands to 132 kinds. The first 128 are NoteOff for keys 0–127,
    // then Sustain 0 at 128, and at 131 Control 123 with value 0 rather than the 99 sent.
    Kinds all_off = player::parse_midi(std::vector<std::uint8_t>{0xB5, 123, 99});
    ASSERT_EQ(all_off.size(), 132u);
    EXPECT_EQ(all_off[0], EventKind{EventKind::NoteOff{0}});
    EXPECT_EQ(all_off[127], EventKind{EventKind::NoteOff{127}});
    EXPECT_EQ(all_off[128], EventKind{EventKind::Sustain{0}});
    EXPECT_EQ(all_off[131], (EventKind{EventKind::Control{123, 0}}));
}

}  // namespace
}  // namespace tarnvik::osc
