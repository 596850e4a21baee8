#pragma once
// The keyboard take's buffer: what the player plays on the keys (MIDI
// keyboard, on-screen keys, the screen's pedal), as events at the frames they
// sound, while a take is being recorded. Every key path writes into it; the
// live state arms it and takes the list out.
//
//   idle (no list) ─ arm ─► armed (empty list) ─ played ─► growing ─ take_out ─► idle
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "tarnvik_core/midi.hpp"

namespace tarnvik::keytake {

using Played = std::pair<std::uint64_t, tarnvik_core::midi::EventKind>;  // (frame of the player's clock, kind)

class KeyTake {
public:
    // Appends (frame, kind) while a take is being recorded; a `Level` never enters.
    void played(std::uint64_t frame, const tarnvik_core::midi::EventKind& kind);
    // Whether a take is being recorded.
    bool recording() const;
    // Starts a take with an empty list (a take under way starts over).
    void arm();
    // Ends the take: its list, or none when no take was being recorded.
    std::optional<std::vector<Played>> take_out();

private:
    mutable std::mutex lock_;  // held only for an append, a test or a swap
    std::optional<std::vector<Played>> events_;
};

}  // namespace tarnvik::keytake
