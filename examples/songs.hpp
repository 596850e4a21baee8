#pragma once
// The example songs, written by our own MIDI writer (demo_song.cpp) and
// rendered by the benchmarks: the Old Hundredth psalm tune (Genevan Psalter,
// 1551; public domain) in a plain four-part setting of our own, and a
// three-minute four-voice organ piece.
#include <vector>

#include "tarnvik_core/midi.hpp"

namespace demo {

using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;

// One chord: soprano, alto, tenor, bass (MIDI keys) and its length in beats.
struct Chord {
    int s, a, t, b;
    double beats;
};

enum Key : int {
    G2 = 43, A2 = 45, B2 = 47, C3 = 48, D3 = 50, E3 = 52, G3 = 55, A3 = 57, B3 = 59,
    C4 = 60, D4 = 62, E4 = 64, Fs4 = 66, G4 = 67, A4 = 69, B4 = 71, C5 = 72, D5 = 74,
};

// Four lines of eight notes; each line opens and closes on a half note, and
// its last chord is held a beat longer (the pause at the line's end).
inline const std::vector<std::vector<Chord>> LINES = {
    {{G4, D4, B3, G2, 2}, {G4, E4, B3, E3, 1}, {Fs4, D4, A3, D3, 1}, {E4, C4, G3, C3, 1},
     {D4, B3, G3, G2, 1}, {G4, E4, B3, E3, 1}, {A4, Fs4, D4, D3, 1}, {B4, G4, D4, G2, 3}},
    {{B4, G4, D4, G3, 2}, {B4, G4, E4, E3, 1}, {B4, G4, D4, B2, 1}, {A4, Fs4, D4, D3, 1},
     {G4, E4, B3, E3, 1}, {C5, E4, G3, C3, 1}, {B4, D4, G3, D3, 1}, {A4, Fs4, D4, D3, 3}},
    {{G4, D4, B3, G2, 2}, {A4, E4, C4, A2, 1}, {B4, G4, D4, G3, 1}, {A4, Fs4, D4, D3, 1},
     {G4, E4, B3, E3, 1}, {E4, C4, G3, C3, 1}, {Fs4, D4, A3, D3, 1}, {G4, D4, B3, G2, 3}},
    {{D5, B4, G4, G3, 2}, {B4, G4, E4, E3, 1}, {G4, E4, C4, C3, 1}, {A4, E4, C4, A2, 1},
     {C5, G4, E4, C3, 1}, {B4, G4, D4, D3, 1}, {A4, Fs4, C4, D3, 1}, {G4, D4, B3, G2, 4}},
};

constexpr double SECONDS_PER_BEAT = 60.0 / 80.0;
constexpr double LIFT_S = 0.04;  // the organist's lift between chords, so repeated notes speak again

inline std::vector<Event> hymn() {
    std::vector<Event> events;
    double at = 0.5;
    for (const auto& line : LINES) {
        for (const Chord& chord : line) {
            const double end = at + chord.beats * SECONDS_PER_BEAT;
            const int keys[] = {chord.s, chord.a, chord.t, chord.b};
            for (int voice = 0; voice < 4; ++voice) {
                const auto key = static_cast<std::uint8_t>(keys[voice]);
                const std::uint8_t channel = voice == 3 ? 1 : 0;
                const std::uint8_t velocity = voice == 0 ? 96 : 84;
                events.push_back({EventKind::NoteOn{key, velocity}, at, channel});
                events.push_back({EventKind::NoteOff{key}, end - LIFT_S, channel});
            }
            at = end;
        }
    }
    return events;
}

// Three minutes at quarter = 100: 75 bars over I - vi - IV - V in C.
inline std::vector<Event> long_piece() {
    struct Bar {
        int bass;
        int chord[3];
        int tones[4];  // the melody's notes in the bar
    };
    // MIDI keys: bass, a close chord held through the bar, four melody notes.
    const Bar progression[] = {
        {48, {55, 60, 64}, {76, 74, 72, 74}},  // C
        {45, {57, 60, 64}, {72, 71, 69, 71}},  // A minor
        {41, {57, 60, 65}, {69, 72, 77, 76}},  // F
        {43, {55, 59, 62}, {74, 71, 67, 69}},  // G
    };
    std::vector<Event> events;
    constexpr double BEAT_S = 60.0 / 100.0;
    double at = 0.25;
    for (int bar = 0; bar < 75; ++bar) {
        const Bar& b = progression[bar % 4];
        const double end = at + 4 * BEAT_S;
        auto hold = [&](int key, double from, double to, std::uint8_t channel, std::uint8_t velocity) {
            events.push_back({EventKind::NoteOn{static_cast<std::uint8_t>(key), velocity}, from, channel});
            events.push_back({EventKind::NoteOff{static_cast<std::uint8_t>(key)}, to - LIFT_S, channel});
        };
        hold(b.bass, at, end, 1, 90);
        for (int key : b.chord) hold(key, at, end, 0, 80);
        // Every other bar the melody climbs an octave, so the top moves too.
        const int lift = (bar / 4) % 2 == 0 ? 0 : 12;
        for (int q = 0; q < 4; ++q) hold(b.tones[q] + lift - 12, at + q * BEAT_S, at + (q + 1) * BEAT_S, 0, 100);
        at = end;
    }
    return events;
}

}  // namespace demo

