/*
 * Wraps FFTW double-precision plans. Each constructor allocates its buffers with fftw_malloc,
 * then, holding the shared mutex, plans either an in-place complex transform or a real-to-complex
 * one on them. Each destructor destroys the plan under the same lock before freeing the buffers,
 * and run executes the plan without locking.
 */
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
    // The plan refers to the buffer, so it is destroyed before the buffer is freed.
    fftw_destroy_plan(plan_);
    fftw_free(data_);
}

void ComplexTransform::run() noexcept { fftw_execute(plan_); }

RealTransform::RealTransform(int size) : size_(size) {
    input_ = static_cast<double*>(fftw_malloc(sizeof(double) * static_cast<size_t>(size)));
    // Real input of size N yields N / 2 + 1 complex bins, so 8 samples need 5.
    auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * static_cast<size_t>(size / 2 + 1)));
    bins_ = reinterpret_cast<std::complex<double>*>(out);
    std::lock_guard lock(plan_mutex());
    plan_ = fftw_plan_dft_r2c_1d(size, input_, out, FFTW_ESTIMATE);
}

RealTransform::~RealTransform() {
    std::lock_guard lock(plan_mutex());
    fftw_destroy_plan(plan_);
    fftw_free(input_);
    fftw_free(bins_);
}

void RealTransform::run() noexcept { fftw_execute(plan_); }

}  // namespace tarnvik_core::fft
