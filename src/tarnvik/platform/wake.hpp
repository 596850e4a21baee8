#pragma once
// A wake-up between a real-time waiter and its signallers that takes no lock:
// the waiter sleeps on a counter until a signal changes it or a time-out
// passes (a futex on Linux); a signal never blocks.
#include <atomic>
#include <cstdint>

namespace tarnvik::platform {

class Wake {
public:
    // The counter to pass to `wait_for` (read before checking the condition).
    std::uint32_t seen() const noexcept { return count_.load(std::memory_order_acquire); }
    // Sleeps until a signal after `seen` or `timeout_ns` nanoseconds.
    void wait_for(std::uint32_t seen, std::uint64_t timeout_ns) noexcept;
    // Wakes the waiter, if any; without one it makes no system call.
    void signal() noexcept;

private:
    std::atomic<std::uint32_t> count_{0};
    std::atomic<std::uint32_t> waiting_{0};  // waiters asleep or about to sleep; the waiter writes, signallers read
};

}  // namespace tarnvik::platform
