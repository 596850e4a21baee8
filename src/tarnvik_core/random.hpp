#pragma once
// The engine library's random numbers: SplitMix64, so that one seed gives the
// same wheel and rotor angles, contact times, pipe voicing and room responses
// in every run and on every machine.
#include <cstdint>

namespace tarnvik_core::random {

struct SplitMix64 {
    std::uint64_t state;

    // One step: the state advances by the golden-ratio increment, the output is
    // its finaliser.
    constexpr std::uint64_t next() noexcept {
        state += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1): the top 53 bits of the next output times 2^-53.
    constexpr double uniform() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // Near-normal, mean 0 and variance close to 1: four uniforms summed in
    // order, centred and scaled.
    constexpr double normal() noexcept {
        const double u1 = uniform(), u2 = uniform(), u3 = uniform(), u4 = uniform();
        return (u1 + u2 + u3 + u4) * 1.732 - 3.464;
    }
};

}  // namespace tarnvik_core::random
