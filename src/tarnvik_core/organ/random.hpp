#pragma once
// The organ's random numbers: a SplitMix64 generator, so that the same seed
// gives the same wheel angles, rotor angles and contact times in every run.
#include <cstdint>

namespace tarnvik_core::organ {

// One step of SplitMix64 on `state` (the state advances by the golden-ratio
// increment before each output).
constexpr uint64_t splitmix64(uint64_t& state) noexcept {
    state += 0x9e3779b97f4a7c15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The next number of the generator as a uniform value in [0, 1): the top 53
// bits of the output times 2^-53.
constexpr double uniform(uint64_t& state) noexcept {
    return static_cast<double>(splitmix64(state) >> 11) * 0x1.0p-53;
}

}  // namespace tarnvik_core::organ
