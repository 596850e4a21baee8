#pragma once
// keytake/: a finished keyboard take and its replay; the recorder that makes one runs in the player (player/keytake).
//
// A finished keyboard take: what was played on the keys between arming and
// stopping, as events in seconds from the first sounding note, ready to replay.
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tarnvik/player/keytake.hpp"
#include "tarnvik_core/midi.hpp"

namespace tarnvik::keytake {

// Keys held and pedal values (sustain, sostenuto, soft) as a run of events
// leaves them: a note-on with a velocity holds its key, a note-on without one
// and a note-off release it.
struct Held {
    std::bitset<128> keys;
    std::array<std::uint8_t, 3> pedals{};

    void see(const tarnvik_core::midi::EventKind& kind) noexcept;
    // The pedal event of `which` (0 sustain, 1 sostenuto, 2 soft) at `value`.
    static tarnvik_core::midi::EventKind pedal(std::size_t which, std::uint8_t value) noexcept;
};

struct Take {
    // (seconds from the first sounding note, kind), 0 ≤ time ≤ length, in order.
    std::vector<std::pair<double, tarnvik_core::midi::EventKind>> events;
    double length = 0.0;  // seconds; the loop period

    // The take that `played` makes when recording ended at frame `end`, or
    // none when no key sounded (no note-on with a velocity). It starts at the
    // first sounding note: pedals already down then are pressed at time 0;
    // it lasts at least 0.05 s; keys and pedals still down at its end are
    // released there, so a loop never carries a hanging note into the next pass.
    static std::optional<Take> finish(std::span<const Played> played, std::uint64_t end, double rate);

    // The number of note-ons (the status line counts notes).
    std::size_t notes() const noexcept;
};

}  // namespace tarnvik::keytake
