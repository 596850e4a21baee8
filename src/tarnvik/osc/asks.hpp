#pragma once
// What each OSC address under "/tq/" means, and the event-list text (".tqevents")
// that holds one such message a line with its time.
//
// `ask` turns a decoded message into one `Ask`; it never fails: whatever it
// cannot use is `NotUnderstood`, and numbers out of range are clamped. Channels
// on the wire are 1..16; inside an Ask they are 0..15, except in `Preset` and
// `Channels`, which keep the wire numbers (0 meaning all).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarnvik/osc/packets.hpp"
#include "tarnvik_core/midi.hpp"

namespace tarnvik::osc {

namespace asks {
struct Midi {
    std::uint8_t channel;  // 0..15
    std::uint8_t status;   // 0x80, 0x90 or 0xB0
    std::uint8_t data1, data2;
    friend bool operator==(const Midi&, const Midi&) = default;
};
struct AllNotesOff { friend bool operator==(const AllNotesOff&, const AllNotesOff&) = default; };
struct Ping { friend bool operator==(const Ping&, const Ping&) = default; };
struct MakeVideo { std::vector<Arg> args; friend bool operator==(const MakeVideo&, const MakeVideo&) = default; };
struct CancelVideo { friend bool operator==(const CancelVideo&, const CancelVideo&) = default; };
struct PictureColor { std::vector<Arg> args; friend bool operator==(const PictureColor&, const PictureColor&) = default; };
struct Render { std::vector<Arg> args; friend bool operator==(const Render&, const Render&) = default; };
struct Level {
    float db;              // -60..12
    std::uint8_t channel;  // 0..15
    friend bool operator==(const Level&, const Level&) = default;
};
struct Tempo { float bpm; friend bool operator==(const Tempo&, const Tempo&) = default; };
struct Events {
    std::vector<tarnvik_core::midi::EventKind> kinds;  // one or two
    std::uint8_t channel;                              // 0..15
    friend bool operator==(const Events&, const Events&) = default;
};
struct Preset {
    std::optional<std::string> name;  // none: a list request
    bool force = false;
    std::uint8_t channel = 0;  // 0 the whole program, 1..16 the layer on that channel
    friend bool operator==(const Preset&, const Preset&) = default;
};
struct Channels { std::vector<std::int64_t> numbers; friend bool operator==(const Channels&, const Channels&) = default; };
struct Space { std::string name; friend bool operator==(const Space&, const Space&) = default; };
struct Limiting { bool on; friend bool operator==(const Limiting&, const Limiting&) = default; };
struct NotUnderstood { friend bool operator==(const NotUnderstood&, const NotUnderstood&) = default; };
}  // namespace asks

using Ask = std::variant<asks::Midi, asks::AllNotesOff, asks::Ping, asks::MakeVideo, asks::CancelVideo,
                         asks::PictureColor, asks::Render, asks::Level, asks::Tempo, asks::Events, asks::Preset,
                         asks::Channels, asks::Space, asks::Limiting, asks::NotUnderstood>;

// The meaning of one message (its schedule is not read).
Ask ask(const Message& message);

// Whether a refusal of an event list shows the line it refused (the user's
// own tools), or only its number and the kind of fault (answers to a peer,
// which must never carry a file's text).
enum class Quote : bool { Line, NumberOnly };

// Reads an event-list file: the events in time order (stable), with the
// message lines that made no event counted in `ignored`; or
// "line {}: not SECONDS ADDRESS ARG ...: {}" (the line with control characters
// escaped; without ": {}" and the line under Quote::NumberOnly) for the first
// line whose time or address is missing or whose time is negative or not
// finite, and "line {}: an event list lasts at most an hour (times up to
// 3600 s)" for the first later than that. Given the `source` it was read from,
// a failure names the place as "{source}:{line}: " instead, the form editors jump to.
std::expected<tarnvik_core::midi::Performance, std::string> parse_events(std::span<const std::uint8_t> bytes,
                                                                         std::string_view source = {},
                                                                         Quote quote = Quote::Line);

}  // namespace tarnvik::osc
