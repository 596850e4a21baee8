#pragma once
// What crosses threads in the player: the timed events and commands that reach
// the render thread, and the take's messages that leave it (the output mode is
// in output_mode.hpp).
//
//   MIDI input, OSC, file transport, take replay, on-screen keys ─► TimedEvent ─┐
//   live state, its background threads, OSC, file transport ───► Cmd ─────────┴─► render thread
//   render thread ─► Rec (Begin, Audio..., Event..., End) ─► the live state's take collector
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "tarnvik/player/output_mode.hpp"
#include "tarnvik/player/sample_pool.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/stream/engine.hpp"
#include "tarnvik_core/stream/layers.hpp"

namespace tarnvik::player {

// The most events the render thread takes from its event channel in one step;
// the rest wait there for the next steps, so that a flood costs every step a
// small part of its time (about 0.1 ms of a 128-frame step's 2.7 ms through the
// starting preset: see the player's benchmark), and still takes 2 events a
// frame (96,000 a second at 48 kHz, a hundred times what a MIDI cable carries).
// A producer that can send in bursts (the feeder: the file play, the
// transport, the take replay) keeps at most FEEDER_MOST_WAITING waiting, so a
// huge chord goes in only as fast as the render thread takes it.
inline constexpr std::size_t EVENTS_PER_STEP = 256;
inline constexpr std::size_t FEEDER_MOST_WAITING = 2 * EVENTS_PER_STEP;

// One event, to sound at `frame` of the player's clock.
struct TimedEvent {
    std::uint64_t frame = 0;
    std::uint8_t channel = 0;  // MIDI channel 0..15; the render thread drops others
    tarnvik_core::midi::EventKind kind;
    friend bool operator==(const TimedEvent&, const TimedEvent&) = default;
};

// A command for the render thread, applied between steps in arrival order.
struct Cmd {
    // Becomes the current engine; the previous ones keep ringing with a fade.
    struct Swap {
        std::unique_ptr<tarnvik_core::stream::Engine> engine;
    };
    // Releases every key and pedal everywhere and drops waiting events.
    struct Panic {};
    // Arms (on) or ends (off) a take.
    struct Record {
        std::optional<double> after_last_note;  // seconds; the take ends this long after its last event
        bool on;
    };
    // Runs once on the render thread against the current engine's layer mixer;
    // dropped unrun when the current engine has none.
    struct Layers {
        std::move_only_function<void(tarnvik_core::stream::layers::LayerMix&)> run;
    };

    std::variant<Swap, Panic, Record, Layers> value;
};

// A take's message, sent by the render thread in this order: Begin, then Audio
// and Event as they happen, then End.
struct Rec {
    // The take starts: one second (2 × rate samples) of interleaved stereo
    // rendered before its first note, zeros in front when less was rendered.
    struct Begin {
        Samples samples;
    };
    // One rendered step of the take, interleaved stereo, before volume and limiter.
    struct Audio {
        Samples samples;
    };
    // An event heard during the take, `at` frames after its origin.
    struct Event {
        std::uint8_t channel;
        std::uint64_t at;
        tarnvik_core::midi::EventKind kind;
    };
    // The take is over; cut `cut_frames` frames from the end of the audio.
    struct End {
        std::uint64_t cut_frames;
    };

    std::variant<End, Begin, Audio, Event> value;
};

}  // namespace tarnvik::player
