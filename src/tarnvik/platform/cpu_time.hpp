#pragma once
// The processor time this process has used, for the live state's statistics.

namespace tarnvik::platform {

// Kernel plus user time of every thread of the process so far, in seconds
// (getrusage of the whole process); 0 when the system cannot tell.
double process_cpu_seconds() noexcept;

}  // namespace tarnvik::platform
