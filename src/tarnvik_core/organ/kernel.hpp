#pragma once
// Which form of a vector loop runs: the plain one, which defines the values,
// or its AVX2 twin, which computes the same values four lanes at a time.
#include <cstdint>

namespace tarnvik_core::organ {

enum class Kernel : uint8_t { plain, avx2 };

// AVX2 when this processor reports it, else plain; asked once per process.
Kernel best_kernel() noexcept;

}  // namespace tarnvik_core::organ
