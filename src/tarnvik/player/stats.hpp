#pragma once
// The player's shared statistics: written by the render thread and the device
// pull, read by the live state, the statistics log and the OSC report.
//
// Counters change by atomic add, maxima by compare-exchange, plain values by
// relaxed loads and stores. The two locks (dropout frames, snapshot) are only
// ever tried by real-time threads; readers hold them just to copy out.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "tarnvik_core/realtime.hpp"
#include "tarnvik_core/stream/engine.hpp"

namespace tarnvik::player {

// A non-negative f32 maximum kept as its bit pattern: for non-negative floats
// the unsigned order of the patterns is the order of the values.
class PeakF32 {
public:
    // Raises the value to `v` (negative and NaN values count as 0).
    void raise(float v) noexcept;
    float load() const noexcept;
    // Takes the value and leaves 0.
    float take() noexcept;

private:
    std::atomic<std::uint32_t> bits_{0};
};

// The statistics of one period of about a second.
struct Snapshot {
    tarnvik_core::stream::Parts parts;  // retired engines' final counters, and all engines' while measuring
    std::uint64_t limiter_ns = 0;        // time in the limiter and volume stage (measuring only)
    std::uint64_t peak_count = 0;        // most engines, or largest last counter, of one pass
    std::uint64_t load = 0;              // render time / audio time, thousandths
    double seconds = 0.0;                // audio rendered in the period
    double busiest = 0.0;                // highest render seconds × rate / frames of one pass
    tarnvik_core::stream::Parts busiest_parts;
    std::uint64_t busiest_frames = 0;
    float limiting_db = 0.0f;            // deepest gain reduction, at least 0
    bool measured = false;               // the measuring switch was on at publication
};

struct Stats {
    Stats() { dropout_frames.reserve(4096); }

    std::array<std::atomic<float>, 16> levels{};  // last Level (dB) per channel; render thread
    tarnvik_core::realtime::Mutex dropout_lock;    // around `dropout_frames`; device pull tries it
    std::vector<std::uint64_t> dropout_frames;     // device frames of dropouts, at most 4096
    std::atomic<std::uint64_t> voices{0};          // active voices of all engines; render thread
    std::atomic<std::uint64_t> load{0};            // thousandths; render thread, once a second
    std::atomic<std::uint64_t> dropouts{0};        // device pull, while `started`
    std::atomic<std::uint64_t> late_notes{0};      // events applied after their frame, or dropped from a full schedule
    std::atomic<std::uint64_t> refused_events{0};  // of those, the events a full schedule refused; render thread
    std::atomic<std::uint64_t> retired_engines{0};  // engines ringing beside the current one
    tarnvik_core::realtime::Mutex snapshot_lock;   // around `snapshot`; render thread tries it
    std::optional<Snapshot> snapshot;              // the latest period; statistics take it
    std::atomic<std::uint64_t> device_frames{0};   // frames the device asked for
    std::atomic<std::uint64_t> callbacks{0};       // device pulls so far
    std::atomic<std::uint64_t> max_period{0};      // longest device period, frames
    std::atomic<std::uint64_t> max_unheard{0};     // most frames a device had yet to play at a pull, that pull's included
    std::atomic<std::uint64_t> rendered{0};        // frames rendered; render thread
    std::atomic<std::uint64_t> take_frames{0};     // length of the take under way; render thread
    PeakF32 peak_left, peak_right;                 // largest output sample since the tick's reset
    std::atomic<float> volume_db{0.0f};            // live state writes, render thread reads
    PeakF32 limiting_db;                           // deepest reduction (dB) since the tick's reset
    PeakF32 limiting_db_osc;                       // the same for the OSC report
    std::atomic<bool> started{false};              // dropouts count once set; render thread
    std::atomic<bool> muted{false};                // live state
    std::atomic<std::uint8_t> record_state{0};     // 0 idle, 1 armed, 2 recording; render thread
    // What the render thread could not hand to the reclaim thread at once (kept for later).
    std::atomic<std::uint64_t> reclaim_deferred{0};

    // The latest snapshot, taken (the next call gets none until the render
    // thread publishes again).
    std::optional<Snapshot> take_snapshot();
};

}  // namespace tarnvik::player
