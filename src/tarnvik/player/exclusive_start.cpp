/*
 * Starts the exclusive output thread, blocks until its single ready message arrives, and turns
 * that message into either the running output with its description or the reason it could not
 * start.
 */
#include "tarnvik/player/exclusive_start.hpp"

#include "tarnvik/platform/alsa_exclusive.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::player {

namespace {

// Playing only holds the Exclusive, so dropping it through the ExclusiveOutput base runs
// ~Exclusive, which stops the thread and joins it.
class Playing final : public ExclusiveOutput {
public:
    explicit Playing(exclusive::Exclusive out) : out_(std::move(out)) {}

private:
    exclusive::Exclusive out_;
};

}  // namespace

std::expected<ExclusiveStarted, std::string> start_exclusive(PullData pull, double rate, exclusive::Device device) {
    std::promise<exclusive::Ready> promise;
    auto ready = promise.get_future();
    // An empty `open` means no test device was given, so the ALSA device of the default target is
    // used; the rate is saturated into 32 bits.
    exclusive::Exclusive out =
        exclusive::start(device.open ? std::move(device) : exclusive::alsa_device(exclusive::default_target()),
                         std::move(pull), tarnvik_core::numbers::saturate<std::uint32_t>(rate), std::move(promise));
    exclusive::Ready reply;
    try {
        reply = ready.get();
    } catch (const std::future_error&) {
        // get() throws here when the thread ended without setting the promise.
        reply = std::unexpected("the sound output could not be opened");
    }
    if (!reply) return std::unexpected(reply.error());  // `out` waits for the thread, which has ended
    return ExclusiveStarted{std::make_unique<Playing>(std::move(out)), std::move(*reply)};
}

}  // namespace tarnvik::player
