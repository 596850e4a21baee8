#pragma once
// The wind supply of one division.
//
// The division's pressure o is 1 less the give (pipes that just started draw the
// wind down; it recovers with a 0.12 s time constant), plus the tremulant's
// 5.5 Hz wave on the Swell, plus the slow unrest shared by all three supplies.
// Every pipe of the division follows the pressure: its pitch moves 50 cents per
// unit of pressure, its level with the pressure's 1.5th power.
#include <span>

namespace tarnvik_core::pipe {

struct Wind {
    double give = 0.0;             // pressure drop of pipes that started, at most 0.04, recovering
    double recover = 0.0;          // per-sample recovery of the give
    double tremulant_phase = 0.0;  // 0 <= phase < 1
    double tremulant_step = 0.0;   // 5.5 beats a second
    double unrest = 0.0;           // 0..2, depth of the shared unrest
    double tremulant_depth = 0.0;  // 0..0.2
    bool tremulant = false;        // only the Swell's supply, and only with the tremulant on

    // A quiet supply at `rate` without tremulant or unrest.
    explicit Wind(double rate = 48000.0);

    // Fills pitch and level factors for pitch.size() samples when the division has
    // pipes; otherwise writes nothing and only lets the give recover and the
    // tremulant keep its beat. `noise` is the shared unrest (empty for none).
    void run(std::span<double> pitch, std::span<double> level, bool active, std::span<const double> noise);
};

}  // namespace tarnvik_core::pipe
