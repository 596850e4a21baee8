#pragma once
// The song a video shows: a flat list of notes with start and end times in
// seconds, read from the bytes of a Standard MIDI File, and the title a video
// gets from its file's name. Only the picture follows this song; the video's
// sound is rendered from the file by the engines.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tarnvik::video::song {

// One sounding note.
struct Note {
    double start = 0.0;          // seconds from the song's start to the note-on
    double end = 0.0;            // seconds to the matching note-off (equal to `start` when off at the same tick)
    std::uint8_t key = 0;        // MIDI key 0..127
    std::uint8_t channel = 0;    // MIDI channel from 0 (0..15)
    std::uint8_t velocity = 0;   // note-on velocity 1..127
    friend bool operator==(const Note&, const Note&) = default;
};

struct Song {
    std::vector<Note> notes;  // every completed note by `start`; equal starts in the order their note-ons were read
    double length = 0.0;      // seconds to the file's last event of any kind (end-of-track included); 0 without events
    bool parts = false;       // some note is on channel 10, 11 or 12: the painter's part colours
    std::uint8_t low = 21;    // the drawn keyboard's lowest key, always 21
    std::uint8_t high = 108;  // and highest, always 108: every video shows the 88 keys

    // The song of a whole MIDI file's bytes (the caller reads the file), or
    // the sentence for the user: "This isn't a MIDI file that can be read
    // ({what is wrong})." for a malformed file (a time division of 0
    // included), and "This MIDI file counts its time in film frames (SMPTE),
    // which Make video doesn't read." for a well-formed timecode file.
    // Unpaired note-offs are passed over; a note-on of a key already sounding
    // on its channel replaces the earlier one, which gives no note; notes
    // still sounding at the end are dropped.
    static std::expected<Song, std::string> read(std::span<const std::uint8_t> bytes);
};

// The title a video of the file at `path` gets: its name without the last
// extension (a name starting with its only full stop stays whole), invalid
// UTF-8 shown as U+FFFD, underscores as spaces, runs of white space made one
// space and none at either end. Empty when the path names no file (empty, or
// ending in "..").
std::string title_of(const std::filesystem::path& path);

}  // namespace tarnvik::video::song
