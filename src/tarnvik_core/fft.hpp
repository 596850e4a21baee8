#pragma once
// FFT planning under one process-wide lock, and a small complex transform.
//
// The FFT library's planner is not thread-safe: two threads making plans at once
// can crash it. Every plan (single or double precision) is therefore created and
// destroyed while holding this one mutex, always with FFTW_ESTIMATE so that the
// same sizes give the same plans (and the same samples) in every run. Plans are
// made when an object is built, never on the audio thread; executing a plan
// (fftw_execute_dft_r2c and friends on the plan's own sizes) needs no lock.
#include <complex>
#include <mutex>

struct fftw_plan_s;

namespace tarnvik_core::fft {

// Never destroyed, so plans freed during static destruction still find it.
std::mutex& plan_mutex() noexcept;

// An unnormalised double-precision complex transform of one size and direction,
// run in place on its own buffer: forward X[k] = sum x[t] e^(-2 pi i k t / N),
// inverse with e^(+...) and no 1/N.
class ComplexTransform {
public:
    enum class Direction { Forward, Inverse };
    ComplexTransform(int size, Direction direction);
    ~ComplexTransform();
    ComplexTransform(const ComplexTransform&) = delete;
    ComplexTransform& operator=(const ComplexTransform&) = delete;

    std::complex<double>* data() noexcept { return data_; }
    int size() const noexcept { return size_; }
    void run() noexcept;

private:
    int size_;
    std::complex<double>* data_;
    fftw_plan_s* plan_;
};

// An unnormalised double-precision transform of `size` real samples (any size
// from 1) into its size / 2 + 1 bins, forward: X[k] = sum x[t] e^(-2 pi i k t / N).
// The input is written into `input()`; a run may overwrite it.
class RealTransform {
public:
    explicit RealTransform(int size);
    ~RealTransform();
    RealTransform(const RealTransform&) = delete;
    RealTransform& operator=(const RealTransform&) = delete;

    double* input() noexcept { return input_; }
    const std::complex<double>* bins() const noexcept { return bins_; }
    int size() const noexcept { return size_; }
    int bin_count() const noexcept { return size_ / 2 + 1; }
    void run() noexcept;

private:
    int size_;
    double* input_;
    std::complex<double>* bins_;
    fftw_plan_s* plan_;
};

}  // namespace tarnvik_core::fft
