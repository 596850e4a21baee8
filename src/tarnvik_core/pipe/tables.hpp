#pragma once
// Single-cycle wave tables of every pipe, built once per sample rate.
//
// A pipe reads two tables at its own pitch: the attack spectrum it speaks with and
// the steady spectrum it settles into. Both hold the same partials with the same
// phases, only louder or softer, so crossfading between them never cancels a
// partial. Each table is one inverse real FFT of its partials; all partials stay
// below min(0.45 x rate, 20 kHz) / 1.03 and every table has at least 8 samples per
// partial, so reading it with linear interpolation stays clean.
//
// The store of one rate is shared by every engine at that rate and lives until the
// process ends. Each stop is built at most once, by whoever asks first: the
// engine's parallel build of its drawn stops, the background warm-up, or a pipe
// asking for its pair. Later askers wait for that build; once built, a stop is read
// without locking (the render thread does so for every pipe on every sub-block).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "tarnvik_core/pipe/stops.hpp"

namespace tarnvik_core::pipe {

// One single-cycle table: `size` samples (a power of two, 512..16384) and a copy of
// sample 0 at the end, so that interpolating between i and i + 1 never wraps.
struct Wave {
    std::vector<float> data;  // size + 1 entries
    std::size_t size = 0;
};

// The two tables of one pipe, of equal size and with the same partial phases.
struct Pair {
    Wave attack;
    Wave steady;
};

// Linear amplitude of partial n of the family's steady spectrum at pitch `hz`.
double steady_level(Family family, unsigned n, double hz) noexcept;

// How much louder partial n speaks in the attack than in the steady tone.
double attack_factor(Family family, unsigned n) noexcept;

// Amplitude of partial n in one pipe's table: the family's spectrum, the stop's own
// voicing of that partial, the pipe's own small deviation and the stop's tilt.
double partial_level(unsigned stop, unsigned rank, std::uint8_t key, unsigned n, double hz,
                     bool attack) noexcept;

// The partial count and table size of a pipe speaking at `hz` at `rate`.
struct TableShape {
    unsigned partials;
    std::size_t size;
};
TableShape table_shape(double hz, double rate) noexcept;

// Builds the table pair of one pipe (stop, rank, key 24..top) at `rate`.
Pair build_pair(unsigned stop, unsigned rank, unsigned key, double rate);

class Tables {
public:
    // The shared store of a rate (matched by its exact bit pattern). Creates an
    // empty store on first use; builds nothing.
    static std::shared_ptr<Tables> for_rate(double rate);

    // Builds the stop's pairs unless they exist; a second caller for the same stop
    // waits for the first, different stops build concurrently.
    void ensure(unsigned stop);

    // The pair of one pipe, building its stop first if need be. Keys below 24 give
    // the lowest pair, keys above the stop's compass its top pair.
    const Pair& pair(unsigned stop, unsigned rank, std::uint8_t key);

    // Builds every stop whose flag is set, in parallel on the process's pool, and
    // returns once all exist.
    void build_drawn(std::span<const bool> drawn);

    // Starts, on the first call for this store only, a background thread that builds
    // stops 0..22 in turn. True when this call started it.
    static bool warm(const std::shared_ptr<Tables>& tables);

    double rate() const noexcept { return rate_; }
    bool warming() const noexcept { return warming_.load(std::memory_order_relaxed); }
    bool built(unsigned stop) const noexcept;
    // How many stop builds this store has run; never more than 23.
    unsigned builds() const noexcept { return builds_.load(std::memory_order_relaxed); }
    // Bytes held by the tables built so far.
    std::size_t bytes() const noexcept;

    explicit Tables(double rate) : rate_(rate) {}
    Tables(const Tables&) = delete;
    Tables& operator=(const Tables&) = delete;

private:
    struct Cell {
        std::once_flag once;
        std::atomic<bool> ready{false};
        std::vector<std::vector<Pair>> ranks;  // [rank][key - 24], written once
    };

    std::array<Cell, STOP_COUNT> stops_;
    double rate_;
    std::atomic<bool> warming_{false};
    std::atomic<unsigned> builds_{0};
};

}  // namespace tarnvik_core::pipe
