/*
 * Gives programs the system clock: a `Clock` whose `wait` really sleeps, created once and shared
 * by every caller.
 */
#include "tarnvik/live/clock.hpp"

#include <thread>

namespace tarnvik::live {
namespace {
class SteadyClock final : public Clock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    void wait(std::chrono::milliseconds d) const override { std::this_thread::sleep_for(d); }
};
}  // namespace

std::shared_ptr<const Clock> steady_clock() {
    static const std::shared_ptr<const Clock> clock = std::make_shared<SteadyClock>();
    return clock;
}

}  // namespace tarnvik::live
