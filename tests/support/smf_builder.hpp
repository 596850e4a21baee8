#pragma once
// A builder of Standard MIDI Files byte by byte, for tests that need files the
// project's own writer never makes: any format, any division, running status,
// odd chunks, broken files.
//
//   const Bytes file = smf(1, 480, {Track{}.tempo(0, 600000).end(),
//                                   Track{}.at(480, {0x90, 60, 100}).at(480, {0x80, 60, 0}).end()});
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tarnvik_core::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put_vlq(Bytes& out, std::uint32_t value) {
    Bytes groups;
    do {
        groups.insert(groups.begin(), static_cast<std::uint8_t>((value & 0x7F) | (groups.empty() ? 0 : 0x80)));
        value >>= 7;
    } while (value != 0);
    out.insert(out.end(), groups.begin(), groups.end());
}

inline void put32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A track's events: each a delta time and the event's bytes after it.
struct Track {
    Bytes bytes;
    Track& at(std::uint32_t delta, std::initializer_list<std::uint8_t> event) {
        put_vlq(bytes, delta);
        bytes.insert(bytes.end(), event);
        return *this;
    }
    Track& tempo(std::uint32_t delta, std::uint32_t us_per_quarter) {
        return at(delta, {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(us_per_quarter >> 16),
                          static_cast<std::uint8_t>(us_per_quarter >> 8), static_cast<std::uint8_t>(us_per_quarter)});
    }
    Track& end(std::uint32_t delta = 0) { return at(delta, {0xFF, 0x2F, 0x00}); }
};

inline Bytes chunk(const char* id, const Bytes& body) {
    Bytes out(id, id + 4);
    put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A whole file; `division` is the header's time division word.
inline Bytes smf(std::uint16_t format, std::uint16_t division, const std::vector<Track>& tracks) {
    Bytes header{0, static_cast<std::uint8_t>(format), static_cast<std::uint8_t>(tracks.size() >> 8),
                 static_cast<std::uint8_t>(tracks.size()), static_cast<std::uint8_t>(division >> 8),
                 static_cast<std::uint8_t>(division)};
    Bytes out = chunk("MThd", header);
    for (const Track& t : tracks) {
        Bytes track = chunk("MTrk", t.bytes);
        out.insert(out.end(), track.begin(), track.end());
    }
    return out;
}

}  // namespace tarnvik_core::testing
