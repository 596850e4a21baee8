#pragma once
// Ending and levelling a sound that is never held whole: the render of a long
// file or a take waits in a file (a `Spill`) and is read again for every pass
// the level needs, so its memory does not grow with its length.
//
//   sound (spill) ─► fade the ending in place ─► measure (loudness, true peak: 2 or 3 reads)
//     Lufs:  ─► each pass: sound ─► fresh limiter at a gain ─► scratch (spill), measured on the way
//            and from there ─► the last pass's scratch ─► [trim] ─► blocks out
//     Peak:  ─► sound ─► scale ─► blocks out;   Engine: ─► sound ─► blocks out
//
// Every figure and sample is bit for bit what `fade_out_if_sounding` and
// `FileLevel::apply` give for the same sound held in memory (loudness_file.hpp):
// the same arithmetic in the same order, fed in pieces.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "tarnvik_core/loudness_file.hpp"

namespace tarnvik_core::loudness {

// Stereo frames kept in order outside memory, read back anywhere. Every call
// answers false when the store failed; its owner knows why.
class Spill {
public:
    virtual ~Spill() = default;
    // Appends as many frames as `left` has (`right` at least as long).
    virtual bool append(std::span<const float> left, std::span<const float> right) = 0;
    // Reads frames from `at` into interleaved `stereo` (size / 2 frames, all present).
    virtual bool read(std::uint64_t at, std::span<float> stereo) = 0;
    // Overwrites frames from `at` with interleaved `stereo` (all present).
    virtual bool write(std::uint64_t at, std::span<const float> stereo) = 0;
    // Forgets every frame.
    virtual bool clear() = 0;
    virtual std::uint64_t frames() const = 0;
};

// `fade_out_if_sounding` on the sound in `sound`: whether it faded, or none
// when the store failed.
std::optional<bool> fade_out_spilled(Spill& sound, double rate_hz, double fade_s);

// A level worked out on a spilled sound: its report line and where the
// levelled samples are.
struct SpilledLevel {
    std::string says;             // `FileLevel::apply`'s line
    bool in_scratch = false;      // the last limiter pass's output, else the sound itself
    std::optional<float> factor;  // a scale on the way out
};

// `level.apply` on the sound in `sound`, using `scratch` for the limiter's
// passes; `sound` itself is left as it is. None when a store failed.
std::optional<SpilledLevel> level_spilled(const FileLevel& level, Spill& sound, Spill& scratch, double rate_hz);

// Takes the levelled sound in blocks of up to 1024 frames; false ends it.
using LevelledBlocks = std::function<bool(std::span<const float> left, std::span<const float> right)>;

// Hands the levelled sound to `out` from its start; may be called again (a
// retried write). False when a store failed; a block refused by `out` ends it
// with true (the taker knows why it refused).
bool hand_out(const SpilledLevel& level, Spill& sound, Spill& scratch, const LevelledBlocks& out);

}  // namespace tarnvik_core::loudness
