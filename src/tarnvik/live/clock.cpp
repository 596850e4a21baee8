#include "tarnvik/live/clock.hpp"

namespace tarnvik::live {
namespace {
class SteadyClock final : public Clock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

std::shared_ptr<const Clock> steady_clock() {
    static const std::shared_ptr<const Clock> clock = std::make_shared<SteadyClock>();
    return clock;
}

}  // namespace tarnvik::live
