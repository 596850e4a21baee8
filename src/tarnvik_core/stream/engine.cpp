#include "tarnvik_core/stream/engine.hpp"

#include <algorithm>
#include <utility>

#include "tarnvik_core/fatal.hpp"

namespace tarnvik_core::stream {

void Parts::add(const Parts& other) noexcept {
    for (std::size_t i = 0; i < COUNT; ++i) {
        // Unsigned addition wraps by definition.
        field[i] = i == BUSIEST ? std::max(field[i], other.field[i]) : field[i] + other.field[i];
    }
}

std::atomic<bool> MEASURING{false};

void set_measuring(bool on) noexcept { MEASURING.store(on, std::memory_order_relaxed); }

std::atomic<const std::function<void()>*> SOUND_THREAD_START{nullptr};

void on_sound_thread_start(std::function<void()> hook) {
    // Leaked on purpose: sound threads may read it until the process ends.
    auto* fresh = new std::function<void()>(std::move(hook));
    const std::function<void()>* empty = nullptr;
    if (!SOUND_THREAD_START.compare_exchange_strong(empty, fresh, std::memory_order_acq_rel)) {
        delete fresh;  // the first hook set stays
    }
}

void run_sound_thread_start() {
    if (const std::function<void()>* hook = SOUND_THREAD_START.load(std::memory_order_acquire)) {
        if (*hook) (*hook)();
    }
}

void Engine::process_piece(std::span<float>, std::span<float>) {
    fatal("not implemented: this engine renders whole blocks");
}

}  // namespace tarnvik_core::stream
