#pragma once
// MIDI events, and Standard MIDI Files read into them and written from them.
//
// Everything that plays the instrument (a keyboard, the on-screen keys, a file,
// an OSC request, a replayed take) reaches the engines as one small value,
// `EventKind`. The player carries it with a frame number; files and event
// lists carry it with a time in seconds as `Event`.
//
// Sections: [section] articulation · [section] event kinds · [section] timed
// events · [section] files taken apart · [section] files
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace tarnvik_core::midi {

// [section] articulation

// How a note that follows a `NoteArt` is played; one byte. "No articulation"
// is an empty `std::optional<Art>`.
struct Art {
    enum Value : std::uint8_t { Slide = 1, Bend = 2, Vibrato = 3 };
    Value value;

    constexpr Art(Value v) noexcept : value(v) {}  // implicit, so `art == Art::Slide` reads well
    friend constexpr bool operator==(Art, Art) noexcept = default;

    // The articulation named by one of its words ("slide", "hammer_on",
    // "bend_slow", "vibrato_wide", ...). The word must match exactly: same
    // case, no spaces around it. Any other word, the empty one included, gives
    // none.
    static std::optional<Art> from_name(std::string_view word) noexcept;
};

// [section] event kinds

// One event's payload: a tagged value of eleven kinds, numbered 0 to 10 in the
// order below (`number()`). At most 8 bytes, trivially copyable, owns nothing:
// safe to pass through lock-free channels between threads.
//
//   EventKind k = EventKind::NoteOn{60, 100};
//   if (auto* on = k.get_if<EventKind::NoteOn>()) play(on->key, on->velocity);
class EventKind {
public:
    // A key goes down. Readers of outside MIDI turn velocity 0 into `NoteOff`,
    // so their `NoteOn`s have velocity 1..127; the layer mixer takes a hand-made
    // velocity 0 as a release.
    struct NoteOn {
        std::uint8_t key;       // 0..127
        std::uint8_t velocity;  // 1..127
        friend constexpr bool operator==(const NoteOn&, const NoteOn&) = default;
    };
    // A key goes up; the release velocity is not kept.
    struct NoteOff {
        std::uint8_t key;  // 0..127
        friend constexpr bool operator==(const NoteOff&, const NoteOff&) = default;
    };
    // The three pedals (controllers 64, 66, 67); above 63 means down.
    struct Sustain {
        std::uint8_t value;  // 0..127
        friend constexpr bool operator==(const Sustain&, const Sustain&) = default;
    };
    struct Sostenuto {
        std::uint8_t value;  // 0..127
        friend constexpr bool operator==(const Sostenuto&, const Sostenuto&) = default;
    };
    struct Soft {
        std::uint8_t value;  // 0..127
        friend constexpr bool operator==(const Soft&, const Soft&) = default;
    };
    // Level of one MIDI channel. The layer mixer takes it for itself; it never
    // reaches an engine and never travels in a MIDI file.
    struct Level {
        float db;
        friend constexpr bool operator==(const Level&, const Level&) = default;
    };
    // Channel pitch bend: the 14-bit MIDI value minus 8192, so 0 is the centre.
    struct Bend {
        std::int16_t value;  // -8192..8191
        friend constexpr bool operator==(const Bend&, const Bend&) = default;
    };
    // A controller other than the pedals. Files give only 1 (modulation),
    // 11 (expression), 74 (brightness), 120 (all sound off) and 123 (all notes off).
    struct Control {
        std::uint8_t controller;  // 0..127
        std::uint8_t value;       // 0..127
        friend constexpr bool operator==(const Control&, const Control&) = default;
    };
    // The song's tempo. The layer mixer hands it to every layer, whatever its channels.
    struct Tempo {
        float bpm;
        friend constexpr bool operator==(const Tempo&, const Tempo&) = default;
    };
    // Articulation of the next note-on of `key` on the same channel; sent just
    // before that note-on. Never written to a MIDI file.
    struct NoteArt {
        std::uint8_t key;        // 0..127
        std::uint8_t amount;     // 0..127
        std::optional<Art> art;  // none: a plain note
        friend constexpr bool operator==(const NoteArt&, const NoteArt&) = default;
    };
    // Bends the sounding notes of `key`. Never written to a MIDI file.
    struct NoteBend {
        std::uint8_t key;    // 0..127
        std::int16_t cents;  // -1200..1200
        friend constexpr bool operator==(const NoteBend&, const NoteBend&) = default;
    };

    // The alternatives in their numbered order: index i is kind number i.
    using Value = std::variant<NoteOn, NoteOff, Sustain, Sostenuto, Soft, Level, Bend, Control,
                               Tempo, NoteArt, NoteBend>;

    // A `NoteOn` of key 0 at velocity 0, only so that arrays of events can be
    // made before they are filled.
    constexpr EventKind() noexcept = default;

    // Implicit from each kind, so `EventKind k = EventKind::Sustain(127);` works.
    template <class Kind>
        requires std::is_constructible_v<Value, Kind> &&
                 (!std::is_same_v<std::remove_cvref_t<Kind>, EventKind>)
    constexpr EventKind(Kind kind) noexcept : value_(kind) {}

    // The kind's number, 0 (`NoteOn`) to 10 (`NoteBend`).
    constexpr std::uint8_t number() const noexcept { return static_cast<std::uint8_t>(value_.index()); }

    template <class Kind>
    constexpr bool is() const noexcept { return std::holds_alternative<Kind>(value_); }

    // The fields of the kind, or null when the event is of another kind.
    template <class Kind>
    constexpr const Kind* get_if() const noexcept { return std::get_if<Kind>(&value_); }

    // Calls `f` with the kind's fields (one overload per kind, or a generic lambda).
    template <class F>
    constexpr decltype(auto) visit(F&& f) const { return std::visit(static_cast<F&&>(f), value_); }

    constexpr const Value& value() const noexcept { return value_; }

    friend constexpr bool operator==(const EventKind&, const EventKind&) = default;

private:
    Value value_{};
};

static_assert(sizeof(EventKind) <= 8, "an event kind travels in 8 bytes");
static_assert(std::is_trivially_copyable_v<EventKind>, "event kinds pass through lock-free channels");
static_assert(std::variant_size_v<EventKind::Value> == 11);

// [section] timed events

// One timed event of a MIDI file or an event list. A list of events is in time
// order; events at equal times stand in the order their source gave them.
struct Event {
    EventKind kind;
    double at = 0.0;           // seconds from the start of the song
    std::uint8_t channel = 0;  // MIDI channel 0..15
    friend constexpr bool operator==(const Event&, const Event&) = default;
};

// [section] files taken apart

// A file's time division.
struct Timing {
    bool timecode = false;                // true: SMPTE frames, not ticks per quarter note
    std::uint32_t ticks_per_quarter = 0;  // metrical; never 0
    double frames_per_second = 0.0;       // timecode: 24, 25, 29.97 or 30
    std::uint32_t ticks_per_frame = 0;    // timecode; never 0
};

struct FileHeader {
    std::uint16_t format = 0;  // 0, 1 or 2
    std::uint16_t tracks = 0;  // as the header says
    Timing timing;
};

// One track event with its absolute tick inside its track and its running
// index over all tracks (file order, first track first). Only what a reader
// of notes and tempi needs is kept: channel messages whole, tempo values, and
// a mark for everything else (end-of-track included).
struct TrackEvent {
    enum Type : std::uint8_t { ChannelMessage, TempoChange, Other };
    std::uint64_t tick = 0;
    std::uint64_t index = 0;
    Type type = Other;
    std::uint8_t status = 0;  // ChannelMessage: 0x80..0xEF, running status resolved
    std::uint8_t data1 = 0, data2 = 0;
    std::uint32_t tempo_us = 0;  // TempoChange: microseconds per quarter note
};

// A whole file taken apart, before anything is timed: its header, and the
// events of every track in file order (not merged).
struct FileParts {
    FileHeader header;
    std::vector<TrackEvent> events;
};

// Takes a Standard MIDI File apart: the header, then every track chunk
// (chunks of other types are skipped, bytes after the last track are not
// looked at). A malformed file gives a description of what is wrong, such as
// "the time division is 0" or "track 2 runs past the end of the file", and
// nothing else. `parse` and the video's song are built on it.
std::expected<FileParts, std::string> read_file(std::span<const std::uint8_t> bytes);

// [section] files

// What a Standard MIDI File holds for the sound.
struct Performance {
    std::vector<Event> events;      // ordered by time
    std::uint64_t ignored = 0;      // channel messages the sound takes no notice of
    std::uint64_t out_of_range = 0; // note-ons on keys under 21 or over 108 (kept in `events`)

    // The number of `NoteOn` events.
    std::size_t note_count() const noexcept;
};

// Reads a Standard MIDI File of any format (0, 1, 2) and timing (ticks per
// quarter note, or timecode) into time-ordered events in seconds. Tracks are
// merged by tick, and in file order at equal ticks. Tempo changes give `Tempo`
// events on channel 0. Only what the engines understand is kept: notes, the
// three pedals, pitch bend and the controllers 1, 11, 74, 120 and 123; other
// channel messages are counted in `ignored`; meta and system-exclusive events
// add nothing.
//
// With `channel` set, only messages on that channel are looked at; messages on
// other channels are skipped and not counted.
//
// A malformed file gives "invalid MIDI file: {what is wrong}" and nothing else;
// a time division of 0 (ticks per quarter note or per frame) is malformed, as
// it would put every event after the first tick at an infinite time.
std::expected<Performance, std::string> parse(std::span<const std::uint8_t> bytes,
                                              std::optional<std::uint8_t> channel = std::nullopt);

// Writes events, given in any order, as a format 0 file at 480 ticks per
// quarter note and 120 beats per minute (960 ticks a second). Events are
// ordered by time, equal times keeping their given order; every field is
// clamped into range; a gap longer than one delta time can say (0x0FFFFFFF
// ticks, about 77.7 hours) is shortened to that. `Level`, `Tempo`, `NoteArt`
// and `NoteBend` are left out.
// Reading the result back gives the same notes, pedals, controllers and bends
// at times rounded to 1/960 s, after one `Tempo` of 120 at time 0.
std::vector<std::uint8_t> to_smf(std::span<const Event> events);

}  // namespace tarnvik_core::midi
