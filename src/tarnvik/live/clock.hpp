#pragma once
// The monotonic clock the live state reads for its deadlines and cadences
// (edit deadlines, once-a-second port looks, statistics). Programs give it the
// system's steady clock; tests give it a clock they move by hand, so that a
// test of a 250 ms deadline takes no time.
#include <chrono>
#include <memory>

namespace tarnvik::live {

using Instant = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    // Lets `d` pass: the system's clock sleeps, a test's clock moves on.
    virtual void wait(std::chrono::milliseconds d) const = 0;
};

// The system's steady clock.
std::shared_ptr<const Clock> steady_clock();

}  // namespace tarnvik::live
