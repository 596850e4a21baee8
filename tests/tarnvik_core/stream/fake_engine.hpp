#pragma once
// A small engine for tests that records what it is given and renders a plain,
// recognisable signal. Tests keep a shared `FakeState` to steer it (voices,
// idle, room) and to read what it received, also after the engine was handed
// to a mixer or destroyed.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/stream/engine.hpp"

namespace tarnvik_core::stream::testing {

struct Received {
    std::size_t offset = 0;
    std::optional<std::uint8_t> channel;  // none when it came through `event`
    midi::EventKind kind;
    std::uint64_t block = 0;  // how many blocks or pieces the engine had rendered before
    friend bool operator==(const Received&, const Received&) = default;
};

struct FakeState {
    // Steering, written by the test between blocks.
    float value = 0.5f;            // the signal's scale; 0 renders silence
    std::size_t voices = 1;        // active_voices
    bool idle = false;             // idle
    bool can_piece = true;         // the answer of `pieces`
    std::optional<TakenRoom> room;  // what take_room hands over (once)
    bool record = true;            // false: record nothing (no allocation while rendering)

    // What the engine received.
    std::vector<Received> events;
    std::vector<std::size_t> pieces;              // frames of each process_piece call
    std::uint64_t blocks = 0;                     // process calls
    std::vector<std::thread::id> threads;         // the thread of each render call
    std::vector<std::pair<std::uint8_t, std::uint8_t>> prefetched;
    int forgets = 0;
    bool piece_mode = false;
    bool destroyed = false;
    std::atomic<int> retunes{0};  // retune calls (read from other threads while it plays)
    std::uint64_t rendered = 0;  // frames rendered, which drives the signal

    // Only the kinds, in order.
    std::vector<midi::EventKind> kinds() const {
        std::vector<midi::EventKind> out;
        for (const Received& r : events) out.push_back(r.kind);
        return out;
    }
};

class FakeEngine final : public Engine {
public:
    explicit FakeEngine(std::shared_ptr<FakeState> state) : state_(std::move(state)) {}
    ~FakeEngine() override { state_->destroyed = true; }

    // A saw of period 97 frames scaled by `value`, continuing across calls, so
    // that outputs of different engines and different blocks differ.
    static float signal(float value, std::uint64_t frame) {
        return value * (static_cast<float>(frame % 97) / 97.0f - 0.25f);
    }

    void event(std::size_t offset, midi::EventKind kind) override { note(offset, std::nullopt, kind); }
    void event_on(std::size_t offset, std::uint8_t channel, midi::EventKind kind) override {
        note(offset, channel, kind);
    }
    void process(std::span<float> left, std::span<float> right) override {
        ++state_->blocks;
        render(left.first(1024), right.first(1024));
    }
    bool pieces() override {
        state_->piece_mode = true;
        return state_->can_piece;
    }
    void process_piece(std::span<float> left, std::span<float> right) override {
        if (state_->record) state_->pieces.push_back(left.size());
        render(left, right);
    }
    bool idle() const override { return state_->idle; }
    std::size_t active_voices() const override { return state_->voices; }
    void prefetch(std::uint8_t key, std::uint8_t velocity) override {
        if (state_->record) state_->prefetched.emplace_back(key, velocity);
    }
    void forget_announced() override { ++state_->forgets; }
    std::size_t notes_ahead() const override { return 2; }
    Parts take_parts() override {
        Parts p;
        p.field[0] = 1;
        p.field[Parts::BUSIEST] = 4;
        return p;
    }
    bool retune(const params::Params&) override {
        state_->retunes.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    std::optional<TakenRoom> take_room() override {
        std::optional<TakenRoom> out = std::move(state_->room);
        state_->room.reset();
        return out;
    }

private:
    void note(std::size_t offset, std::optional<std::uint8_t> channel, midi::EventKind kind) {
        if (!state_->record) return;
        state_->events.push_back(Received{offset, channel, kind, state_->blocks + state_->pieces.size()});
    }
    void render(std::span<float> left, std::span<float> right) {
        if (state_->record) state_->threads.push_back(std::this_thread::get_id());
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = signal(state_->value, state_->rendered + i);
            right[i] = -0.5f * left[i];
        }
        state_->rendered += left.size();
    }

    std::shared_ptr<FakeState> state_;
};

// A fake engine and the state that steers it.
inline std::pair<std::unique_ptr<FakeEngine>, std::shared_ptr<FakeState>> fake(float value = 0.5f) {
    auto state = std::make_shared<FakeState>();
    state->value = value;
    return {std::make_unique<FakeEngine>(state), state};
}

}  // namespace tarnvik_core::stream::testing
