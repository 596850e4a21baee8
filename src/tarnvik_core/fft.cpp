#include "tarnvik_core/fft.hpp"

#include <fftw3.h>

namespace tarnvik_core::fft {

std::mutex& plan_mutex() noexcept {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

ComplexTransform::ComplexTransform(int size, Direction direction) : size_(size) {
    auto* buffer = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * static_cast<size_t>(size)));
    data_ = reinterpret_cast<std::complex<double>*>(buffer);
    std::lock_guard lock(plan_mutex());
    plan_ = fftw_plan_dft_1d(size, buffer, buffer, direction == Direction::Forward ? FFTW_FORWARD : FFTW_BACKWARD,
                             FFTW_ESTIMATE);
}

ComplexTransform::~ComplexTransform() {
    std::lock_guard lock(plan_mutex());
    fftw_destroy_plan(plan_);
    fftw_free(data_);
}

void ComplexTransform::run() noexcept { fftw_execute(plan_); }

}  // namespace tarnvik_core::fft
