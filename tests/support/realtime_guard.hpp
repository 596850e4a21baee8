#pragma once
// The test programs' real-time guard. It replaces the global allocator with one
// that counts, per thread, how often memory was taken and given back (so a
// test can prove a path allocates and frees nothing), and it records every
// breach of a thread that marked itself real-time (tarnvik_core/realtime.hpp):
// any allocation or free, any blocking lock through the project's mutex, any
// line written to standard error through its one-line writer. It also says
// how much of its own time one step of the render thread may take.
#include <chrono>
#include <cstddef>
#include <string>

namespace tarnvik_core::testing {

struct AllocationCount {
    std::size_t allocations = 0;
    std::size_t frees = 0;
};

// The counts of the calling thread so far.
AllocationCount allocations_here();

// Breaches by marked threads since the last reset, and what the first one was.
struct Breaches {
    std::size_t count = 0;
    std::string first;  // empty when there was none
};

// Starts recording breaches (installs the watcher; idempotent) and forgets
// those recorded so far.
void reset_breaches();
Breaches breaches();

// The most CPU time one step of the render thread may take in the checks,
// whatever arrives. A 128-frame step lasts 2.7 ms at 48 kHz, and the thread
// must finish its steps early enough to wait between them: a system that
// limits real-time threads' busy time (RealtimeKit's 200 ms) ends a program
// whose render thread never waits. The budget leaves room for instrumented and
// busy builds; work without a bound (a search of the whole schedule per event,
// a whole flood taken in one step) takes far longer.
inline constexpr std::chrono::milliseconds STEP_BUDGET{10};

// CPU time the calling thread has used so far: its own work, whatever else
// the machine runs meanwhile.
std::chrono::nanoseconds thread_cpu_time();

}  // namespace tarnvik_core::testing
