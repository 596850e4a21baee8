#pragma once
// The renderer: everything the render thread does between taking messages and
// writing a step into the render-ahead ring. It owns the player's engines.
//
//   take: commands (Swap, Panic, Record, Layers), then events ─► schedule (min-heap by frame, arrival)
//   render(n): due events ─► key ring, recorder, engines ─► engines mixed with their fades
//              ─► retirement ─► take recording ─► volume ramp and limiter ─► meters
//   done(n):   counters, and once a second the statistics snapshot
//
// Real time: every list is reserved when the renderer is made (the schedule
// for 65,536 events, 64 fades, the channel levels, the engines) and nothing
// here allocates, frees, logs or waits. What the renderer lets go (engines, run
// closures, channel nodes) goes to the reclaim thread. Events on a channel
// above 15 and note events with a key above 127 are dropped when scheduled,
// since several producers (one fed from the network) send them and tables
// here and in the engines have 16 channels and 128 keys.
//
// Bounded steps: whatever arrives, a step takes at most 64 commands (a panic
// right after a panic is passed over) and EVENTS_PER_STEP events, and applies
// at most EVENTS_PER_STEP due events; the rest wait in their channels or in the
// schedule for the next steps (events applied after their frame count as late).
// A full schedule refuses the newest event in constant time and counts it
// (`refused_events`, and as late); its last RESERVE places are kept for events
// due within NEAR_S, so that far-ahead events never crowd out what is due.
//
// Sections (renderer.cpp): [section] making · [section] commands and events ·
//                          [section] a step · [section] end of a step
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tarnvik/player/channel.hpp"
#include "tarnvik/player/in_blocks.hpp"
#include "tarnvik/player/keys.hpp"
#include "tarnvik/player/messages.hpp"
#include "tarnvik/player/reclaim.hpp"
#include "tarnvik/player/recorder.hpp"
#include "tarnvik/player/stats.hpp"
#include "tarnvik_core/limiter.hpp"
#include "tarnvik_core/stream/engine.hpp"

namespace tarnvik::player {

// One waiting event; the schedule takes them in (`at`, `seq`) order.
struct Scheduled {
    tarnvik_core::midi::EventKind kind;
    std::uint64_t at = 0;
    std::uint64_t seq = 0;
    std::uint8_t channel = 0;
};

// A retired engine's fade: full level until `end` − `length`, then a straight
// line to silence at `end`.
struct Fade {
    std::uint64_t end = 0;
    std::uint64_t length = 0;
};

class Renderer {
public:
    static constexpr std::size_t SCHEDULE = 65536;
    static constexpr std::size_t RESERVE = 8192;        // places only events due soon may take
    static constexpr double NEAR_S = 4.0;               // due soon: within this of the next frame to render
    static constexpr std::size_t COMMANDS_PER_STEP = 64;
    static constexpr std::size_t FADES = 64;
    static constexpr std::size_t SPARE_ADAPTERS = 8;

    struct Parts {
        std::unique_ptr<tarnvik_core::stream::Engine> engine;
        Receiver<TimedEvent> events;
        Receiver<Cmd> commands;
        double rate_hz = 48000.0;
        std::shared_ptr<Stats> stats;
        std::shared_ptr<Keys> keys;
        Recorder recorder;
        bool pieces = true;
        Reclaim reclaim;
    };
    explicit Renderer(Parts parts);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Takes up to COMMANDS_PER_STEP commands, then (when no command is left
    // waiting) up to EVENTS_PER_STEP events; the rest stay in the channels.
    void take() noexcept;
    // Puts one event into the schedule (dropping what no table can hold, and
    // refusing it when the schedule has no place for it).
    void schedule(std::uint64_t frame, std::uint8_t channel, tarnvik_core::midi::EventKind kind) noexcept;
    // Renders the next n frames (n ≤ BLOCK_FRAMES; BLOCK_FRAMES in block mode) into the output buffers.
    void render(std::size_t n);
    // Ends a step of n frames.
    void done(std::size_t n) noexcept;

    // 128 frames in piece mode, else BLOCK_FRAMES.
    std::size_t step_frames() const noexcept { return pieces_ ? 128 : tarnvik_core::stream::BLOCK_FRAMES; }
    std::span<const float> left(std::size_t n) const noexcept { return std::span<const float>(out_left_).first(n); }
    std::span<const float> right(std::size_t n) const noexcept { return std::span<const float>(out_right_).first(n); }
    std::size_t lookahead_frames() const noexcept { return limiter_.lookahead_frames(); }
    std::uint64_t rendered() const noexcept { return rendered_; }
    std::size_t engine_count() const noexcept { return engines_.size(); }
    const std::vector<Fade>& fades() const noexcept { return fades_; }
    std::size_t waiting() const noexcept { return schedule_.size(); }
    const Recorder& recorder() const noexcept { return recorder_; }
    const Reclaim& reclaim() const noexcept { return reclaim_; }
    float gain() const noexcept { return gain_; }
    const std::shared_ptr<Stats>& stats() const noexcept { return stats_; }

private:
    using Engine = tarnvik_core::stream::Engine;

    void swap(std::unique_ptr<Engine> engine) noexcept;
    void use_pool_for_blocks(Engine& engine) noexcept;
    void panic() noexcept;
    void retire(std::size_t index) noexcept;
    void apply_due(std::uint64_t c, std::size_t n);
    bool layer_hears(std::uint8_t channel) const noexcept;
    void publish_period() noexcept;
    Engine& current() noexcept { return *engines_.back(); }

    Recorder recorder_;
    Receiver<TimedEvent> events_;
    Receiver<Cmd> commands_;
    tarnvik_core::loudness::Limiter limiter_;
    std::vector<std::unique_ptr<Engine>> engines_;  // the last is current
    std::vector<Fade> fades_;                       // one per retired engine, in the same order
    std::vector<Scheduled> schedule_;               // a min-heap by (at, seq)
    std::vector<std::pair<std::uint8_t, float>> channel_levels_;  // (channel, dB), latest last
    std::optional<float> tempo_;
    std::vector<float> work_left_, work_right_, out_left_, out_right_;
    std::vector<std::unique_ptr<InBlocks>> spare_adapters_;
    std::shared_ptr<Stats> stats_;
    std::shared_ptr<Keys> keys_;
    Reclaim reclaim_;
    std::uint64_t seq_ = 0;
    std::uint64_t rendered_ = 0;
    std::uint64_t period_frames_ = 0;
    std::uint64_t near_frames_;  // NEAR_S in frames
    std::chrono::nanoseconds render_time_{0};
    std::chrono::steady_clock::time_point period_start_;
    Snapshot snapshot_;
    double rate_;
    float gain_;
    float level_gain_ = 1.0f;
    bool pieces_;
};

}  // namespace tarnvik::player
