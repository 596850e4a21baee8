#pragma once
// stream/: the engines every instrument is played through, the layer mixer, the rooms and the offline render.
//
// The one interface through which every sound source is driven.
//
//   player / plug-in / offline render ─► Engine ─┬─ LayerMix ─► up to five instrument engines
//                                                ├─ the instrument engines themselves
//                                                └─ adapters (block adapter, clip engine)
//
// An engine is held as `std::unique_ptr<Engine>`, built on one thread, then used
// by one thread at a time (the render thread, an offline render's thread, or a
// layer-mixer worker lent the engine for one block). Its sample rate is fixed
// when it is built. Audio comes in blocks of 1024 frames (`process`) or, after
// `pieces` answered true, in pieces of 1 to 1024 frames (`process_piece`);
// stereo is two separate float buffers, written (never added to).
//
// Also here: the processing counters `Parts`, the process-wide per-block timing
// switch `MEASURING` and the set-once hook every sound thread runs when it starts.
//
// Sections: [section] counters · [section] process-wide switches · [section] the interface
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tarnvik_core/midi.hpp"

namespace tarnvik_core::params {
struct Params;
}
namespace tarnvik_core::stream::room {
class Room;
}
namespace tarnvik_core::stream::layers {
class LayerMix;
}

namespace tarnvik_core::stream {

// Frames of one block: `process` renders exactly this many, `process_piece` at
// most this many. The offline render, the rooms and the event offsets count in it.
inline constexpr std::size_t BLOCK_FRAMES = 1024;

// [section] counters

// An engine's processing counters: 22 unsigned 64-bit fields in a fixed order.
// Field `BUSIEST` is a maximum, every other field a sum. The engines of this
// system fill two, both through the layer mixer: `ROOM_NS` and, in `take_parts`
// only, `ROOMS_SOUNDING`; the rest are carried through every sum unchanged.
struct Parts {
    static constexpr std::size_t COUNT = 22;
    static constexpr std::size_t ROOM_NS = 5;          // nanoseconds spent running the mixer's rooms
    static constexpr std::size_t BUSIEST = 14;         // the one field that keeps the larger value
    static constexpr std::size_t ROOMS_SOUNDING = 17;  // the mixer's rooms still sounding

    std::array<std::uint64_t, COUNT> field{};

    // Adds `other` field by field, wrapping past 2^64; `BUSIEST` takes the larger.
    void add(const Parts& other) noexcept;

    friend bool operator==(const Parts&, const Parts&) = default;
};

// [section] process-wide switches

// Per-block timing of the engines: false at start; read and written relaxed.
// While true the layer mixer times its rooms and the real-time player adds each
// engine's `last_piece` into its statistics after every piece.
extern std::atomic<bool> MEASURING;

// Sets `MEASURING`. The window program sets it once at start-up from its
// environment switch; nothing clears it later.
void set_measuring(bool on) noexcept;

// The hook every sound thread runs once when it starts (the real-time player
// raises the thread's priority there). Empty at start; filled once: the first
// hook set stays, later ones are dropped. Never freed, so a thread still
// starting while the process ends finds it whole.
extern std::atomic<const std::function<void()>*> SOUND_THREAD_START;

// Fills `SOUND_THREAD_START` with `hook` unless it already holds one.
void on_sound_thread_start(std::function<void()> hook);

// Runs the start hook if one has been set, else nothing. Called by each thread
// that renders sound on an engine's behalf, once, before it renders.
void run_sound_thread_start();

// [section] the interface

// What `take_room` hands over: the room's name (its key text; equal names mean
// equal rooms), the room itself (absent when the engine's reverb is off) and
// the room's output level. The room is reference-counted only so that this
// header needs no more than its declaration; after the handover its one holder
// is the caller.
struct TakenRoom {
    std::string name;
    std::shared_ptr<room::Room> room;
    float level = 1.0f;
};

class Engine {
public:
    virtual ~Engine() = default;

    // 1. One event for the block that the next `process`/`process_piece`
    //    renders, `offset` frames into it. Instrument engines take an offset
    //    above 1023 as 1023; an event whose time has passed comes with offset 0.
    virtual void event(std::size_t offset, midi::EventKind event) = 0;

    // 2. Renders the next whole block of 1024 frames into the first 1024
    //    samples of each buffer (both at least 1024 long), applying the events
    //    given since the last block at their offsets.
    virtual void process(std::span<float> left, std::span<float> right) = 0;

    // 3. Switches the engine into piece mode for the rest of its life and tells
    //    whether it can work that way. An engine that answers false is only
    //    ever driven by `process`.
    virtual bool pieces() { return false; }

    // 4. Renders the next n frames, n = the buffers' length (1 to 1024).
    //    Only called after `pieces` answered true; the default ends the program.
    virtual void process_piece(std::span<float> left, std::span<float> right);

    // 5. True when nothing sounds and nothing more will without new events:
    //    no held or releasing voice, no pending delayed event, tails and rooms quiet.
    virtual bool idle() const = 0;

    // 6. Voices sounding now (statistics, and the mixer's choice to render in parallel).
    virtual std::size_t active_voices() const { return 0; }

    // 7. Announces a note-on that will arrive later, so it can be prepared ahead.
    virtual void prefetch(std::uint8_t /*key*/, std::uint8_t /*velocity*/) {}

    // 8. Drops announced note-ons that have not sounded yet.
    virtual void forget_announced() {}

    // 9. Announced notes the engine holds.
    virtual std::size_t notes_ahead() const { return 0; }

    // 10. Counters gathered since the last call; resets the engine's own.
    virtual Parts take_parts() { return {}; }

    // 11. Counters of the last block or piece only; resets nothing.
    virtual Parts last_piece() const { return {}; }

    // 12. `prefetch` for the layers that listen on MIDI channel `channel` (0 to 15).
    virtual void prefetch_on(std::uint8_t /*channel*/, std::uint8_t /*key*/, std::uint8_t /*velocity*/) {}

    // 13. `event` with the MIDI channel it came on. The default ignores the channel.
    virtual void event_on(std::size_t offset, std::uint8_t /*channel*/, midi::EventKind kind) {
        event(offset, kind);
    }

    // 14. Applies a changed parameter set without a rebuild; true when applied.
    virtual bool retune(const params::Params& /*params*/) { return false; }

    // 15. The layer mixer inside this engine, or null.
    virtual layers::LayerMix* layers() { return nullptr; }

    // 16. Hands the engine's room to the caller, which runs it from then on
    //     (the engine's output is dry afterwards). Instrument engines always
    //     answer (a second call answers with the room absent); others answer none.
    virtual std::optional<TakenRoom> take_room() { return std::nullopt; }
};

}  // namespace tarnvik_core::stream
