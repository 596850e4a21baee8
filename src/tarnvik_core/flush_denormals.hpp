#pragma once
// Flush-to-zero and denormals-are-zero for the duration of a render call.
// Decaying filters would otherwise crawl through denormal numbers, which the
// processor handles many times slower; a rendering thread also does not
// inherit its caller's floating-point mode, so each call sets its own and
// gives the caller's back.
#include <xmmintrin.h>

namespace tarnvik_core {

class FlushDenormals {
public:
    FlushDenormals() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | flush_to_zero | denormals_are_zero); }
    ~FlushDenormals() { _mm_setcsr(saved_); }
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
    static constexpr unsigned flush_to_zero = 1u << 15;
    static constexpr unsigned denormals_are_zero = 1u << 6;
    unsigned saved_;
};

}  // namespace tarnvik_core
