#include "tarnvik/player/play_file.hpp"

#include <chrono>
#include <cmath>

#include "tarnvik/base/thread_entry.hpp"
#include "tarnvik/platform/priority.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::player {

namespace {

constexpr auto POLL = std::chrono::milliseconds(2);

std::uint64_t plus(std::uint64_t a, std::uint64_t b) noexcept { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

void feed(const FileFeed& f, const std::vector<tarnvik_core::midi::Event>& events, std::uint64_t start,
          const std::atomic<bool>& stop) {
    platform::priority::raise(platform::priority::Level::Highest);
    for (const tarnvik_core::midi::Event& e : events) {
        const std::uint64_t stamp = plus(start, tarnvik_core::numbers::round_saturate<std::uint64_t>(e.at * f.clock->rate));
        while (plus(f.clock->now(), f.lead) < stamp || f.events.waiting() >= FEEDER_MOST_WAITING) {
            if (stop.load(std::memory_order_acquire)) return;
            std::this_thread::sleep_for(POLL);
        }
        if (!f.events.send(TimedEvent{stamp, e.channel, e.kind})) return;
    }
}

}  // namespace

FilePlay::~FilePlay() {
    if (stop_) stop_->store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

FilePlay play_file(FileFeed f, tarnvik_core::midi::Performance performance, std::shared_ptr<std::atomic<bool>> stop,
                   std::shared_ptr<std::atomic<bool>> done) {
    const std::uint64_t start = plus(f.clock->now(), f.lead);
    FilePlay play;
    const double last_s = performance.events.empty() ? 0.0 : performance.events.back().at;
    play.end_frame_ = plus(start, tarnvik_core::numbers::saturate<std::uint64_t>(std::floor(last_s * f.clock->rate)));
    play.stop_ = stop;
    play.thread_ = std::thread([f = std::move(f), events = std::move(performance.events), start, stop, done]() mutable {
        base::guarded("the file play", [&] { feed(f, events, start, *stop); });
        f.events = Sender<TimedEvent>();  // let go of the channel before saying so
        done->store(true, std::memory_order_release);
    });
    return play;
}

FilePlay play_file(const Player& player, tarnvik_core::midi::Performance performance,
                   std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> done) {
    return play_file(FileFeed{player.events, player.clock, player.lead}, std::move(performance), std::move(stop),
                     std::move(done));
}

}  // namespace tarnvik::player
