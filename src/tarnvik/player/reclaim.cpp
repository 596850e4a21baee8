#include "tarnvik/player/reclaim.hpp"


#include "tarnvik/base/thread_entry.hpp"

namespace tarnvik::player {

Reclaim::Reclaim(std::shared_ptr<GarbageRing> ring) : ring_(std::move(ring)) { kept_.reserve(KEPT); }

Reclaim::~Reclaim() {
    for (Garbage& g : kept_) g.dispose();
}

void Reclaim::flush() noexcept {
    std::size_t sent = 0;
    while (sent < kept_.size() && ring_->hand_over(kept_[sent])) ++sent;
    if (sent == 0) return;
    // Shift the rest to the front in order; erasing from a vector frees nothing.
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(sent));
}

void Reclaim::hand(Garbage g) noexcept {
    if (!g) return;
    if (!kept_.empty()) flush();
    if (kept_.empty() && ring_->hand_over(g)) return;
    ++deferred_;
    if (kept_.size() < kept_.capacity()) {
        kept_.push_back(g);
    } else {
        ++abandoned_;
    }
}

Reclaimer::Reclaimer(std::shared_ptr<GarbageRing> ring) : ring_(std::move(ring)) {
    thread_ = std::thread([this] { base::guarded("the reclaim thread", [this] { run(); }); });
}

Reclaimer::~Reclaimer() { stop(); }

void Reclaimer::stop() {
    stopping_.store(true, std::memory_order_seq_cst);
    ring_->wake.signal();
    if (thread_.joinable()) thread_.join();
    while (std::optional<Garbage> g = ring_->pop()) g->dispose();
}

void Reclaimer::run() {
    // The pace while garbage comes, and the longest single sleep while none does.
    constexpr std::uint64_t PACE_NS = 50'000'000;
    constexpr std::uint64_t IDLE_NS = 3'600'000'000'000;
    GarbageRing& ring = *ring_;
    for (;;) {
        bool found = false;
        while (std::optional<Garbage> g = ring.pop()) {
            g->dispose();
            found = true;
        }
        // Read before the stop flag and the ring: a stop or hand-over after it ends the wait at once.
        const std::uint32_t seen = ring.wake.seen();
        if (stopping_.load(std::memory_order_seq_cst)) return;
        if (found) {
            ring.wake.wait_for(seen, PACE_NS);  // only a stop signals it now: the render thread sees no sleeper
            continue;
        }
        // Exchanged, as the hand-over does: a push it saw set before this, this sees in the ring.
        ring.asleep.exchange(true, std::memory_order_acq_rel);
        if (ring.size() == 0) ring.wake.wait_for(seen, IDLE_NS);
        ring.asleep.store(false, std::memory_order_relaxed);
    }
}

}  // namespace tarnvik::player
