#pragma once
// The one start hook the test program installs: it counts, per thread and in
// total, how often sound threads ran it. Every test that looks at the hook goes
// through here, because the hook can be set only once per process.
#include <atomic>
#include <cstddef>

namespace tarnvik_core::stream::testing {

// Installs the counting hook (the first call does; later calls change nothing).
void install_counting_hook();

// How often the counting hook ran, in every thread together.
std::size_t hook_runs();

// How often the counting hook ran on the calling thread.
std::size_t hook_runs_here();

}  // namespace tarnvik_core::stream::testing
