/*
 * Adds the process's user and system processor time from getrusage and returns the sum in seconds.
 */
#include "tarnvik/platform/cpu_time.hpp"

#include <sys/resource.h>

namespace tarnvik::platform {

namespace {

double seconds_of(const timeval& t) noexcept {
    // Microseconds scale by 1e-6, so 2 s and 500000 µs give 2.5.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

}  // namespace

double process_cpu_seconds() noexcept {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0.0;
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

}  // namespace tarnvik::platform
