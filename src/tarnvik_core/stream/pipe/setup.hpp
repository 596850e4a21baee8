#pragma once
// stream/pipe/: the pipe organ engine's settings and key action.
//
// The pipe organ's settings: which stops are drawn, the couplers, the tuning and
// the amounts of chiff, wind and voicing, read from a parameter set.
//
// Nothing here depends on the sample rate. The engine keeps one `Setup` and
// replaces it on every live change; a pipe reads it only when it starts.
#include <array>
#include <cstdint>

#include "tarnvik_core/pipe/stops.hpp"

namespace tarnvik_core::params {
struct Params;
}

namespace tarnvik_core::stream::pipe {

struct Setup {
    std::array<bool, tarnvik_core::pipe::STOP_COUNT> stops{};  // index as in pipe::STOPS
    std::uint64_t temperament = 0;  // 0 equal, 1 Werckmeister III, 2 quarter-comma meantone
    double chiff = 0.0;             // 0..2, handed to every new pipe
    double breath = 0.0;            // 0..2, the wind as each new pipe feels it
    double detune = 0.0;            // 0..2, voicing spread of pitch and level
    double width = 0.0;             // 0..2, stereo spread
    double unrest = 0.0;            // 0..2, the wind as the supplies feel it (same row as breath)
    double tremulant_depth = 0.0;   // 0..0.2
    bool swell_to_great = false;
    bool great_to_pedal = false;
    bool swell_to_pedal = false;
    bool tremulant = false;         // the Swell's tremulant
    bool manuals = false;           // divisions by MIDI channel; otherwise all play the Great
    std::uint8_t auto_pedal = 0;    // split key of the automatic pedal: 0 off, 48, 60 or 72

    // Reads the pipe organ's rows by name; out-of-range values are clamped or
    // rounded, never refused.
    static Setup from(const params::Params& params);
};

}  // namespace tarnvik_core::stream::pipe
