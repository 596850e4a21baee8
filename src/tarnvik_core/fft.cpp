#include "tarnvik_core/fft.hpp"

namespace tarnvik_core::fft {

std::mutex& plan_mutex() noexcept {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

}  // namespace tarnvik_core::fft
