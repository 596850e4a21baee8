#pragma once
// Take recording on the render thread: from the first note played after
// arming until the sound has died or the user ends it, the rendered steps and
// the events heard during them leave as `Rec` messages.
//
//   Cmd::Record ─► state (idle, armed, recording) ◄─ every due event ◄─ every rendered step
//   armed: the last second rendered is kept (preroll) ─► Rec::Begin at the first note-on
//   recording: Rec::Audio per step, Rec::Event per recordable event ─► Rec::End
//
// The recorder also keeps the held keys and pedal values of every channel,
// whatever the state: the renderer replays the pedals into a new engine.
//
// Sample lists come from the take's sample pool (30 s of audio, reserved at
// start) and messages go through the record channel (its room reserved at
// start): nothing here allocates. When either runs dry because the collector
// has stopped taking, the take ends as a second "off" would.
//
// Time 0 of a take (`origin`) is a signed frame: a take whose first note falls
// in the player's first second starts before frame 0, and its events' `at`
// still count from that origin.
#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tarnvik/player/messages.hpp"
#include "tarnvik/player/record_channel.hpp"
#include "tarnvik/player/sample_pool.hpp"
#include "tarnvik/player/stats.hpp"

namespace tarnvik::player {

enum class RecordState : std::uint8_t { Idle = 0, Armed = 1, Recording = 2 };

class Recorder {
public:
    static constexpr float QUIET = 3.2e-5f;  // a step is quiet when no sample is above this

    Recorder(double rate_hz, RecordSender sender, std::shared_ptr<SamplePool> pool, Stats& stats);

    // A `Cmd::Record`, taken between steps.
    void command(const Cmd::Record& record) noexcept;
    // A due event heard at frame `heard`, in the step that starts at `step_start`.
    void see(std::uint8_t channel, const tarnvik_core::midi::EventKind& kind, std::uint64_t heard,
             std::uint64_t step_start) noexcept;
    // A rendered step (the mix before volume and limiter).
    void step(std::span<const float> left, std::span<const float> right) noexcept;
    // Forgets held keys and pedals (Panic); the state stays.
    void panic() noexcept;

    RecordState state() const noexcept { return state_; }
    // Sustain, Sostenuto, Soft of `channel` (0 = up).
    const std::array<std::uint8_t, 3>& pedals(std::uint8_t channel) const noexcept { return pedals_[channel % 16]; }

private:
    void set_state(RecordState s) noexcept;
    bool any_held() const noexcept;
    // Sends a message of the take; false when there was no room and the take ended instead.
    bool send(Rec&& rec) noexcept;
    void end(std::uint64_t cut_frames) noexcept;
    void begin(std::uint64_t step_start) noexcept;
    // The step's samples, interleaved, from the pool; none (and the take ended) when dry.
    std::optional<Samples> interleaved(std::span<const float> left, std::span<const float> right) noexcept;

    double rate_;
    RecordSender sender_;
    std::shared_ptr<SamplePool> pool_;
    Stats& stats_;
    RecordState state_ = RecordState::Idle;

    std::optional<std::uint64_t> after_;  // frames after the last event at which the take ends
    bool stopping_ = false;
    std::uint64_t stop_left_ = 0;

    std::vector<float> preroll_;   // ring of the last second rendered while armed, interleaved
    std::size_t preroll_pos_ = 0;  // where the next sample goes
    std::size_t preroll_len_ = 0;  // samples held
    std::vector<float> scratch_;   // one step interleaved

    std::array<std::bitset<128>, 16> held_{};
    std::array<std::array<std::uint8_t, 3>, 16> pedals_{};

    std::int64_t origin_ = 0;  // frame that is time 0 of the take; before frame 0 early on
    std::uint64_t length_ = 0;
    std::uint64_t quiet_ = 0;
    std::uint64_t since_event_ = 0;
};

}  // namespace tarnvik::player
