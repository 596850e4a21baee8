#pragma once
// The generation step of the tonewheel organ: every frame the wheels turn by
// one sample, the lowest wheels get their harmonics, and each bus sums the
// wheels through its mix. The plain form defines the values; the AVX2 twin
// takes four wheel slots at a time and adds its sums in another order, so its
// bus samples may differ in the last bits.
#include <cstddef>

#include "tarnvik_core/kernel.hpp"
#include "tarnvik_core/organ/mixes.hpp"
#include "tarnvik_core/organ/wheels.hpp"

namespace tarnvik_core::organ {

// Bus samples of a run of frames; `percussion` may be null when percussion is off.
struct BusOut {
    double* vibrato;
    double* dry;
    double* percussion;
};

// Generates `frames` frames into `out` (from index 0): per frame first the
// smoothing step while `mixes.moving`, then the wheels' values and the bus
// sums (the vibrato sum only when some manual uses that bus, the percussion
// sum only with percussion on; otherwise 0). Returns true when every sum of
// every frame was exactly 0. Never allocates. The AVX2 twin leaves out a bus
// whose mix and target are all zeros: its sums would be +0 all the same. Where
// the processor has AVX-512, the AVX2 twin's standing runs go through its
// 512-bit form, which gives the same bits.
bool generate(Wheels& wheels, Mixes& mixes, size_t frames, BusOut out, Kernel kernel) noexcept;

// What the AVX2 twin works on (raw arrays only).
struct GenerateLanes {
    double* cos_now;
    double* sin_now;
    const double* cos_step;
    const double* sin_step;
    const double* third;
    const double* fifth;
    const double* target[3];
    double* current[3];
    double click;
    bool moving;
    bool vibrato;     // the vibrato bus sounds
    bool dry;         // the dry bus sounds
    bool percussion;  // the percussion bus sounds
    size_t frames;
    BusOut out;
};
namespace detail {
bool generate_avx2(const GenerateLanes& lanes) noexcept;
// The AVX2 twin's bus samples of a standing run (not `moving`), two frames at
// a time with 512-bit vectors: the first frames / 2 * 2 frames. In
// generate_avx512.cpp; only where `has_avx512()`.
bool generate_pairs_avx512(const GenerateLanes& lanes) noexcept;
}

}  // namespace tarnvik_core::organ
