#pragma once
// The pipe organ engine: three divisions of pipes on their wind supplies, the
// Swell's box, then the equaliser and the room.
//
//   events ─► key action (divisions, couplers, automatic pedal) ─► pipes start / release
//   per sub-block:  unrest noise ─► wind of Great, Swell, Pedal ─► pitch and level factors
//                   pipes of each division, four at a time ─► division accumulators
//   per block:      Swell ─► swell box (one-pole low-pass and gain)
//                   0.05 x (Great + Swell + Pedal) ─► equaliser ─► room ─► output gain
//
// Blocks are cut into sub-blocks only at event frames and at the 40 ms wander
// ticks. The pipe tables of the engine's rate are shared with every other pipe
// organ at that rate; the drawn stops are built before the constructor returns,
// the others in the background after the first live change.
//
// Sections: [section] module functions · [section] the engine
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnvik_core/pipe/pipes.hpp"
#include "tarnvik_core/pipe/tables.hpp"
#include "tarnvik_core/pipe/wind.hpp"
#include "tarnvik_core/stream/engine.hpp"
#include "tarnvik_core/stream/events.hpp"
#include "tarnvik_core/stream/pipe/setup.hpp"

namespace tarnvik_core::eq {
class Eq;
}

namespace tarnvik_core::stream::pipe {

// [section] module functions

// True when the set's `engine`, rounded half away from zero, is 2.
bool wanted(const params::Params& params);

// True for the knobs the pipe organ takes live (`retune`): every "pipe_" row.
bool live_knob(std::string_view name);

// Makes a live change of a running pipe organ at `rate` to `params` cheap for
// the render thread: builds the drawn stops' tables that do not exist yet and
// starts the background builder of the others. Called on the thread that sends
// the change, never on the render thread; it may wait for the tables.
void ready_for_retune(const params::Params& params, double rate);

// A key folded by whole octaves into 24..top (108 for the manuals, 59 for the Pedal).
unsigned fold(unsigned key, unsigned top);

// [section] the engine

class PipeEngine final : public Engine {
public:
    // Reads the set, builds the drawn stops' tables (in parallel, waiting for them)
    // and the equaliser and room. Never fails on a valid set.
    PipeEngine(const params::Params& params, double rate, std::uint64_t seed);
    ~PipeEngine() override;

    void event(std::size_t offset, midi::EventKind kind) override;
    void process(std::span<float> left, std::span<float> right) override;
    bool pieces() override { return true; }
    void process_piece(std::span<float> left, std::span<float> right) override;
    bool idle() const override;
    std::size_t active_voices() const override;
    void event_on(std::size_t offset, std::uint8_t channel, midi::EventKind kind) override;
    bool retune(const params::Params& params) override;
    std::optional<TakenRoom> take_room() override;

    // The key action, as the block loop applies note events: one key of a MIDI
    // channel (0..15) going down or up.
    void key(unsigned channel, unsigned key, bool down);
    // Starts the pipes that should sound for `key` and are silent, releases those
    // that sound and should not.
    void sync_key(unsigned key);

    // The batch renderer's twin; the processor's best unless a test or benchmark picks one.
    void use_kernel(Kernel kernel) noexcept { kernel_ = kernel; }

    // Views for tests and statistics.
    const Setup& setup() const noexcept { return setup_; }
    std::span<const tarnvik_core::pipe::Pipe> pipes() const noexcept { return pipes_; }
    const tarnvik_core::pipe::Wind& wind(unsigned division) const { return winds_.at(division); }
    double swell() const noexcept { return swell_; }
    bool auto_on() const noexcept { return auto_on_; }
    unsigned auto_key() const noexcept { return auto_key_; }

private:
    void run(float* left, float* right, std::size_t frames, bool piece);
    void render_division(unsigned division, std::size_t from, std::size_t to);
    void swell_box(std::size_t frames);
    void after(float* left, float* right, std::size_t frames, bool piece);
    void apply(const events::Event& queued);
    void all_notes_off();
    void follow_auto_pedal();
    void settle_auto_pedal();

    Setup setup_;
    double rate_;
    std::shared_ptr<tarnvik_core::pipe::Tables> tables_;

    events::Queue queue_;          // events for the next block, frames at most 1023
    Kernel kernel_ = best_kernel();
    std::vector<tarnvik_core::pipe::Pipe> pipes_;  // held and releasing, in start order

    std::vector<double> noise_;                    // 1024, the shared unrest of the sub-block
    std::array<std::vector<double>, 3> pitch_;     // per division, 1024 each
    std::array<std::vector<double>, 3> level_;
    std::array<std::array<std::vector<double>, 2>, 3> out_;  // per division: left, right

    std::unique_ptr<eq::Eq> eq_;  // none when every band is flat
    std::shared_ptr<room::Room> room_;
    std::string room_name_;
    float gain_ = 1.0f;
    bool room_taken_ = false;

    std::array<std::array<bool, 128>, 3> keys_{};  // per division, folded keys
    bool auto_on_ = false;
    unsigned auto_key_ = 0;

    unsigned tick_;       // wander period in samples (40 ms)
    unsigned countdown_;  // samples to the next wander tick
    std::array<tarnvik_core::pipe::Wind, 3> winds_;

    std::array<double, 4> unrest_state_{};
    double unrest_coef_;
    double unrest_scale_;
    std::uint32_t unrest_seed_;

    double swell_target_;
    double swell_;
    double swell_coef_;
    std::array<double, 2> swell_state_{};
    double swell_cached_;
    double swell_gain_ = 0.0;
    double swell_filter_ = 0.0;
};

}  // namespace tarnvik_core::stream::pipe
