#include "tarnvik/player/reclaim.hpp"

#include <chrono>

#include "tarnvik/base/thread_entry.hpp"

namespace tarnvik::player {

Reclaim::Reclaim(std::shared_ptr<GarbageRing> ring) : ring_(std::move(ring)) { kept_.reserve(KEPT); }

Reclaim::~Reclaim() {
    for (Garbage& g : kept_) g.dispose();
}

void Reclaim::flush() noexcept {
    std::size_t sent = 0;
    while (sent < kept_.size() && ring_->push(kept_[sent])) ++sent;
    if (sent == 0) return;
    // Shift the rest to the front in order; erasing from a vector frees nothing.
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(sent));
}

void Reclaim::hand(Garbage g) noexcept {
    if (!g) return;
    if (!kept_.empty()) flush();
    if (kept_.empty() && ring_->push(g)) return;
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
    {
        std::lock_guard hold(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    while (std::optional<Garbage> g = ring_->pop()) g->dispose();
}

void Reclaimer::run() {
    using namespace std::chrono_literals;
    for (;;) {
        while (std::optional<Garbage> g = ring_->pop()) g->dispose();
        std::unique_lock hold(mutex_);
        if (wake_.wait_for(hold, 50ms, [this] { return stopping_; })) return;
    }
}

}  // namespace tarnvik::player
