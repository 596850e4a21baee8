/*
 * Turns a Standard MIDI File's bytes into the song's note list, and a file path into a video
 * title. `Song::read` merges all tracks into one time line ordered by tick. It converts ticks to
 * seconds through the tempo changes it meets on the way, pairs each note-on with the next note-off
 * of its channel and key, and finally orders the finished notes by start. `title_of` works on the
 * path alone and never opens the file.
 */
#include "tarnvik/video/song.hpp"

#include "tarnvik/video/characters.hpp"
#include "tarnvik_core/midi.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <compare>

namespace tarnvik::video::song {
namespace {

namespace midi = tarnvik_core::midi;

// A note-on waiting for its note-off.
struct Sounding {
    bool on = false;
    double start = 0.0;
    std::uint8_t velocity = 0;
    std::uint64_t sequence = 0;  // the note-on's place among all note-ons read
};

// A finished note with its note-on's sequence number, which breaks ties between equal starts in
// the final sort.
struct Numbered {
    Note note;
    std::uint64_t sequence = 0;
};

}  // namespace

std::expected<Song, std::string> Song::read(std::span<const std::uint8_t> bytes) {
    auto file = midi::read_file(bytes);
    if (!file) return std::unexpected(fmt::format("This isn't a MIDI file that can be read ({}).", file.error()));
    // After taking the file apart, so a broken timecode file names its fault.
    if (file->header.timing.timecode)
        return std::unexpected("This MIDI file counts its time in film frames (SMPTE), which Make video doesn't read.");
    const double ticks_per_quarter = file->header.timing.ticks_per_quarter;  // never 0: the reader refuses it

    // One time line for every format: by tick, then by track and place in it
    // (the running index counts events over the tracks in file order).
    std::vector<midi::TrackEvent>& events = file->events;
    // Ordering by the reader's running index keeps events at one tick in their written order, so a
    // note-off followed by a note-on of the same key at the same tick closes the old note before
    // starting the new one.
    std::ranges::sort(events, [](const midi::TrackEvent& a, const midi::TrackEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.index < b.index;
    });

    // Tempo is 500000 µs per quarter until the first change. At 480 ticks per quarter, tick 960
    // lands at 1.0 s; after a change to 250000 at tick 480 (0.5 s), tick 960 lands at 0.75 s
    // instead.
    double tempo_us = 500000.0;
    std::uint64_t anchor_tick = 0;
    double anchor_time = 0.0;
    std::array<std::array<Sounding, 128>, 16> sounding{};
    std::uint64_t next_sequence = 0;
    std::vector<Numbered> done;
    Song song;
    for (const midi::TrackEvent& event : events) {
        // The sort keeps event.tick at or above anchor_tick, so the unsigned difference never
        // wraps.
        const double time =
            anchor_time + static_cast<double>(event.tick - anchor_tick) * tempo_us / 1000000.0 / ticks_per_quarter;
        // Set on every event, so it ends as the time of the last event read.
        song.length = time;
        if (event.type == midi::TrackEvent::TempoChange) {
            anchor_tick = event.tick;
            tempo_us = event.tempo_us;
            // The change's own time ends the old tempo's span and anchors the new one.
            anchor_time = time;
            continue;
        }
        if (event.type != midi::TrackEvent::ChannelMessage) continue;
        const std::uint8_t kind = event.status & 0xF0;
        const std::uint8_t channel = event.status & 0x0F;
        Sounding& slot = sounding[channel][event.data1 & 0x7F];
        // A note-on with velocity 0 falls to the branch below as a note-off. A note-on for a slot
        // still on overwrites it, so the earlier note is lost.
        if (kind == 0x90 && event.data2 > 0) {
            slot = Sounding{true, time, event.data2, next_sequence++};
        } else if ((kind == 0x80 || kind == 0x90) && slot.on) {
            done.push_back({Note{slot.start, time, event.data1, channel, slot.velocity}, slot.sequence});
            slot.on = false;
        }
    }

    std::ranges::sort(done, [](const Numbered& a, const Numbered& b) {
        // strong_order orders every double totally, which keeps the comparator valid for the sort;
        // equal starts fall back to note-on order.
        const auto order = std::strong_order(a.note.start, b.note.start);
        return order != 0 ? order < 0 : a.sequence < b.sequence;
    });
    song.notes.reserve(done.size());
    for (const Numbered& n : done) {
        song.notes.push_back(n.note);
        if (n.note.channel >= 10 && n.note.channel <= 12) song.parts = true;
    }
    return song;
}

std::string title_of(const std::filesystem::path& path) {
    // The last component; "." steps and trailing separators name nothing.
    std::string name;
    // A trailing separator yields an empty component, which is skipped, so "songs/a.mid/" still
    // names "a.mid".
    for (const auto& part : path) {
        const std::string s = part.string();
        if (s.empty() || s == ".") continue;
        name = s;
    }
    if (name.empty() || name == ".." || name == "/") return {};

    const std::size_t dot = name.rfind('.');
    // A dot at 0 keeps ".hidden" whole; "a.b.mid" becomes "a.b".
    if (dot != std::string::npos && dot != 0) name.resize(dot);

    std::u32string words = characters(name);
    std::ranges::replace(words, U'_', U' ');
    std::u32string title;
    // gap remembers white space met after the first kept character and becomes one space only
    // before the next kept one, so leading and trailing runs vanish: "  my__song " gives "my
    // song".
    bool gap = false;
    for (const char32_t c : words) {
        if (white_space(c)) {
            gap = !title.empty();
            continue;
        }
        if (gap) title.push_back(U' ');
        gap = false;
        title.push_back(c);
    }
    return utf8(title);
}

}  // namespace tarnvik::video::song
