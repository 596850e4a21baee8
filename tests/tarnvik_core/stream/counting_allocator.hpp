#pragma once
// The test program replaces the global allocator with one that counts, per
// thread, how often memory was taken and given back, so that tests can prove a
// real-time path allocates and frees nothing.
#include <cstddef>

namespace tarnvik_core::testing {

struct AllocationCount {
    std::size_t allocations = 0;
    std::size_t frees = 0;
};

// The counts of the calling thread so far.
AllocationCount allocations_here();

}  // namespace tarnvik_core::testing
