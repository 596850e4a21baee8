/*
 * Keeps the on-screen keyboard's heard state. send() queues entries from the render thread without
 * ever waiting. at() drains the ring into a pending queue, applies the entries whose frame has
 * come and returns the running state.
 */
#include "tarnvik/player/keys.hpp"

#include <mutex>

namespace tarnvik::player {

std::atomic<bool> KEYS_OFF{false};

void Keys::send(KeyEvent entry) noexcept {
    if (KEYS_OFF.load(std::memory_order_relaxed)) return;
    // A busy writer lock counts as a drop, never a wait.
    if (!writer_.try_lock()) {
        lost_.store(true, std::memory_order_relaxed);
        return;
    }
    if (!ring_.push(entry)) lost_.store(true, std::memory_order_relaxed);
    writer_.unlock();
}

KeysHeard Keys::at(std::uint64_t now) {
    std::lock_guard hold(reader_);
    // After a drop the held keys and pedals may be wrong, so they start from nothing; lights are
    // left as they were.
    if (lost_.exchange(false, std::memory_order_relaxed)) {
        pending_.clear();
        heard_.down = {};
        heard_.pedals = {};
    }
    while (std::optional<KeyEvent> e = ring_.pop()) pending_.push_back(*e);
    // Applied from the front only: an entry later than now holds back every entry behind it.
    while (!pending_.empty() && pending_.front().at <= now) {
        const KeyEvent e = pending_.front();
        pending_.pop_front();
        if (e.code == KEY_RESET) {
            heard_.down = {};
            heard_.pedals = {};
        } else if (e.code >= KEY_SUSTAIN && e.code <= KEY_SOFT) {
            heard_.pedals[e.code - KEY_SUSTAIN] = e.value;
        } else if (e.code >= KEY_LIGHT && e.code < KEY_LIGHT + 4) {
            heard_.lit[e.code - KEY_LIGHT] = KeysHeard::Light{true, e.at};
        } else if (e.code < 128) {
            // Key 70 is bit 6 of word 1.
            const std::uint64_t bit = std::uint64_t{1} << (e.code % 64);
            if (e.value != 0) {
                heard_.down[e.code / 64] |= bit;
            } else {
                heard_.down[e.code / 64] &= ~bit;
            }
        }
    }
    return heard_;
}

}  // namespace tarnvik::player
