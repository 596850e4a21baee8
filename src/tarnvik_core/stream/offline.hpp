#pragma once
// Offline rendering: a timed list of events through any engine, as fast as the
// processor allows, in whole 1024-frame blocks on the calling thread.
//
//   events (seconds) ─► frame offsets ─► engine.event_on ─► engine.process ─► BlockSink
//        collected:  ─► 64-bit lists ─► package: trim, narrow, peak
//        streamed:   ─► SilentEndTrim (trim and peak on the way) ─► an encoder
//
// A render ends at the first block boundary past the last event at which the
// engine is idle, and at the latest (last event + tail) × rate + 1 frames after
// the start. Used by file and part renders, the video's sound, the tool's
// render command and the velocity calibration.
#include <cstdint>
#include <expected>
#include <string>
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

// Takes a render's blocks in order, each of at most 1024 frames.
class BlockSink {
public:
    virtual ~BlockSink() = default;
    // Answers whether to go on; false ends the render after this block.
    virtual bool take(std::span<const float> left, std::span<const float> right) = 0;
};

// Renders as `render_offline_watched` does, handing each block to `sink`
// instead of collecting it; the last block is cut so that at most T + 1 frames
// are handed over in all. The render also ends when the sink answers false.
// Returns the frames handed over.
std::uint64_t render_offline_blocks(Engine& engine, std::span<const midi::Event> events, double rate, double tail_s,
                                    std::vector<BlockCost>* timing, const Progress& progress, BlockSink& sink);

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

// Trims the silent end on the way exactly as `package` does, for a render
// that is never held whole: frames go on to `out` as soon as something
// louder follows them or they lie before `min_seconds`; only the trailing
// frames that are still silent past that point are held back, and `finish`
// drops them. Measures the peak of what it passes on, as `package` does.
class SilentEndTrim final : public BlockSink {
public:
    SilentEndTrim(double min_seconds, std::uint32_t rate, BlockSink& out);

    bool take(std::span<const float> left, std::span<const float> right) override;

    // The render has ended: what is still held is the silent end. Answers the
    // last answer of `out`.
    bool finish() noexcept { return going_; }

    std::uint64_t frames() const noexcept { return passed_; }  // the kept length
    double seconds() const noexcept;
    double peak_db() const noexcept;  // -inf for silence or no frames

private:
    bool pass(std::span<const float> left, std::span<const float> right);
    bool release_held();

    BlockSink& out_;
    std::uint64_t keep_at_least_;
    std::uint32_t rate_;
    std::uint64_t passed_ = 0;    // frames handed on
    std::uint64_t received_ = 0;  // frames taken
    float peak_ = 0.0f;
    bool going_ = true;
    std::vector<float> held_left_, held_right_;  // frames passed_ .. received_, all silent
};

// A render is held whole in memory before it is levelled and written, so a
// song with a far-off last event or an endless tail is refused before it
// starts rather than allowed to exhaust the machine: at most an hour of sound.
// The longest render: a render is held whole in memory, so a song with a
// far-off last event or an endless tail is refused rather than allowed to
// exhaust the machine.
inline constexpr double MOST_RENDER_SECONDS = 3600.0;
std::expected<void, std::string> check_render_length(double last_event_s, double tail_s);

}  // namespace tarnvik_core::stream
