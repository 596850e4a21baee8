// The OSC road, three ways:
// - BM_DatagramToEvent: a note-on datagram on 127.0.0.1 to its event on the
//   player's channel, at 1,000 messages a second (goal: p99 ≤ 0.2 ms);
// - BM_DecodeAndMeaning: decoding one note-on datagram into a kept message list
//   and giving it its meaning (goal: ≤ 1 µs a message);
// - BM_RouterLateness: a routed message's send to the MIDI port against its due
//   time, 1,000 messages each due 5 ms after it was queued (goal: p99 ≤ 1 ms).
// Counters are microseconds. Not part of CI.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "tarnvik/osc/asks.hpp"
#include "tarnvik/osc/service.hpp"

namespace {

using namespace tarnvik;
using steady = std::chrono::steady_clock;

// Converts a steady-clock duration to fractional microseconds, the unit of every counter here.
double us(steady::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Sorts the samples in place and picks each percentile at index q*(n-1), truncated; with 5,000
// samples p99 is index 4949 (0.99*4999 = 4949.01). With no samples it sets no counters.
void report(benchmark::State& state, std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) return;
    const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
    state.counters["p50_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = samples.back();
}

void BM_DatagramToEvent(benchmark::State& state) {
    auto [events_tx, events] = player::channel<player::TimedEvent>();
    auto [cmds_tx, cmds] = player::channel<player::Cmd>();
    auto clock = std::make_shared<player::Clock>();
    // Listens on port 0 and later sends to the port the service reports, so the benchmark needs no
    // fixed port.
    auto service = osc::listen(0, osc::PlayerSide{events_tx, cmds_tx, clock, 0, std::make_shared<player::Stats>(),
                                                  std::make_shared<touch::TouchTable>()},
                               "Bellowyn", nullptr);
    if (!service) {
        state.SkipWithError(service.error().c_str());
        return;
    }
    auto sender = platform::udp::Socket::bind_loopback(0);
    const platform::udp::Address to{0x7F000001, (*service)->port};
    const std::vector<std::uint8_t> note = osc::encode("/tq/note_on", std::vector<osc::Arg>{60, 100});
    std::vector<double> latencies;
    // Pacing against an absolute schedule keeps the 1 ms period, about 1,000 messages a second,
    // from drifting by each iteration's own cost.
    steady::time_point next = steady::now();
    for (auto _ : state) {
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
        // The clock starts just before the send, so a latency covers the socket, the decoding and
        // the channel.
        const steady::time_point sent = steady::now();
        sender->send_to(note, to);
        // Spins on try_recv rather than sleeping, so the sleep's granularity does not enter the
        // latency.
        while (!events.try_recv()) {
        }
        latencies.push_back(us(steady::now() - sent));
    }
    report(state, latencies);
}
BENCHMARK(BM_DatagramToEvent)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_DecodeAndMeaning(benchmark::State& state) {
    const std::vector<std::uint8_t> note = osc::encode("/tq/note_on", std::vector<osc::Arg>{60, 100, 2});
    std::vector<osc::Message> messages;
    for (auto _ : state) {
        // Clearing first keeps front() this iteration's message, not one kept from earlier rounds.
        messages.clear();
        osc::element(note, false, 0, messages, 0);
        benchmark::DoNotOptimize(osc::ask(messages.front()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeAndMeaning)->Unit(benchmark::kNanosecond);

// Records the time of each note-on that reaches the port; the mutex lets the benchmark copy the
// times while sends may still arrive.
struct TimedPort final : midiout::Port {
    std::mutex mutex;
    std::vector<steady::time_point> at;
    bool send_raw(std::span<const std::uint8_t> bytes) override {
        // Skipping every other status keeps at in step with due, one entry per queued note-on.
        if (bytes[0] != 0x90) return true;  // the closing messages
        const std::lock_guard lock(mutex);
        at.push_back(steady::now());
        return true;
    }
};

void BM_RouterLateness(benchmark::State& state) {
    std::vector<double> lateness;
    for (auto _ : state) {
        auto ignored = std::make_shared<std::atomic<std::uint64_t>>(0);
        osc::LiveOut out(ignored);
        auto port = std::make_unique<TimedPort>();
        TimedPort* seen = port.get();
        out.route(std::move(port));
        std::vector<steady::time_point> due;
        steady::time_point next = steady::now();
        for (int i = 0; i < 1000; ++i) {
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
            // Each message is due 5 ms after it is queued, and lateness is measured against that
            // time.
            due.push_back(steady::now() + std::chrono::milliseconds(5));
            out.send(due.back(), {0x90, 60, 100});
        }
        // Waits well past the last message's due time so all of them are sent before the times are
        // read.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<steady::time_point> at;
        {
            const std::lock_guard lock(seen->mutex);
            at = seen->at;
        }
        // Pairs send times with due times in order; the min keeps the loop within both lists if
        // some sends are missing.
        for (std::size_t i = 0; i < std::min(at.size(), due.size()); ++i) lateness.push_back(us(at[i] - due[i]));
        // Detaches the port before out and the copy go out of scope at the end of the iteration.
        out.route(nullptr);
    }
    report(state, lateness);
}
BENCHMARK(BM_RouterLateness)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
