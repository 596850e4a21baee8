#pragma once
// The layer mixer: the engine that the real-time player, the plug-in and the
// offline renders drive. It holds up to five instrument engines as layers.
//
//   event_on(channel) ─► per layer: channel mask ─► octave shift ─► delay queue ─► engine
//                    └─► (all but new notes) ─► retired engines still ringing
//
//   engines ─► gain ramp ─► hall (the engine's own room, or one shared by the
//   slots in `room_mask`) ─► sum ─► stereo out
//
// Slots 0 to 3 are the live controller's sound slots A to D; slot 4 holds a
// sound being compared. An engine that is replaced or removed is not cut off:
// it keeps ringing, still gets releases and pedals, and fades out. Each event's
// MIDI channel is passed on to the engines, so that organs play their manuals
// and divisions by channel behind the mixer; releasing all keys of a layer
// therefore releases them on every channel the layer listens to.
//
// Everything runs on the render thread (or an offline render's thread); only
// rendering lends engines to the layer pool's workers (layers_render.cpp).
//
// Sections: [section] settings · [section] layers, ringing engines, halls ·
//           [section] the mixer
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/stream/engine.hpp"
#include "tarnvik_core/stream/events.hpp"

namespace tarnvik_core::stream::layers::layer_pool {
class Pool;
}

namespace tarnvik_core::stream::layers {

// [section] settings

constexpr std::size_t SLOTS = 5;
// Retired engines that ring at once, at most: the mixer makes their room when
// it is made, and a retirement beyond it lets the oldest go at once, so that
// quick installs never take memory on the render thread.
inline constexpr std::size_t RINGING_MOST = 16;
constexpr std::size_t CHANNELS = 16;

// A layer's settings, made by the live controller from a slot's settings.
struct LayerSettings {
    float level_db = 0.0f;          // the layer's gain is 10^(level_db/20) × its channel level
    float delay_ms = 0.0f;          // used clamped to 0..250, NaN counts as 0
    std::uint16_t channels = 0xFFFF;  // bit c: the layer listens on MIDI channel c
    std::int8_t octave = 0;         // octave shift of every key-bearing event

    // The event moved by `octave` octaves: NoteOn, NoteOff, NoteArt and NoteBend
    // get 12 × octave added to their key, other fields kept; none when the key
    // leaves 0..127. Other kinds come back unchanged.
    std::optional<midi::EventKind> shifted(midi::EventKind kind) const;

    // The delay in frames at `rate`, rounded half away from zero.
    std::uint64_t delay_frames(double rate) const;

    bool listens(std::uint8_t channel) const { return (channels >> (channel % CHANNELS)) & 1u; }

    friend bool operator==(const LayerSettings&, const LayerSettings&) = default;
};

// A value with the number of the change that set it (0: never set).
struct Stamped {
    std::uint8_t value = 0;
    std::uint64_t stamp = 0;
};
struct ChannelLevel {
    float gain = 1.0f;
    std::uint64_t stamp = 0;
};
using ChannelLevels = std::array<ChannelLevel, CHANNELS>;

// Among the channels of `mask`, the gain of the one levelled last (equal stamps:
// the higher channel); 1.0 when that one was never levelled or the mask is empty.
float band_level(const ChannelLevels& levels, std::uint16_t mask);

// [section] layers, ringing engines, halls

// A room that layers feed.
struct Hall {
    std::string name;                  // the room's key text; equal names, equal rooms
    std::vector<float> left, right;    // the hall's input for one block, 1024 each
    std::shared_ptr<room::Room> room;  // absent when the reverb is off
    float level = 1.0f;                // the room's output level as its first engine handed it
};

// A layer made ready off the render thread: the engine, its delay queue and
// the hall of the room it brought, so that installing it takes no memory on
// the render thread. Once installed, the emptied record travels with the
// layer and carries the engine and its queue out again when they are let go.
struct Prepared {
    std::unique_ptr<Engine> engine;
    events::Queue queue;
    std::unique_ptr<Hall> hall;  // the engine's own room, when it brought one
};

// Where the mixer hands what it lets go of (finished engines, their queues,
// idle halls, a duplicate room): the real-time player's reclaim thread. With
// none set (offline renders) the mixer frees them in place.
struct Disposal {
    void* context = nullptr;
    void (*hand)(void* context, void* object, void (*destroy)(void* object) noexcept) noexcept = nullptr;
};

// What a layer and a ringing engine share: the engine, its delay queue and
// what the mixer knows is held on it.
struct LayerEngine {
    std::unique_ptr<Engine> engine;
    events::Queue queue;         // frames of the mixer's clock; built with room, so delivery frees nothing
    std::bitset<128> held;       // keys (after the shift) held down
    bool sustain = false;        // pedal down (last value 64 or more)
    bool sostenuto = false;
    std::unique_ptr<Prepared> box;  // the emptied record the engine came in

    // Updates `held` and the pedal flags from an event handed to this engine.
    void track(const midi::EventKind& kind);
    // Forgets held keys and pedals (they count as released; nothing is sent).
    void forget_held();
    bool holds_anything() const { return held.any() || sustain || sostenuto; }
    // Drops queued NoteOns with a velocity above 0, keeping the other events' order.
    void drop_queued_notes();
};

// A running change of hall (40 ms) of a layer.
struct HallFade {
    std::size_t old_hall = 0;
    std::uint64_t frames_left = 0;
};

// One filled slot.
struct Layer : LayerEngine {
    std::optional<std::size_t> own_hall;  // the hall made from this engine's room
    std::optional<std::size_t> hall;      // the hall fed now: its own or the shared one
    std::optional<HallFade> fade;
    float room_level = 1.0f;  // the room's output level as the engine handed it
    LayerSettings settings;
    float gain = 0.0f;  // the gain at the end of the last block
    bool silenced = false;
};

// A retired engine still sounding.
struct Ringing : LayerEngine {
    std::optional<std::size_t> hall;  // the hall its layer fed when it was retired
    std::uint64_t hold = 0;           // frames until held keys and pedals are forgotten (60 s)
    std::size_t slot = 0;             // the slot it was retired from
    std::uint64_t fade_left = 0;      // frames of fade left (6 s)
    std::uint64_t fade_len = 0;       // frames over which the fade falls to silence (4 s)
    float room_level = 1.0f;
    LayerSettings settings;
    float gain = 0.0f;   // the layer's full gain
    float share = 1.0f;  // 0..1, the share of `gain` it sounds with (falls to 0 while silenced)
    bool silenced = false;
};

// [section] the mixer

class LayerMix final : public Engine {
public:
    explicit LayerMix(double rate);
    ~LayerMix() override;
    LayerMix(const LayerMix&) = delete;
    LayerMix& operator=(const LayerMix&) = delete;

    // Slot operations. A slot number of 5 or more ends the program.

    // Makes `engine` ready to be installed: its queue, and the hall of the room
    // it hands over. Allocates; never called on the render thread.
    static std::unique_ptr<Prepared> prepare(std::unique_ptr<Engine> engine);
    // Installs a prepared engine in `slot`; what was there is retired softly and
    // keeps ringing. A room equal by name to the one the slot plays in already
    // goes on without a break, and the handed-over copy is let go.
    void set(std::size_t slot, std::unique_ptr<Prepared> ready, const LayerSettings& settings);
    // Prepares and installs in one step (offline renders, the first engine).
    void set(std::size_t slot, std::unique_ptr<Engine> engine, const LayerSettings& settings) {
        set(slot, prepare(std::move(engine)), settings);
    }
    // From now on what the mixer lets go of goes to `disposal`.
    void hand_remains_to(Disposal disposal) { disposal_ = disposal; }
    // Takes the slot's engine out of service; it keeps ringing. Hard: all its
    // keys and pedals are released first and its queue is dropped; soft: only
    // queued note-ons are dropped.
    void retire(std::size_t slot, bool hard);
    void clear(std::size_t slot) { retire(slot, true); }
    // Changes a layer's settings. A new channel mask or octave releases all its keys first.
    void mix(std::size_t slot, const LayerSettings& settings);
    // Moves a layer to another slot (retiring what was there) and applies `settings` as `mix`.
    void move_layer(std::size_t from, std::size_t to, const LayerSettings& settings);
    // The slot engine's `retune`; false for an empty slot.
    bool retune(std::size_t slot, const params::Params& params);
    // Mutes or unmutes a slot and the ringing engines retired from it.
    void silence(std::size_t slot, bool on);
    // True when no slot is filled, else whether a filled slot listens on `channel` (mod 16).
    bool hears(std::uint8_t channel) const;
    // Bit i: slot i is filled and listens on `channel` (mod 16).
    std::uint8_t hearers(std::uint8_t channel) const;

    // Which slot's room the sharing layers play in, and which slots share it
    // (bit i: slot i). Written by the live controller's sound edits between
    // blocks; 0 when fewer than two slots are on.
    std::size_t room_slot = 0;
    std::uint8_t room_mask = 0;

    // What the mixer holds, for the live controller and for tests.
    const std::optional<Layer>& layer(std::size_t slot) const;
    const std::vector<Ringing>& ringing() const { return ringing_; }
    const std::vector<std::unique_ptr<Hall>>& halls() const { return halls_; }
    const ChannelLevels& channel_levels() const { return channel_levels_; }
    std::uint64_t clock() const { return clock_; }
    double rate() const { return rate_; }
    bool piece_mode() const { return piece_mode_; }

    // The engine interface.
    void event(std::size_t offset, midi::EventKind kind) override { event_on(offset, 0, kind); }
    void process(std::span<float> left, std::span<float> right) override;
    bool pieces() override;
    void process_piece(std::span<float> left, std::span<float> right) override;
    bool idle() const override;
    std::size_t active_voices() const override;
    void prefetch(std::uint8_t key, std::uint8_t velocity) override;
    void forget_announced() override;
    std::size_t notes_ahead() const override;
    Parts take_parts() override;
    Parts last_piece() const override;
    void prefetch_on(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity) override;
    void event_on(std::size_t offset, std::uint8_t channel, midi::EventKind kind) override;
    bool retune(const params::Params& params) override;
    LayerMix* layers() override { return this; }

    // Renders n frames into the first n samples of both buffers (written, not added).
    void run(std::span<float> left, std::span<float> right, std::size_t n);

    // Whole blocks: the layers after the first render on the workers of a
    // pool beside the calling thread, or all on the calling thread (None: a
    // render told to use one thread). By default the render pool, where the
    // process may run on two processors or more; the real-time player asks
    // for the sound pool. No thread is ever started for a block; the samples
    // are the same either way.
    enum class BlockPool : std::uint8_t { None, Render, Sound };
    void render_blocks_on(BlockPool pool) { block_pool_ = pool; }
    // The player's choice (on: the sound pool) or one thread (off).
    void render_blocks_on_pool(bool on) { block_pool_ = on ? BlockPool::Sound : BlockPool::None; }

private:
    // One entry of a block's render list: a layer or a ringing engine, with
    // where its sound goes.
    struct Feed {
        Engine* engine = nullptr;
        std::optional<std::size_t> hall;
        float room_level = 1.0f;
        bool changing = false;  // a hall change is running
        std::size_t old_hall = 0;
        float old_share_start = 0.0f, old_share_end = 0.0f;
        float gain_start = 0.0f, gain_end = 0.0f;
        bool sounding = false;  // active voices at the block's start
    };
    struct HallUse {
        std::size_t feeds = 0;
        bool shared = false;
    };
    void route(LayerEngine& target, const LayerSettings& settings, std::size_t at, std::uint8_t channel,
               midi::EventKind kind);
    void release_all(LayerEngine& target, std::uint16_t mask);
    void cut_ringing();

    // Block rendering (layers_render.cpp).
    void deliver_due(LayerEngine& target, std::uint64_t end);
    void choose_halls();
    void build_feeds(std::size_t n);
    void render_entries(std::size_t n);
    void grow_buffers();
    void render_entry(std::size_t entry, std::size_t n);
    void render_parallel_pieces(std::size_t n);
    void render_pool_blocks();
    void mix_entries(std::span<float> left, std::span<float> right, std::size_t n);
    void hall_step(Hall& hall, std::span<float> left, std::span<float> right, float feed_level,
                   std::size_t n);
    void run_halls(std::span<float> left, std::span<float> right, std::size_t n);
    void drop_finished();
    // Frees `object` in place, or hands it to `disposal_`.
    template <class T>
    void let_go(std::unique_ptr<T> object) noexcept;
    void let_go_engine(LayerEngine& gone) noexcept;
    Hall& present_hall(std::size_t index);
    static void pool_job(void* mixer, std::size_t job);

    std::array<std::optional<Layer>, SLOTS> layers_;
    std::array<std::array<Stamped, 3>, CHANNELS> pedals_{};  // Sustain, Sostenuto, Soft per channel
    ChannelLevels channel_levels_{};
    std::vector<Ringing> ringing_;  // oldest first
    std::vector<std::unique_ptr<Hall>> halls_;
    Disposal disposal_;
    double rate_;
    // The process-wide pool for rendering pieces and blocks in parallel, made
    // (its threads started) when the first mixer is built, never on the render thread.
    layer_pool::Pool* pool_;
    std::uint64_t clock_ = 0;
    std::uint64_t pedal_stamps_ = 0;
    std::uint64_t level_stamps_ = 0;
    std::uint64_t room_time_ns_ = 0;
    std::uint64_t last_room_time_ns_ = 0;
    bool piece_mode_ = false;
    BlockPool block_pool_;

    // Scratch reused from block to block, so that a block allocates nothing in
    // the steady state.
    std::vector<Feed> feeds_;
    std::vector<HallUse> hall_use_;
    std::vector<std::vector<float>> buffers_;  // two per entry (left, right), 1024 each; only grows
    std::vector<std::size_t> jobs_;            // entries rendered by other threads this block
    std::vector<std::exception_ptr> failures_;  // per entry, from other threads
    std::size_t block_n_ = 0;  // frames of the block being rendered, for other threads
    std::uint64_t block_room_ns_ = 0;
};

template <class T>
inline void LayerMix::let_go(std::unique_ptr<T> object) noexcept {
    if (!object) return;
    if (disposal_.hand == nullptr) return;  // freed here, as `object` goes
    disposal_.hand(disposal_.context, object.release(), [](void* p) noexcept { delete static_cast<T*>(p); });
}

}  // namespace tarnvik_core::stream::layers
