#pragma once
// How loud a sound is at each of the 128 velocities, measured from the sound itself.
//
//   3 keys (36, 60, 84) x 9 velocities ─► offline render, dry ─► K-weighted power
//     ─► loudest 400 ms of each note ─► level relative to velocity 127, mean of the keys
//     ─► never falling ─► straight lines between the measured velocities ─► 128 levels
//
// The parameter `dynamics` then stretches this curve to the dynamic range the
// player asks for (the synthesizer does this when it is built). A measurement
// renders about 7.5 s three times, so a curve is kept in memory (64 sounds) and
// on disk ("quorzel-dynamics"), under a key that leaves out the rows that do not
// change the sound's own velocity response (reverb, equaliser, output levels).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarnvik_core/params.hpp"
#include "tarnvik_core/render.hpp"

namespace tarnvik_core::stream::dynamics {

// Levels in dB relative to velocity 127, indexed by velocity: [127] is 0, the
// values never fall as the velocity rises, and [0] equals [1].
using Levels = std::array<double, 128>;

// The velocities and keys that are measured.
inline constexpr std::array<int, 9> VELOCITIES = {1, 12, 24, 40, 56, 72, 88, 108, 127};
inline constexpr std::array<int, 3> KEYS = {36, 60, 84};

// The sound's curve for an engine built with these values, from the memory
// cache, else the disk cache, else measured (and then kept in both). Any
// thread; the lock of the memory cache is never held while measuring.
std::shared_ptr<const Levels> levels(const params::Params& params, double rate, render::QualityLevel quality,
                                     std::uint64_t seed);

// Measures the curve (three threads, one per key).
Levels measure(const params::Params& params, double rate, render::QualityLevel quality, std::uint64_t seed);

// A curve as the disk cache keeps it: 128 little-endian doubles (dynamics_entry.cpp).
std::vector<std::uint8_t> to_bytes(const Levels& levels);
// A stored curve, taken only when it can be one this system measured: 1024
// bytes, every level finite, never falling, 0 at velocity 127. Anything else (a
// damaged or planted entry) would make the velocity gains overflow or go silent.
std::optional<Levels> from_bytes(std::span<const std::uint8_t> bytes);

// The text the curve is kept under: the values with the reset rows at their
// defaults, the rate, the quality level and the seed.
std::string key(const params::Params& params, double rate, render::QualityLevel quality, std::uint64_t seed);

}  // namespace tarnvik_core::stream::dynamics
