/*
 * A mutex guards an optional list. arm() makes it empty, played() appends only while it exists,
 * and take_out() swaps it out.
 */
#include "tarnvik/player/keytake.hpp"

namespace tarnvik::keytake {

void KeyTake::played(std::uint64_t frame, const tarnvik_core::midi::EventKind& kind) {
    // A Level is filtered out before taking the lock.
    if (kind.is<tarnvik_core::midi::EventKind::Level>()) return;
    std::lock_guard hold(lock_);
    if (events_) events_->emplace_back(frame, kind);
}

bool KeyTake::recording() const {
    std::lock_guard hold(lock_);
    return events_.has_value();
}

void KeyTake::arm() {
    std::lock_guard hold(lock_);
    events_.emplace();
}

std::optional<std::vector<Played>> KeyTake::take_out() {
    std::lock_guard hold(lock_);
    // Leaves no list, so later played() calls are dropped.
    return std::exchange(events_, std::nullopt);
}

}  // namespace tarnvik::keytake
