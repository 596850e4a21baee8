/*
 * Turns MIDI events into three-byte channel messages and answers which controller state is in
 * effect at a given time. `load` reads and parses a file, then hands its events to `from_events`,
 * which keeps each event that `to_bytes` can encode, in the order given. `pedals_at` and
 * `controls_at` both walk the time-ordered messages through one scan, `last_before`, and differ
 * only in which message kinds they keep.
 */
#include "tarnvik/midiout/song.hpp"

#include <algorithm>

#include "tarnvik_core/audio.hpp"

namespace tarnvik::midiout {
namespace {

using tarnvik_core::midi::EventKind;

// Sustain, sostenuto and soft pedals on any channel. The channel is in the status byte, so the
// same pedal on two channels counts as two kinds.
bool is_pedal(const Bytes& m) noexcept {
    return (m[0] & 0xF0) == 0xB0 && (m[1] == 64 || m[1] == 66 || m[1] == 67);
}
bool is_control_or_bend(const Bytes& m) noexcept { return (m[0] & 0xF0) == 0xB0 || (m[0] & 0xF0) == 0xE0; }

// For each message kind `keep` takes, set strictly before `position`: the last
// one, in the order the kinds first appear. A bend's kind is its status alone
// (its first data byte is part of the value).
template <class Keep>
std::vector<Bytes> last_before(const std::vector<Timed>& messages, double position, Keep keep) {
    std::vector<Bytes> out;
    for (const Timed& m : messages) {
        // The scan stops at the first message at or after `position`, which relies on `messages`
        // being in time order. With pedal messages at 0.5 s and 1.0 s, a position of 1.0 keeps
        // only the 0.5 s message, because the test is strict.
        if (!(m.time < position)) break;
        if (!keep(m.bytes)) continue;
        const bool bend = (m.bytes[0] & 0xF0) == 0xE0;
        // Replacing the match in place, rather than appending, keeps the order in which each kind
        // first appeared while holding its latest value.
        auto same = std::find_if(out.begin(), out.end(), [&](const Bytes& o) {
            // A controller is identified by status plus controller number. A bend is identified by
            // status alone, so a later bend on the same channel always replaces an earlier one.
            return o[0] == m.bytes[0] && (bend || o[1] == m.bytes[1]);
        });
        if (same == out.end()) {
            out.push_back(m.bytes);
        } else {
            *same = m.bytes;
        }
    }
    return out;
}

}  // namespace

bool to_bytes(const EventKind& kind, std::uint8_t channel, Bytes& out) noexcept {
    // Only the low four bits become the channel, so a channel above 15 wraps instead of spilling
    // into the status nibble.
    const auto ch = static_cast<std::uint8_t>(channel & 0x0F);
    const auto seven = [](int v) { return static_cast<std::uint8_t>(v & 0x7F); };
    if (auto* on = kind.get_if<EventKind::NoteOn>()) {
        // Velocity is clamped to at least 1 because a note-on with velocity 0 would be read as a
        // note-off.
        out = {static_cast<std::uint8_t>(0x90 | ch), seven(on->key),
               static_cast<std::uint8_t>(std::clamp<int>(on->velocity, 1, 127))};
    } else if (auto* off = kind.get_if<EventKind::NoteOff>()) {
        out = {static_cast<std::uint8_t>(0x80 | ch), seven(off->key), 0};
    } else if (auto* s = kind.get_if<EventKind::Sustain>()) {
        out = {static_cast<std::uint8_t>(0xB0 | ch), 64, seven(s->value)};
    } else if (auto* so = kind.get_if<EventKind::Sostenuto>()) {
        out = {static_cast<std::uint8_t>(0xB0 | ch), 66, seven(so->value)};
    } else if (auto* soft = kind.get_if<EventKind::Soft>()) {
        out = {static_cast<std::uint8_t>(0xB0 | ch), 67, seven(soft->value)};
    } else if (auto* bend = kind.get_if<EventKind::Bend>()) {
        // The signed bend is shifted into 0..16383 and split into low and high seven bits. For
        // example, 0 becomes 8192 and is sent as 0, 64; -8192 becomes 0, 0; 8191 becomes 127, 127.
        const int raw = std::clamp<int>(bend->value, -8192, 8191) + 8192;
        out = {static_cast<std::uint8_t>(0xE0 | ch), seven(raw), seven(raw >> 7)};
    } else if (auto* c = kind.get_if<EventKind::Control>()) {
        out = {static_cast<std::uint8_t>(0xB0 | ch), seven(c->controller), seven(c->value)};
    } else {
        // `out` is left untouched for kinds that have no channel message, and `from_events` drops
        // those events.
        return false;
    }
    return true;
}

std::expected<Song, std::string> Song::load(const std::filesystem::path& path) {
    // The read is bounded by MOST_MIDI_BYTES, so an oversized file fails as a read error with its
    // path, not as a parse error.
    auto bytes = tarnvik_core::audio::read_whole(path, tarnvik_core::audio::MOST_MIDI_BYTES);
    if (!bytes) return std::unexpected(tarnvik_core::audio::path_text(path) + ": " + bytes.error());
    auto performance = tarnvik_core::midi::parse(*bytes);
    if (!performance) return std::unexpected(performance.error());
    return from_events(performance->events);
}

Song Song::from_events(std::span<const tarnvik_core::midi::Event> events) {
    Song song;
    song.messages.reserve(events.size());
    for (const auto& event : events) {
        Bytes bytes{};
        // Each event's `at` becomes the message time, so the output order is exactly the event
        // order.
        if (to_bytes(event.kind, event.channel, bytes)) song.messages.push_back({event.at, bytes});
    }
    return song;
}

std::vector<Bytes> Song::pedals_at(double position) const { return last_before(messages, position, is_pedal); }

std::vector<Bytes> Song::controls_at(double position) const {
    return last_before(messages, position, is_control_or_bend);
}

}  // namespace tarnvik::midiout
