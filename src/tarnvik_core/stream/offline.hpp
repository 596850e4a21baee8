#pragma once
// Offline rendering: a timed list of events through any engine, as fast as the
// processor allows, in whole 1024-frame blocks on the calling thread.
//
//   events (seconds) ─► frame offsets ─► engine.event_on ─► engine.process ─► 64-bit lists
//                                                                  └─► package: trim, narrow, peak
//
// A render ends at the first block boundary past the last event at which the
// engine is idle, and at the latest (last event + tail) × rate + 1 frames after
// the start. Used by file and part renders, the video's sound, the tool's
// render command and the velocity calibration.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/render.hpp"
#include "tarnvik_core/stream/engine.hpp"

namespace tarnvik_core::stream {

// One row of an offline render's timing log, one per block.
struct BlockCost {
    float load = 0.0f;            // the block's render time / its playing time (1024 / rate)
    std::uint16_t note_ons = 0;   // NoteOn events handed over for the block, wrapping past 65535
    std::uint16_t voices = 0;     // the engine's active voices after the block, capped at 65535
};

// A render's raw result: the engine's float output widened to 64 bits.
struct Stereo {
    std::vector<double> left;
    std::vector<double> right;  // always as long as `left`
};

// Answers whether to go on, given the fraction done (0 to 1; it reaches 1 when
// rendering passes the last event and stays there during the tail).
using Progress = std::function<bool(double fraction)>;

// Renders `events` (ascending time; a late one is handed over at offset 0 of
// the block being rendered) through `engine` at `rate` Hz, for at most `tail_s`
// seconds after the last event. With `timing`, appends one row per block.
// A progress answer of false ends the render after the block just rendered;
// the result holds every block rendered so far.
Stereo render_offline_watched(Engine& engine, std::span<const midi::Event> events, double rate,
                              double tail_s, std::vector<BlockCost>* timing, const Progress& progress);

// `render_offline_watched` that always goes on.
Stereo render_offline_timed(Engine& engine, std::span<const midi::Event> events, double rate,
                            double tail_s, std::vector<BlockCost>* timing);

// Trims the silent end (both channels at most -90 dB), never below
// `min_seconds`, narrows to 32-bit floats and measures the peak. Callers pass
// the last event's time as `min_seconds` and the number of NoteOn events as
// `notes`. A right channel shorter than the left ends the program.
render::Rendered package(Stereo sound, double min_seconds, std::uint64_t notes, std::uint32_t rate);

}  // namespace tarnvik_core::stream
