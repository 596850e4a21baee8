#pragma once
// reverb/: the reverb of every engine (its settings, the room types, the responses and their caches); stream/room plays them.
//
// Room impulse responses, synthesised (nothing is recorded).
//
// Two generators: the first generator (dsp::ReverbSpec::ir, two channels) for
// reverb_character 0 and above 28, and the room model for 1..28, driven by one
// row of ROOM_TYPES: a shoebox room of the row's proportions scaled to a volume
// set by the size, two sources and two cardioid microphones, mirror-image early
// reflections up to the third order, and a late tail of octave-band noise with
// per-band decay times and left-right coherence. The room model gives four
// channels (true stereo).
//
//   sources L, R ──► early: mirror images (specular smear + scattered noise) ─┐
//                └─► tail: 9 octave-band noises × envelope, per-band RT60 ────┴─► fade ─► high-pass ─► normalise
//
// Synthesis takes a good fraction of a second, so `irs` keeps results in a
// process-wide memory cache (6 entries, first in first out) and in the disk
// cache (store "quorzel-rooms").
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnvik_core/random.hpp"
#include "tarnvik_core/reverb/settings.hpp"
#include "tarnvik_core/reverb/types.hpp"

namespace tarnvik_core::reverb {

// The responses of one room; immutable once made, shared by every room built
// from it and by the memory cache.
struct Irs {
    // Two channels (left, right: each input side to its own output side) or four
    // (LL, LR, RL, RR: left input to left output, left to right, right to left,
    // right to right).
    std::vector<std::vector<float>> channels;

    bool operator==(const Irs&) const = default;
};

// The responses for a spec, rate and seed: from the memory cache, else the disk
// cache, else synthesised (and then written to the disk cache). Any thread; the
// cache lock is never held while reading or synthesising.
std::shared_ptr<const Irs> irs(const dsp::ReverbSpec& spec, double rate_hz, std::uint64_t seed);

// Synthesis alone, without either cache.
Irs synthesise(const dsp::ReverbSpec& spec, double rate_hz, std::uint64_t seed);

// Nine reverberation times in seconds, one per octave band 63 Hz .. 16 kHz.
std::array<double, 9> band_rt(const RoomType& row, double decay, double brightness);

// n samples of noise limited to octave band `band` (0..8), drawn from `rng`.
std::vector<double> band_noise(random::SplitMix64& rng, std::size_t n, double rate_hz, std::size_t band);

// The disk cache's key text and entry data of a response.
std::string disk_key(const dsp::ReverbSpec& spec, double rate_hz, std::uint64_t seed);
std::vector<std::uint8_t> encode(const Irs& irs);
// None unless the data has exactly the entry layout (layout byte 0 or 1, every
// count within the bytes that remain, nothing left over) and every sample is finite.
std::optional<Irs> decode(std::span<const std::uint8_t> data);

}  // namespace tarnvik_core::reverb
