#pragma once
// player/: the real-time player, with what runs inside it: exclusive, shared_out, the take recorder, touch.
//
// The running player: an engine, a render-ahead and an output mode turned into
// sound, and the handles through which the rest of the program plays it.
//
//   start: rate ─► piece mode and floor ─► ahead ─► ring, clock, stats ─► tap (optional)
//          ─► output (Shared keeper | Exclusive | Silent pacer) ─► settle wait (≤ 400 ms)
//          ─► lead fitted to the device's period ─► channels, renderer ─► render thread
//   Host:  no threads but the reclaim thread: the host's audio thread renders (HostRender)
//
// Dropping the player stops the render thread first, then the outputs (which
// meanwhile play silence), the tap writer and the reclaim thread.
//
// Delays come from settings files and command lines: one that is not a number
// takes the mode's floor, and every delay is held to 0..2 s, so the ring's
// size is always a sane allocation.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tarnvik/player/channel.hpp"
#include "tarnvik/player/exclusive_out.hpp"
#include "tarnvik/player/host_render.hpp"
#include "tarnvik/player/keytake.hpp"
#include "tarnvik/player/keys.hpp"
#include "tarnvik/player/messages.hpp"
#include "tarnvik/player/record_channel.hpp"
#include "tarnvik/player/shared_out.hpp"
#include "tarnvik/player/stats.hpp"
#include "tarnvik/player/touch.hpp"
#include "tarnvik_core/realtime.hpp"

namespace tarnvik::audio_out {
class TapWriter;
}

namespace tarnvik::player {

class RenderThread;
class SilentOut;
class Reclaimer;
class ExclusiveOutput;

// What a start may be given instead of the real devices (tests, benchmarks).
struct Devices {
    std::optional<double> rate;                  // instead of asking the output's rate
    std::optional<shared_out::Opener> shared;    // instead of the system's mixer
    exclusive::Device exclusive = {};  // instead of the card behind the default output, when it opens
};

// The render-ahead rules, apart so that they can be checked on their own.
struct Ahead {
    bool pieces = false;        // 128-frame pieces
    double floor_s = 0.0;       // the least render-ahead of the mode
    std::uint64_t frames = 0;   // max(delay, floor) × rate
};
// The delay actually used: NaN → 0 (so the floor), else clamped to 0..2 s.
double usable_delay(double delay_s) noexcept;
// The least render-ahead of a mode in 128-frame pieces: 15 ms Exclusive, none
// in a host, 20 ms through the system's mixer and silent. The live state keeps
// its own delay at least this.
double piece_floor_s(OutputMode mode) noexcept;
// `engine_pieces` is asked only when the delay is short enough for pieces.
Ahead ahead_for(double delay_s, OutputMode mode, double rate, const std::function<bool()>& engine_pieces);
// The lead for a device period (frames; 0 when the device never pulled).
// `unheard`: the most frames a device that tells its queue had yet to play at
// a pull (its queue and that pull); the lead then also covers them, one
// period and the whole step the render thread stays behind the lead, so that
// the ring holds the next period when the device asks for it.
std::uint64_t lead_for(std::uint64_t ahead, std::uint64_t period, bool pieces, OutputMode mode, double rate,
                       std::uint64_t unheard = 0) noexcept;

class Player {
public:
    // Starts a player for `engine` (built for this mode's output rate). Fails
    // with the output's sentence; everything built so far is dropped then.
    static std::expected<std::unique_ptr<Player>, std::string> start(
        std::unique_ptr<tarnvik_core::stream::Engine> engine, double delay_s, OutputMode mode,
        std::uint32_t host_rate, Devices devices = {});
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Releases every key and pedal (failures to send are ignored).
    void panic();
    // Runs `run` on the render thread against the current layer mixer.
    void layers(std::move_only_function<void(tarnvik_core::stream::layers::LayerMix&)> run);
    // What the output is: "silent output", "the host", or the device's name.
    const std::string& output_name() const noexcept { return device; }

    Sender<Cmd> cmd;
    Sender<TimedEvent> events;
    RecordReceiver recs;
    std::uint64_t lead = 0;    // frames ahead of `Clock::played` events are stamped; Host: the delay
    std::uint64_t ahead = 0;   // render-ahead asked for, frames
    std::uint64_t period = 0;  // longest device period seen while settling, frames
    std::uint64_t unheard = 0; // most frames the device had yet to play at a pull while settling (0: it cannot tell)
    bool raised = false;       // `lead` > `ahead` for a long device period or queue
    bool pieces = false;       // 128-frame pieces
    OutputMode mode = OutputMode::Shared;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Stats> stats;
    std::shared_ptr<Keys> keys;
    std::shared_ptr<keytake::KeyTake> take;
    std::shared_ptr<touch::TouchTable> touch;
    std::shared_ptr<std::atomic<bool>> stop;  // set when the player goes
    std::string device;

    // Host mode only: the host's render, under its lock.
    tarnvik_core::realtime::Mutex host_lock;
    std::optional<HostRender> host;

    // True while the render thread runs (Host mode: never).
    bool rendering() const noexcept;

    // Lets go of the sound device (the shared keeper and the exclusive loop
    // stop), so that another player can open it; the render thread goes on
    // filling the ring, which nobody pulls.
    void release_output();
    // Stops the render thread and waits for it: what it sent is all it sends.
    void stop_rendering();

private:
    Player();
    // In the order they are stopped.
    std::unique_ptr<RenderThread> render_thread_;
    std::optional<shared_out::SharedOut> shared_;
    std::unique_ptr<ExclusiveOutput> exclusive_;
    std::unique_ptr<SilentOut> silent_;
    std::unique_ptr<audio_out::TapWriter> tap_;
    std::unique_ptr<Reclaimer> reclaimer_;
};

}  // namespace tarnvik::player
