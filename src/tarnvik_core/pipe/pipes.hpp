#pragma once
// pipe/: the pipe organ's parts (stops and tunings, wave tables, pipes, wind); stream/pipe plays them.
//
// One sounding pipe: one rank of one stop for one key.
//
//   attack table ─┐
//                 ├─ crossfade (blend) ─► x env2 ─┐
//   steady table ─┘                               ├─► x level x gain x wind level ─► pan ─► L, R
//   noise ─► two-pole resonator at the chiff band ┘
//      (chiff fades with the crossfade; breath stays while the pipe sounds;
//       a reed's noise comes in a burst at the start of every cycle)
//
// The pipe reads its two tables at its tuned, voiced pitch times the division's
// wind pitch factor. Its envelope is two cascaded one-pole stages; the crossfade
// from the attack to the steady spectrum runs at 0.9 x the attack time. Every
// 40 ms the engine moves the pipe's slow gain and phase wander to new random
// targets, reached by straight lines (`wander`).
//
// The engine renders a division's pipes four at a time with `run_side`, which gives
// exactly (bit for bit) what `Pipe::run` gives for each pipe in turn.
#include <cstdint>
#include <span>

#include "tarnvik_core/kernel.hpp"
#include "tarnvik_core/pipe/tables.hpp"
#include "tarnvik_core/stream/pipe/setup.hpp"

namespace tarnvik_core::pipe {

struct Pipe {
    unsigned stop = 0;
    unsigned rank = 0;
    std::uint8_t key = 0;      // the MIDI key the pipe was started for
    unsigned division = 0;
    bool held = true;          // false once released; never held again
    double phase = 0.0;        // position in the cycle, 0 <= phase < 1
    double step = 0.0;         // nominal cycles per sample
    double env = 0.0;          // first envelope stage
    double env2 = 0.0;         // second stage, the one heard
    double attack_rate = 0.0;
    double release_rate = 0.0;
    double blend = 0.0;        // 0 attack spectrum .. 1 steady spectrum
    double blend_rate = 0.0;
    double a1 = 0.0, a2 = 0.0; // chiff resonator feedback
    double y1 = 0.0, y2 = 0.0; // its last two outputs
    std::uint32_t noise_seed = 0;
    double chiff = 0.0;        // chiff level
    double breath = 0.0;       // breath noise level
    double reed = 0.0;         // 1 for a reed pipe
    double level = 0.0;        // linear
    float pan_left = 0.0f, pan_right = 0.0f;
    double gain = 1.0;         // slow level wander
    double gain_slope = 0.0;   // per sample, until the next wander tick
    double gain_wander = 0.0;  // smoothed random level target
    double drift = 0.0;        // phase offset accumulated by the wander, in cycles
    double drift_step = 0.0;   // phase offset per sample, until the next tick
    double drift_wander = 0.0; // smoothed random phase-offset target, in cycles
    double drift_depth = 0.0;  // in cycles
    double wind = 0.0;         // the setup's breath when the pipe started
    std::uint32_t wander_seed = 0;

    Pipe() = default;
    // Starts a held pipe of stop 0..22, rank of that stop, for `key` under the given
    // tuning, voiced by the setup's chiff, breath, detune and width.
    Pipe(unsigned stop, unsigned rank, std::uint8_t key, std::uint64_t temperament,
         const stream::pipe::Setup& setup, double rate);

    // Adds as many samples as `left` holds into left and right, following the
    // division's pitch and level factors.
    void run(Tables& tables, std::span<const double> pitch, std::span<const double> level_factors,
             std::span<double> left, std::span<double> right);

    // The 40 ms wander tick: new targets for the gain and phase wander, reached in
    // straight lines over the next `tick` samples.
    void wander(unsigned tick) noexcept;

    // Finished: released and faded below hearing; the engine drops it.
    bool finished() const noexcept { return !held && env2 < 1e-5; }
};

// The largest phase a pipe keeps: the double just under 1.
inline constexpr double LAST_PHASE = 0x1.fffffffffffffp-1;

// The most pipes rendered side by side.
inline constexpr std::size_t SIDE = 4;

// Renders the listed pipes (1 to SIDE indices into `pipes`) exactly as `Pipe::run`
// would one after the other, all adding into l and r. `kernel` picks the AVX2
// renderer or the two-lane plain one.
void run_side(std::span<Pipe> pipes, std::span<const std::size_t> which, Tables& tables,
              std::span<const double> pitch, std::span<const double> level, std::span<double> l,
              std::span<double> r, Kernel kernel);

namespace detail {
// The renderers behind run_side, exposed so that tests can hold them side by side.
// `batch` holds 1..SIDE pipes whose pairs are given in `pairs`; frames = l.size().
void side_plain(Pipe* const* batch, const Pair* const* pairs, std::size_t count, const double* pitch,
                const double* level, double* l, double* r, std::size_t frames);
void side_avx2(Pipe* const* batch, const Pair* const* pairs, std::size_t count, const double* pitch,
               const double* level, double* l, double* r, std::size_t frames);
}  // namespace detail

}  // namespace tarnvik_core::pipe
