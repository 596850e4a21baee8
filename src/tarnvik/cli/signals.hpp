#pragma once
// SIGINT and SIGTERM turned into a polite stop: while a `StopOnSignals` lives,
// either signal only sets a flag that the command checks at its next step, so
// it ends by its own path (files renamed or left whole, the terminal restored,
// notes released). The handlers before it come back after.
#include <csignal>
#include <cstdint>

namespace tarnvik::cli {

class StopOnSignals {
public:
    StopOnSignals();
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    static bool asked() noexcept;
    // The exit status of a stopped command: 128 + the signal.
    static std::uint8_t status() noexcept;

private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

}  // namespace tarnvik::cli
