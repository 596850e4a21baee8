#pragma once
// Which form of a vector loop runs: the plain one, which defines the values,
// or its AVX2 twin, which computes the same values four or eight lanes at a time.
// A few twins that gain from 16-lane registers (the convolver's direct part, the
// tonewheel organ's generator, drive and speaker) have an AVX-512 form too,
// taken in place of the AVX2 one where the processor has it.
//
// `best_kernel()` is the question asked of the processor (and `has_avx512()`
// for the few 512-bit forms of AVX2 twins). Every part with
// an AVX2 twin (the tonewheel organ's generator, drive and speaker, the pipe
// organ's batch renderer, the synthesizer's ladder, the convolver) takes a
// `Kernel` or keeps the one chosen when it was built, so that tests and
// benchmarks can force either twin.
#include <cstdint>

namespace tarnvik_core {

enum class Kernel : uint8_t { plain, avx2 };

// AVX2 when this processor reports it, else plain; asked once per process.
Kernel best_kernel() noexcept;

// Whether this processor and system run AVX-512F; asked once per process. A
// 512-bit form gives its AVX2 twin's bits and runs in its place (it is no
// `Kernel` of its own: forcing AVX2 keeps the values); its tests compare it
// with the AVX2 twin directly.
bool has_avx512() noexcept;

}  // namespace tarnvik_core
