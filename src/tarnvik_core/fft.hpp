#pragma once
// The process-wide lock around FFT plan creation.
//
// The FFT library's planner is not thread-safe: two threads making plans at once
// can crash it. Every plan (single or double precision) is therefore created and
// destroyed while holding this one mutex, always with FFTW_ESTIMATE so that the
// same sizes give the same plans (and the same samples) in every run. Plans are
// made when an object is built, never on the audio thread; executing a plan
// (fftw_execute_dft_r2c and friends on the plan's own sizes) needs no lock.
#include <mutex>

namespace tarnvik_core::fft {

// Never destroyed, so plans freed during static destruction still find it.
std::mutex& plan_mutex() noexcept;

}  // namespace tarnvik_core::fft
