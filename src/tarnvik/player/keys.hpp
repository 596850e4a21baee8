#pragma once
// The key ring: the keys, pedals and layer lights as they are heard, for the
// on-screen keyboard.
//
//   render thread: send(entry at its heard frame) ─► ring of 16384 ─► at(now): window thread
//                  (tries the writer lock; drops and marks `lost` when busy or full)
//
// The window asks once per drawn frame which state is heard at the clock's
// current frame; entries for later frames wait in its pending queue. The render
// thread never waits: it only tries the writer lock, and a dropped entry makes
// the reader clear keys and pedals at its next call, after which later entries
// rebuild the state.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>

#include "tarnvik/base/spsc_ring.hpp"
#include "tarnvik_core/realtime.hpp"

namespace tarnvik::player {

// One change: `code` 0-127 a key (value 1 down, 0 up); 200, 201, 202 Sustain,
// Sostenuto, Soft (value 0-127); 210-213 layer slot 0-3 lit by a note-on;
// 255 reset (all keys up, pedals 0). Other codes are ignored by the reader.
struct KeyEvent {
    std::uint64_t at = 0;  // frame of the player's clock at which it is heard
    std::uint8_t code = 0;
    std::uint8_t value = 0;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

inline constexpr std::uint8_t KEY_SUSTAIN = 200;
inline constexpr std::uint8_t KEY_SOSTENUTO = 201;
inline constexpr std::uint8_t KEY_SOFT = 202;
inline constexpr std::uint8_t KEY_LIGHT = 210;  // + slot 0..3
inline constexpr std::uint8_t KEY_RESET = 255;

struct KeysHeard {
    struct Light {
        bool lit = false;
        std::uint64_t at = 0;  // frame of the slot's latest note-on
        friend bool operator==(const Light&, const Light&) = default;
    };
    std::array<std::uint64_t, 2> down{};    // key n in bit n % 64 of word n / 64
    std::array<std::uint8_t, 3> pedals{};   // Sustain, Sostenuto, Soft
    std::array<Light, 4> lit{};

    bool is_down(std::uint8_t key) const noexcept { return (down[key / 64 % 2] >> (key % 64)) & 1u; }
    friend bool operator==(const KeysHeard&, const KeysHeard&) = default;
};

// Set at start-up by the test switch that hides held keys; while set the render
// thread writes no entries.
extern std::atomic<bool> KEYS_OFF;

class Keys {
public:
    static constexpr std::size_t CAPACITY = 16384;

    Keys() : ring_(CAPACITY) {}

    // Render thread only. Never waits: a busy writer lock or a full ring drops
    // the entry and sets `lost`.
    void send(KeyEvent entry) noexcept;

    // Window thread, once per drawn frame: the state heard at frame `now`.
    KeysHeard at(std::uint64_t now);

    // True when entries were dropped since the reader last looked.
    bool lost() const noexcept { return lost_.load(std::memory_order_relaxed); }

    // The locks, for tests that hold them from a hostile thread.
    tarnvik_core::realtime::Mutex& writer_lock() noexcept { return writer_; }
    tarnvik_core::realtime::Mutex& reader_lock() noexcept { return reader_; }

private:
    base::SpscRing<KeyEvent> ring_;
    tarnvik_core::realtime::Mutex writer_;  // around the ring's writing end
    tarnvik_core::realtime::Mutex reader_;  // around the reading end, `pending_` and `heard_`
    std::deque<KeyEvent> pending_;          // read from the ring, not yet heard
    KeysHeard heard_;
    std::atomic<bool> lost_{false};
};

}  // namespace tarnvik::player
