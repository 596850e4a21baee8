// Standard MIDI Files: a strict reader of any format and timing, and a writer
// of format 0 files.
//
// The reader takes the file apart first (header, chunks, track events), so a
// malformed file is refused before any event comes out, with a description of
// what is wrong. Then it merges the tracks by tick, turns ticks into seconds
// through the tempo map, and keeps what the engines understand.
//
// Sections: [section] byte reader · [section] chunks and track events ·
// [section] merging and timing · [section] writer
#include "tarnvik_core/midi.hpp"

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/numbers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <compare>
#include <numeric>

namespace tarnvik_core::midi {

std::size_t Performance::note_count() const noexcept {
    return static_cast<std::size_t>(std::ranges::count_if(
        events, [](const Event& e) { return e.kind.is<EventKind::NoteOn>(); }));
}

namespace {

// The largest number a variable-length quantity of four bytes holds, and so
// the largest delta time a file can carry.
constexpr std::uint32_t MAX_VLQ = 0x0FFFFFFF;

// [section] byte reader

// Reads big-endian numbers and variable-length quantities from a span,
// refusing to step past its end.
class Bytes {
public:
    explicit Bytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool at_end() const noexcept { return pos_ == bytes_.size(); }
    std::size_t left() const noexcept { return bytes_.size() - pos_; }

    std::expected<std::uint8_t, std::string> byte(std::string_view what) {
        if (left() < 1) return std::unexpected(fmt::format("{} is cut short", what));
        return bytes_[pos_++];
    }

    // A data byte of a channel message: 0..127.
    std::expected<std::uint8_t, std::string> data(std::string_view what) {
        auto b = byte(what);
        if (b && *b > 0x7F)
            return std::unexpected(fmt::format("{} has a data byte of 0x{:02X}, above 127", what, *b));
        return b;
    }

    std::expected<std::uint32_t, std::string> big_endian(std::size_t count, std::string_view what) {
        if (left() < count) return std::unexpected(fmt::format("{} is cut short", what));
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes_[pos_++];
        return value;
    }

    // A variable-length quantity: 7 bits a byte, high bit set on all but the
    // last byte, at most four bytes.
    std::expected<std::uint32_t, std::string> vlq(std::string_view what) {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (left() < 1) return std::unexpected(fmt::format("{} is cut short", what));
            const std::uint8_t b = bytes_[pos_++];
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80)) return value;
        }
        return std::unexpected(fmt::format("{} has a variable-length number longer than 4 bytes", what));
    }

    std::expected<std::span<const std::uint8_t>, std::string> take(std::size_t count, std::string_view what) {
        if (left() < count) return std::unexpected(fmt::format("{} is cut short", what));
        auto part = bytes_.subspan(pos_, count);
        pos_ += count;
        return part;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// [section] chunks and track events

std::expected<FileHeader, std::string> read_header(Bytes& file) {
    auto id = file.take(4, "the header");
    if (!id) return std::unexpected("the file is too short for a MIDI header");
    if (!std::ranges::equal(*id, std::string_view("MThd")))
        return std::unexpected("the file does not start with a MIDI header");
    auto length = file.big_endian(4, "the header");
    if (!length) return std::unexpected(length.error());
    if (*length < 6) return std::unexpected(fmt::format("the header is {} bytes long, less than 6", *length));
    auto body = file.take(*length, "the header");
    if (!body) return std::unexpected(body.error());

    Bytes fields(*body);
    FileHeader header;
    header.format = static_cast<std::uint16_t>(*fields.big_endian(2, "the header"));
    header.tracks = static_cast<std::uint16_t>(*fields.big_endian(2, "the header"));
    const std::uint32_t division = *fields.big_endian(2, "the header");
    if (header.format > 2) return std::unexpected(fmt::format("unknown format {}", header.format));

    Timing& timing = header.timing;
    if (division & 0x8000) {
        // Timecode: the high byte is minus the frame rate, the low byte the ticks per frame.
        const int rate = -static_cast<std::int8_t>(division >> 8);
        switch (rate) {
            case 24: timing.frames_per_second = 24.0; break;
            case 25: timing.frames_per_second = 25.0; break;
            case 29: timing.frames_per_second = 29.97; break;
            case 30: timing.frames_per_second = 30.0; break;
            default: return std::unexpected(fmt::format("unknown timecode rate {}", rate));
        }
        timing.timecode = true;
        timing.ticks_per_frame = division & 0xFF;
        if (timing.ticks_per_frame == 0) return std::unexpected("the time division is 0");
    } else {
        timing.ticks_per_quarter = division;
        if (timing.ticks_per_quarter == 0) return std::unexpected("the time division is 0");
    }
    return header;
}

// Appends the events of one track chunk. `number` counts tracks from 1 for
// the messages; `index` is the running index over all tracks.
std::expected<void, std::string> read_track(std::span<const std::uint8_t> chunk, unsigned number,
                                            std::uint64_t& index, std::vector<TrackEvent>& out) {
    const std::string what = fmt::format("track {}", number);
    Bytes track(chunk);
    std::uint64_t tick = 0;
    // The status of the last channel message, 0 before the first. Meta and
    // system-exclusive events leave it standing: a file that leans on it across
    // them still says plainly what it means.
    std::uint8_t running = 0;

    while (!track.at_end()) {
        auto delta = track.vlq(what);
        if (!delta) return std::unexpected(delta.error());
        tick += *delta;
        auto first = track.byte(what);
        if (!first) return std::unexpected(first.error());

        TrackEvent raw;
        raw.tick = tick;
        raw.index = index++;

        if (*first == 0xFF) {
            auto type = track.byte(what);
            if (!type) return std::unexpected(type.error());
            auto length = track.vlq(what);
            if (!length) return std::unexpected(length.error());
            auto body = track.take(*length, what);
            if (!body) return std::unexpected(body.error());
            if (*type == 0x51) {
                if (body->size() != 3)
                    return std::unexpected(fmt::format("{} has a tempo event of {} bytes, not 3", what, body->size()));
                raw.type = TrackEvent::TempoChange;
                raw.tempo_us = (std::uint32_t{(*body)[0]} << 16) | (std::uint32_t{(*body)[1]} << 8) | (*body)[2];
            }
            out.push_back(raw);
            // The end of the track: whatever follows it in the chunk is not part of the track.
            if (*type == 0x2F) return {};
            continue;
        }
        if (*first == 0xF0 || *first == 0xF7) {
            // System exclusive, or an escape: a length and bytes that mean nothing to the sound.
            auto length = track.vlq(what);
            if (!length) return std::unexpected(length.error());
            if (auto body = track.take(*length, what); !body) return std::unexpected(body.error());
            out.push_back(raw);
            continue;
        }
        if (*first > 0xF0)
            return std::unexpected(fmt::format("{} has the status byte 0x{:02X}, which a file cannot hold", what, *first));

        std::uint8_t status = *first;
        bool have_data1 = false;
        if (status < 0x80) {
            // Running status: the byte is the first data byte of a message
            // with the previous message's status.
            if (running == 0) return std::unexpected(fmt::format("{} has a data byte without a status byte", what));
            raw.data1 = status;
            status = running;
            have_data1 = true;
        }
        running = status;
        raw.type = TrackEvent::ChannelMessage;
        raw.status = status;
        if (!have_data1) {
            auto d1 = track.data(what);
            if (!d1) return std::unexpected(d1.error());
            raw.data1 = *d1;
        }
        const std::uint8_t high = status & 0xF0;
        if (high != 0xC0 && high != 0xD0) {
            auto d2 = track.data(what);
            if (!d2) return std::unexpected(d2.error());
            raw.data2 = *d2;
        }
        out.push_back(raw);
    }
    return {};
}

// [section] merging and timing

// Adds the event that a channel message gives, or counts it as ignored.
void add_message(const TrackEvent& raw, double at, Performance& performance) {
    const std::uint8_t channel = raw.status & 0x0F;
    auto add = [&](EventKind kind) { performance.events.push_back(Event{kind, at, channel}); };
    switch (raw.status & 0xF0) {
        case 0x80: add(EventKind::NoteOff{raw.data1}); return;
        case 0x90:
            if (raw.data2 == 0) {
                add(EventKind::NoteOff{raw.data1});
                return;
            }
            // Keys outside the 88 of a piano keyboard still play; they are only counted.
            if (raw.data1 < 21 || raw.data1 > 108) ++performance.out_of_range;
            add(EventKind::NoteOn{raw.data1, raw.data2});
            return;
        case 0xB0:
            switch (raw.data1) {
                case 64: add(EventKind::Sustain(raw.data2)); return;
                case 66: add(EventKind::Sostenuto(raw.data2)); return;
                case 67: add(EventKind::Soft(raw.data2)); return;
                case 1:
                case 11:
                case 74:
                case 120:
                case 123: add(EventKind::Control{raw.data1, raw.data2}); return;
                default: ++performance.ignored; return;
            }
        case 0xE0: add(EventKind::Bend{static_cast<std::int16_t>(((raw.data2 << 7) | raw.data1) - 8192)}); return;
        default: ++performance.ignored; return;  // key pressure, program change, channel pressure
    }
}

}  // namespace

std::expected<FileParts, std::string> read_file(std::span<const std::uint8_t> bytes) {
    Bytes file(bytes);
    auto header = read_header(file);
    if (!header) return std::unexpected(header.error());

    std::vector<TrackEvent> raws;
    std::uint64_t index = 0;
    unsigned found = 0;
    while (found < header->tracks) {
        if (file.left() < 8)
            return std::unexpected(fmt::format("the file ends after {} of its {} tracks", found, header->tracks));
        auto id = *file.take(4, "a chunk");
        const std::uint32_t length = *file.big_endian(4, "a chunk");
        const bool is_track = std::ranges::equal(id, std::string_view("MTrk"));
        auto body = file.take(length, "a chunk");
        if (!body) {
            return std::unexpected(is_track ? fmt::format("track {} runs past the end of the file", found + 1)
                                            : std::string("a chunk runs past the end of the file"));
        }
        if (!is_track) continue;
        ++found;
        if (auto read = read_track(*body, found, index, raws); !read) return std::unexpected(read.error());
    }
    return FileParts{*header, std::move(raws)};
}

std::expected<Performance, std::string> parse(std::span<const std::uint8_t> bytes,
                                              std::optional<std::uint8_t> channel) {
    auto file = read_file(bytes);
    if (!file) return std::unexpected("invalid MIDI file: " + file.error());
    auto& [header, raws] = *file;

    std::ranges::sort(raws, [](const TrackEvent& a, const TrackEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.index < b.index;
    });

    const Timing& timing = header.timing;
    double seconds_per_tick = timing.timecode
                                  ? 1.0 / (timing.frames_per_second * timing.ticks_per_frame)
                                  : 0.5 / timing.ticks_per_quarter;  // 120 beats per minute until a tempo event
    Performance performance;
    double at = 0.0;
    std::uint64_t previous_tick = 0;
    for (const TrackEvent& raw : raws) {
        // Every event advances the time, also those that add nothing.
        at += static_cast<double>(raw.tick - previous_tick) * seconds_per_tick;
        previous_tick = raw.tick;
        if (raw.type == TrackEvent::TempoChange) {
            if (timing.timecode) continue;  // timecode ticks have a fixed length
            seconds_per_tick = raw.tempo_us / 1e6 / timing.ticks_per_quarter;
            if (raw.tempo_us != 0) {
                const auto bpm = static_cast<float>(60000000.0 / raw.tempo_us);
                performance.events.push_back(Event{EventKind::Tempo{bpm}, at, 0});
            }
        } else if (raw.type == TrackEvent::ChannelMessage) {
            if (channel && (raw.status & 0x0F) != *channel) continue;
            add_message(raw, at, performance);
        }
    }
    return performance;
}

// [section] writer

namespace {

void put_vlq(std::vector<std::uint8_t>& out, std::uint64_t value) {
    if (value > MAX_VLQ) fatal("writing to memory");
    std::uint8_t groups[4];
    int count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) out.push_back(groups[--count] | 0x80);
    out.push_back(groups[0]);
}

void put_big_endian(std::vector<std::uint8_t>& out, std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint8_t at_most_127(unsigned value) { return static_cast<std::uint8_t>(std::min(value, 127u)); }

// The two-data-byte channel message for an event, or nothing for the kinds a
// file does not carry.
struct Message {
    std::uint8_t status = 0;  // 0: nothing to write
    std::uint8_t data1 = 0, data2 = 0;
};

Message message_for(const EventKind& kind, std::uint8_t channel) {
    const std::uint8_t ch = channel & 0x0F;
    auto controller = [&](std::uint8_t number, std::uint8_t value) {
        return Message{static_cast<std::uint8_t>(0xB0 | ch), number, at_most_127(value)};
    };
    using K = EventKind;
    return kind.visit([&](const auto& k) -> Message {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, K::NoteOn>) {
            const std::uint8_t velocity = k.velocity == 0 ? 1 : at_most_127(k.velocity);
            return {static_cast<std::uint8_t>(0x90 | ch), at_most_127(k.key), velocity};
        } else if constexpr (std::is_same_v<T, K::NoteOff>) {
            return {static_cast<std::uint8_t>(0x80 | ch), at_most_127(k.key), 0};
        } else if constexpr (std::is_same_v<T, K::Sustain>) {
            return controller(64, k.value);
        } else if constexpr (std::is_same_v<T, K::Sostenuto>) {
            return controller(66, k.value);
        } else if constexpr (std::is_same_v<T, K::Soft>) {
            return controller(67, k.value);
        } else if constexpr (std::is_same_v<T, K::Control>) {
            return controller(k.controller & 0x7F, k.value);
        } else if constexpr (std::is_same_v<T, K::Bend>) {
            const int value = std::clamp<int>(k.value, -8192, 8191) + 8192;
            return {static_cast<std::uint8_t>(0xE0 | ch), static_cast<std::uint8_t>(value & 0x7F),
                    static_cast<std::uint8_t>(value >> 7)};
        } else {
            return {};  // Level, Tempo, NoteArt, NoteBend
        }
    });
}

// The tick of a time at 960 ticks a second: negative times and NaN give 0,
// halves round away from zero, at most 2^32 - 1.
std::uint64_t tick_of(double at) {
    if (!(at > 0.0)) return 0;
    return numbers::round_saturate<std::uint32_t>(at * 960.0);
}

}  // namespace

std::vector<std::uint8_t> to_smf(std::span<const Event> events) {
    std::vector<std::size_t> order(events.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
        return std::strong_order(events[a].at, events[b].at) < 0;
    });

    std::vector<std::uint8_t> track;
    // 500000 microseconds a quarter note at 480 ticks a quarter: 960 ticks a second.
    track.insert(track.end(), {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
    std::uint64_t previous_tick = 0;
    for (std::size_t i : order) {
        const Event& event = events[i];
        const Message message = message_for(event.kind, event.channel);
        if (message.status == 0) continue;
        // Ticks never go back, and a gap never exceeds what one delta time can say.
        const std::uint64_t tick = std::min(std::max(tick_of(event.at), previous_tick), previous_tick + MAX_VLQ);
        put_vlq(track, tick - previous_tick);
        previous_tick = tick;
        track.push_back(message.status);
        track.push_back(message.data1);
        track.push_back(message.data2);
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    if (track.size() > 0xFFFFFFFF) fatal("writing to memory");

    std::vector<std::uint8_t> file;
    file.reserve(22 + track.size());
    file.insert(file.end(), {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0});
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    put_big_endian(file, track.size(), 4);
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

}  // namespace tarnvik_core::midi
