// Feeds any bytes to the video's song reader, and as a file name to its title
// maker. A file is refused with one of the reader's two sentences, or read
// into notes that keep the song's promises; a title is UTF-8 with single
// spaces between words and none at its ends.
#include "require.hpp"
#include "tarnvik/base/utf8.hpp"
#include "tarnvik/video/song.hpp"

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace {

using fuzz::require;
using namespace tarnvik::video::song;

void check(const Song& song) {
    require(std::isfinite(song.length) && song.length >= 0.0, "the length is a finite time from 0");
    require(song.low == 21 && song.high == 108, "the keyboard is the 88 keys");
    bool parts = false;
    const Note* previous = nullptr;
    for (const Note& n : song.notes) {
        require(std::isfinite(n.start) && n.start >= 0.0 && n.start <= n.end && n.end <= song.length,
                "a note lies within the song, its end not before its start");
        require(n.key <= 127 && n.channel <= 15 && n.velocity >= 1 && n.velocity <= 127, "notes are in range");
        require(!previous || previous->start <= n.start, "notes are ordered by start");
        parts = parts || (n.channel >= 10 && n.channel <= 12);
        previous = &n;
    }
    require(parts == song.parts, "parts says whether a note is on channel 10, 11 or 12");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto song = Song::read(bytes);
    if (song) {
        check(*song);
    } else {
        const std::string& e = song.error();
        const std::string_view open = "This isn't a MIDI file that can be read (";
        require(e == "This MIDI file counts its time in film frames (SMPTE), which Make video doesn't read." ||
                    (e.starts_with(open) && e.ends_with(").") && e.size() > open.size() + 2),
                "a refusal is one of the two sentences, with the reader's description");
    }

    const std::string title = title_of(std::string(reinterpret_cast<const char*>(data), size));
    require(tarnvik::base::valid_utf8(title), "a title is UTF-8");
    require(title.empty() || (title.front() != ' ' && title.back() != ' '), "no space at a title's ends");
    require(title.find("  ") == std::string::npos && title.find('_') == std::string::npos,
            "words stand one space apart, underscores are spaces");
    return 0;
}
