#pragma once
// SIGINT, SIGTERM and SIGHUP (the terminal closed) as a request to stop that a long command (a render, a
// live play) checks at its own pace, so that it ends cleanly: files completed
// or removed, threads joined, devices closed.
#include <csignal>
#include <cstdint>

namespace tarnvik::platform {

// While this lives, SIGINT, SIGTERM and SIGHUP only note that they came; the handlers
// before it come back after.
class StopOnSignals {
public:
    StopOnSignals();
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    static bool asked();
    // The exit status of a stopped command: 128 + the signal.
    static std::uint8_t status();

private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
    struct sigaction old_hup_ {};
};

}  // namespace tarnvik::platform
