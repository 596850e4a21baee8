// Writes examples/demo.mid: the Old Hundredth psalm tune (Genevan Psalter,
// 1551; public domain) in a plain four-part setting of our own, for the
// organ: soprano, alto and tenor on channel 1, the bass on channel 2 (the
// pedals where a sound plays its divisions by channel). Quarter note = 80.
//
//   build/examples/demo_song examples/demo.mid
#include <cstdio>
#include <fstream>
#include <vector>

#include "tarnvik_core/midi.hpp"

namespace {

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
const std::vector<std::vector<Chord>> LINES = {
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: demo_song OUTPUT.mid\n");
        return 2;
    }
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
    const std::vector<std::uint8_t> bytes = tarnvik_core::midi::to_smf(events);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
