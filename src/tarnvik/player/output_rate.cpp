#include "tarnvik/player/output_rate.hpp"

#include <future>
#include <thread>

#include "tarnvik/platform/alsa_exclusive.hpp"
#include "tarnvik/platform/system_mixer.hpp"

namespace tarnvik::player {

namespace {

// Asks the card behind the default output on a thread of its own; a probe
// that fails without an answer gives the sentence below.
std::expected<double, std::string> exclusive_rate() {
    std::promise<std::expected<double, std::string>> answer;
    auto result = answer.get_future();
    std::thread probe([&answer] {
        try {
            // The server's mixing rate comes first; a server that cannot say leaves 48000 first.
            const double mixer = shared_out::system_mixer_rate().value_or(48000.0);
            answer.set_value(exclusive::probe_rate(exclusive::default_target(), mixer));
        } catch (...) {
        }
    });
    probe.join();
    try {
        return result.get();
    } catch (const std::future_error&) {
        return std::unexpected("the sound output could not be asked");
    }
}

}  // namespace

std::expected<double, std::string> output_rate(OutputMode mode, std::uint32_t host_rate) {
    switch (mode) {
        case OutputMode::Shared: return shared_out::system_mixer_rate();
        case OutputMode::Silent: return 48000.0;
        case OutputMode::Host: return static_cast<double>(host_rate);
        case OutputMode::Exclusive: return exclusive_rate();
    }
    return std::unexpected("the sound output could not be asked");
}

}  // namespace tarnvik::player
