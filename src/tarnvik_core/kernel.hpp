#pragma once
// Which form of a vector loop runs: the plain one, which defines the values,
// or its AVX2 twin, which computes the same values four or eight lanes at a time.
// A twin that gains from 16-lane registers (the convolver's direct part) has an
// AVX-512 form too, taken in place of the AVX2 one where the processor has it.
//
// `best_kernel()` is the one question asked of the processor. Every part with
// an AVX2 twin (the tonewheel organ's generator, drive and speaker, the pipe
// organ's batch renderer, the synthesizer's ladder, the convolver) takes a
// `Kernel` or keeps the one chosen when it was built, so that tests and
// benchmarks can force either twin.
#include <cstdint>

namespace tarnvik_core {

enum class Kernel : uint8_t { plain, avx2 };

// AVX2 when this processor reports it, else plain; asked once per process.
Kernel best_kernel() noexcept;

// True when this processor also reports AVX-512 (its foundation set).
bool has_avx512() noexcept;

}  // namespace tarnvik_core
