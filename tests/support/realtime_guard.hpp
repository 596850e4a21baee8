#pragma once
// The test programs' real-time guard. It replaces the global allocator with one
// that counts, per thread, how often memory was taken and given back (so a
// test can prove a path allocates and frees nothing), and it records every
// breach of a thread that marked itself real-time (tarnvik_core/realtime.hpp):
// any allocation or free, any blocking lock through the project's mutex, any
// line written to standard error through its one-line writer.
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

}  // namespace tarnvik_core::testing
