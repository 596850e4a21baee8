#pragma once
// What the output tests share: the render thread's side of an output (ring,
// wake, clock, statistics) without a render thread, a patient wait, and
// stand-ins for the system's mixer that pull at a chosen period or never.
#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <thread>
#include <type_traits>
#include <vector>

#include "tarnvik/player/exclusive_out.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/player/render_thread.hpp"

namespace tarnvik::player::testing {

inline RenderLink make_output(std::size_t ring_samples = 1 << 16) {
    RenderLink out;
    out.ring = std::make_shared<SampleRing>(ring_samples);
    out.wake = std::make_shared<platform::Wake>();
    out.clock = std::make_shared<Clock>();
    out.clock->start = std::chrono::steady_clock::now();
    out.stats = std::make_shared<Stats>();
    return out;
}

// True once `condition` holds; false when it still does not after `limit`.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits for `count` events from a feeder's channel, and a little more to see
// that no more come; gives every event that came.
template <class Events>
auto receive_events(Events& events, std::size_t count) {
    std::vector<std::remove_cvref_t<decltype(*events.try_recv())>> got;
    if (count > 0) eventually([&] {
        while (auto e = events.try_recv()) got.push_back(*e);
        return got.size() >= count;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (auto e = events.try_recv()) got.push_back(*e);
    return got;
}

// A device that pulls `period` frames at real-time pace on a thread of its own.
class PacedStream final : public shared_out::Stream {
public:
    PacedStream(std::size_t period, double rate, shared_out::DeviceCallback callback) {
        thread_ = std::thread([this, period, rate, callback = std::move(callback)] {
            std::vector<float> buffer(2 * period);
            const auto every = std::chrono::duration<double>(static_cast<double>(period) / rate);
            auto next = std::chrono::steady_clock::now();
            while (!stop_) {
                callback(buffer, 2);
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(every);
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~PacedStream() override {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A device that opens and never pulls.
class StillStream final : public shared_out::Stream {};

// A system's mixer at 48 kHz whose device "paced" pulls `period` frames at a time.
inline Devices paced(std::size_t period) {
    return Devices{48000.0, shared_out::Opener([period](double rate, shared_out::DeviceCallback cb, shared_out::Failed) {
                       return std::expected<shared_out::Opened, std::string>(
                           shared_out::Opened{std::make_unique<PacedStream>(period, rate, std::move(cb)), "paced"});
                   })};
}

// A card for this program alone that plays 128-frame periods at real-time pace.
class PacedCard final : public tarnvik::exclusive::Stream {
public:
    tarnvik::exclusive::Io start(std::span<const std::byte>) override { return tarnvik::exclusive::Io::Ok; }
    tarnvik::exclusive::Io wait(int) override {
        next_ += std::chrono::microseconds(128 * 1000000 / 48000);
        std::this_thread::sleep_until(next_);
        return tarnvik::exclusive::Io::Ok;
    }
    tarnvik::exclusive::Io write(std::span<const std::byte>) override { return tarnvik::exclusive::Io::Ok; }

private:
    std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now();
};

}  // namespace tarnvik::player::testing
