/*
 * Maps each "/tq/" OSC message to an Ask and reads event-list text into a time-ordered
 * performance. `ask` decides meaning from the address and the message's arguments, clamping
 * numbers and refusing missing ones. `parse_events` splits text into lines and tokens, turns
 * tokens into OSC arguments, and builds a Message for each line. It then passes that Message
 * through the same `ask`, so a file line and a datagram mean the same thing. Only MIDI, event and
 * tempo asks become events; every other line is counted as ignored.
 */
#include "tarnvik/osc/asks.hpp"

#include "tarnvik/base/text.hpp"
#include "tarnvik/base/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "tarnvik/player/parse_midi.hpp"
#include "tarnvik_core/params.hpp"

namespace tarnvik::osc {
namespace {

// The latest event time an event list may hold, in seconds.
constexpr double MOST_EVENT_SECONDS = 3600.0;

using tarnvik_core::midi::Art;
using tarnvik_core::midi::EventKind;

// Clamps first, then narrows, so out-of-range wire numbers become the nearest bound rather than
// wrapping.
std::uint8_t clamp8(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return static_cast<std::uint8_t>(std::clamp(v, lo, hi));
}
// Wire channel 1..16 to 0..15.
std::uint8_t channel_index(std::int64_t wire) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(wire, 1, 16) - 1); }

// Null when the index is past the end or the argument there is not a string.
const std::string* text_at(const std::vector<Arg>& args, size_t i) {
    return i < args.size() ? std::get_if<std::string>(&args[i]) : nullptr;
}

// Needs a key and a positive velocity among the leading numbers. The articulation name is the
// first string anywhere in the arguments, and the amount is the fourth of `all_numbers`,
// defaulting to 0. An unknown or missing name gives an empty `art`.
Ask note_art(const Message& m, const std::vector<std::int64_t>& lead) {
    if (lead.size() < 2 || lead[1] <= 0) return asks::NotUnderstood{};
    const std::string* name = nullptr;
    for (const Arg& a : m.args)
        if ((name = std::get_if<std::string>(&a))) break;
    std::vector<std::int64_t> all = all_numbers(m.args);
    std::uint8_t amount = all.size() >= 4 ? clamp8(all[3], 0, 127) : 0;
    std::uint8_t key = clamp8(lead[0], 0, 127);
    std::uint8_t velocity = clamp8(lead[1], 1, 127);
    std::optional<Art> art = name ? Art::from_name(*name) : std::nullopt;
    std::uint8_t channel = lead.size() >= 3 ? channel_index(lead[2]) : 0;
    // The articulation is listed before the note-on, so consumers that send the kinds in order
    // apply it before the note starts.
    return asks::Events{{EventKind::NoteArt{key, amount, art}, EventKind::NoteOn{key, velocity}}, channel};
}

// The first argument must be the preset name. Numbers after it give a wire channel kept in 0..16,
// and a force flag that is set only by exactly 1.
Ask preset(const Message& m) {
    const std::string* name = text_at(m.args, 0);
    if (!name) return asks::NotUnderstood{};
    std::vector<std::int64_t> after = leading_numbers(std::span<const Arg>(m.args).subspan(1));
    asks::Preset out;
    out.name = *name;
    out.channel = after.empty() ? 0 : clamp8(after[0], 0, 16);
    out.force = after.size() >= 2 && after[1] == 1;
    return out;
}

}  // namespace

Ask ask(const Message& m) {
    const std::vector<std::int64_t> lead = leading_numbers(m.args);
    const std::string& a = m.address;
    // Wire channel at lead index i mapped to 0..15, or channel 0 when that many leading numbers
    // are missing.
    auto channel_or_first = [&](size_t i) -> std::uint8_t { return lead.size() > i ? channel_index(lead[i]) : 0; };

    if (a == "/tq/note_on") {
        if (lead.size() < 2) return asks::NotUnderstood{};
        // Unlike `note_art`, velocity 0 is allowed here. `parse_midi` and the listener decide what
        // a zero-velocity note-on means.
        return asks::Midi{channel_or_first(2), 0x90, clamp8(lead[0], 0, 127), clamp8(lead[1], 0, 127)};
    }
    if (a == "/tq/note_off") {
        if (lead.empty()) return asks::NotUnderstood{};
        return asks::Midi{channel_or_first(1), 0x80, clamp8(lead[0], 0, 127), 0};
    }
    if (a == "/tq/cc") {
        if (lead.size() < 2) return asks::NotUnderstood{};
        return asks::Midi{channel_or_first(2), 0xB0, clamp8(lead[0], 0, 127), clamp8(lead[1], 0, 127)};
    }
    if (a == "/tq/note_art") return note_art(m, lead);
    if (a == "/tq/note_bend") {
        if (lead.size() < 3) return asks::NotUnderstood{};
        // The argument order is key, channel, cents, and the bend is clamped to one octave either
        // way.
        auto cents = static_cast<std::int16_t>(std::clamp<std::int64_t>(lead[2], -1200, 1200));
        return asks::Events{{EventKind::NoteBend{clamp8(lead[0], 0, 127), cents}}, channel_index(lead[1])};
    }
    if (a == "/tq/all_notes_off") return asks::AllNotesOff{};
    if (a == "/tq/tempo") {
        std::optional<double> bpm = m.args.empty() ? std::nullopt : real(m.args[0]);
        // Tempos outside 20..400 bpm are refused rather than clamped.
        if (!bpm || *bpm < 20.0 || *bpm > 400.0) return asks::NotUnderstood{};
        return asks::Tempo{static_cast<float>(*bpm)};
    }
    if (a == "/tq/level") {
        std::optional<double> db = m.args.empty() ? std::nullopt : real(m.args[0]);
        // The first argument is the level in dB, and the channel is the second of the leading
        // numbers, so the level must itself be numeric to count.
        if (!db || lead.size() < 2) return asks::NotUnderstood{};
        return asks::Level{static_cast<float>(std::clamp(*db, -60.0, 12.0)), channel_index(lead[1])};
    }
    if (a == "/tq/space") {
        const std::string* name = text_at(m.args, 0);
        if (!name) return asks::NotUnderstood{};
        return asks::Space{*name};
    }
    if (a == "/tq/channels") return asks::Channels{all_numbers(m.args)};
    if (a == "/tq/limiting") {
        if (lead.empty()) return asks::NotUnderstood{};
        return asks::Limiting{lead[0] != 0};
    }
    if (a == "/tq/preset") return preset(m);
    // A list request: no name, never forced, with the wire channel from the first leading number.
    if (a == "/tq/presets") return asks::Preset{std::nullopt, false, lead.empty() ? std::uint8_t{0} : clamp8(lead[0], 0, 16)};
    if (a == "/tq/render") {
        // Render needs text in both of its first two arguments. The whole argument list is passed
        // on for the render job to read.
        if (!text_at(m.args, 0) || !text_at(m.args, 1)) return asks::NotUnderstood{};
        return asks::Render{m.args};
    }
    if (a == "/tq/make_video") {
        if (!text_at(m.args, 0)) return asks::NotUnderstood{};
        return asks::MakeVideo{m.args};
    }
    if (a == "/tq/cancel_video") return asks::CancelVideo{};
    if (a == "/tq/picture_color") {
        if (!text_at(m.args, 0)) return asks::NotUnderstood{};
        return asks::PictureColor{m.args};
    }
    if (a == "/tq/ping") return asks::Ping{};
    return asks::NotUnderstood{};
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Strips blanks and byte-order marks in a loop until neither is left at the front, so blanks
// before or after a mark are also removed.
std::string_view trim(std::string_view s) {
    while (true) {
        while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
        while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
        if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);  // byte-order marks
        else break;
    }
    return s;
}

// Splits on runs of blanks; empty tokens are never produced.
std::vector<std::string_view> tokens(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Tries a 32-bit integer, then a real number, then keeps the text. "7" gives 7, "+7" gives 7 (the
// plus is stripped because from_chars rejects it), "7.5" gives 7.5f, "3000000000" overflows int32
// and becomes a float, and "++7" or "+-7" are not taken as integers.
Arg argument(std::string_view token) {
    std::string_view digits = token;
    bool plus = digits.starts_with('+');
    if (plus) digits.remove_prefix(1);
    std::int32_t i = 0;
    if (!digits.empty() && digits.front() != '+' && !(plus && digits.front() == '-')) {
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
        if (error == std::errc{} && end == digits.data() + digits.size()) return i;
    }
    if (auto real = tarnvik_core::params::read_number(token)) return static_cast<float>(*real);
    return std::string(token);
}

}  // namespace

std::expected<tarnvik_core::midi::Performance, std::string> parse_events(std::span<const std::uint8_t> bytes,
                                                                         std::string_view source, Quote quote) {
    // The bytes are decoded lossily, so invalid UTF-8 never fails the read.
    const std::string text = base::lossy({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    auto at_line = [source](std::size_t line) {
        return source.empty() ? "line " + std::to_string(line) : std::string(source) + ":" + std::to_string(line);
    };
    tarnvik_core::midi::Performance out;
    size_t line_number = 0;
    size_t start = 0;
    // The bound `<=` lets a final line without a trailing newline be read. Each branch breaks once
    // `end` reaches the text's end, so an empty text, or one ending in a newline, stops after one
    // empty line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++line_number;
        std::string_view trimmed = trim(line);
        // Blank lines and lines starting with '#' are skipped but still counted, so error line
        // numbers match the file.
        if (trimmed.empty() || trimmed.front() == '#') {
            if (end == text.size()) break;
            continue;
        }
        std::vector<std::string_view> parts = tokens(trimmed);
        // `parts` has at least one token here because the trimmed line is not empty.
        std::optional<double> seconds = tarnvik_core::params::read_number(parts[0]);
        if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0 || parts.size() < 2)
            return std::unexpected(at_line(line_number) + ": not SECONDS ADDRESS ARG ..." +
                                   (quote == Quote::Line ? ": " + base::printable(trimmed) : std::string()));
        // Lines build untimed messages: the time comes from the first column, not from a bundle
        // tag.
        Message message{false, 0, std::string(parts[1]), {}};
        for (size_t t = 2; t < parts.size(); ++t) message.args.push_back(argument(parts[t]));
        // A time far beyond any song (1e300) would make a render, or its error
        // message, without bound.
        if (*seconds > MOST_EVENT_SECONDS)
            return std::unexpected(at_line(line_number) + ": an event list lasts at most an hour (times up to 3600 s)");
        const double at = *seconds;
        Ask result = ask(message);
        if (auto* midi = std::get_if<asks::Midi>(&result)) {
            // The channel is folded into the status byte so that `parse_midi` sees a complete
            // channel message, and every kind it returns takes the line's time.
            const std::uint8_t raw[3] = {static_cast<std::uint8_t>(midi->status | midi->channel), midi->data1, midi->data2};
            for (EventKind kind : player::parse_midi(raw)) out.events.push_back({kind, at, midi->channel});
        } else if (auto* events = std::get_if<asks::Events>(&result)) {
            for (EventKind kind : events->kinds) out.events.push_back({kind, at, events->channel});
        } else if (auto* tempo = std::get_if<asks::Tempo>(&result)) {
            out.events.push_back({EventKind::Tempo{tempo->bpm}, at, 0});
        } else {
            // Counts every line whose ask yields no event, including well-formed asks such as ping
            // or render.
            ++out.ignored;
        }
        if (end == text.size()) break;
    }
    // A stable sort keeps file order among equal times. For lines at 2.0 s, 1.0 s and 1.0 s, the
    // two 1.0 s events come first in their written order.
    std::stable_sort(out.events.begin(), out.events.end(), [](const auto& x, const auto& y) {
        return std::strong_order(x.at, y.at) < 0;
    });
    return out;
}

}  // namespace tarnvik::osc
