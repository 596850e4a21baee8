#include "tarnvik_core/kernel.hpp"

namespace tarnvik_core {

Kernel best_kernel() noexcept {
    static const Kernel best = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? Kernel::avx2 : Kernel::plain;
    }();
    return best;
}

bool has_avx512() noexcept {
    // The library's check covers the system's saving of the 512-bit registers.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f");
    }();
    return has;
}

}  // namespace tarnvik_core
