#include "tarnvik/platform/stop_signals.hpp"

#include <atomic>

namespace tarnvik::platform {

namespace {

// The signal that asked to stop, 0 while none did. Written by the signal
// handler, read by the command's checks.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void ask_to_stop(int signal) { stop_signal.store(signal, std::memory_order_relaxed); }

}  // namespace

StopOnSignals::StopOnSignals() {
    stop_signal.store(0, std::memory_order_relaxed);
    struct sigaction action {};
    action.sa_handler = ask_to_stop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &old_int_);
    ::sigaction(SIGTERM, &action, &old_term_);
    ::sigaction(SIGHUP, &action, &old_hup_);
}

StopOnSignals::~StopOnSignals() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    ::sigaction(SIGHUP, &old_hup_, nullptr);
}

bool StopOnSignals::asked() { return stop_signal.load(std::memory_order_relaxed) != 0; }

std::uint8_t StopOnSignals::status() { return static_cast<std::uint8_t>(128 + stop_signal.load(std::memory_order_relaxed)); }

}  // namespace tarnvik::platform
