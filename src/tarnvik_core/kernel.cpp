#include "tarnvik_core/kernel.hpp"

namespace tarnvik_core {

Kernel best_kernel() noexcept {
    static const Kernel best = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? Kernel::avx2 : Kernel::plain;
    }();
    return best;
}

}  // namespace tarnvik_core
