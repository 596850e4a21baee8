// Note-on to sound: a bench client on the JACK server (run under
// scripts/services) sends note-ons to the player's JACK MIDI input; the player
// renders with an engine that answers a note-on with a click at once, into a
// device that pulls 128 frames a period at 48 kHz at real-time pace. Latency
// is the time from the note-on leaving the bench client (its JACK period
// start, on the monotonic clock) to the first sample above -60 dBFS reaching
// the device (the pull's instant plus the sample's place in the pull), over
// 500 notes with --delay 0.015.
//
// Counters (milliseconds): mean, min, max, spread (max - min); lead_ms is the
// player's render-ahead lead. Not part of CI.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "tarnvik/player/midi_in.hpp"
#include "tarnvik/player/player.hpp"

namespace {

using namespace tarnvik::player;
namespace shared_out = tarnvik::shared_out;
using tarnvik_core::midi::EventKind;
constexpr double RATE = 48000.0;
constexpr std::size_t PERIOD = 128;

std::int64_t monotonic_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

// Silence, and a click at the frame of each note-on.
class ClickEngine final : public tarnvik_core::stream::Engine {
public:
    void event(std::size_t offset, EventKind kind) override {
        if (std::holds_alternative<EventKind::NoteOn>(kind.value())) click_at_ = offset;
    }
    void process(std::span<float> left, std::span<float> right) override { process_piece(left, right); }
    bool pieces() override { return true; }
    void process_piece(std::span<float> left, std::span<float> right) override {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        if (click_at_ < left.size()) left[click_at_] = right[click_at_] = 0.5f;
        click_at_ = SIZE_MAX;
    }
    bool idle() const override { return false; }

private:
    std::size_t click_at_ = SIZE_MAX;
};

// A device pulling PERIOD frames at real-time pace; notes the instant the
// first sample above -60 dBFS of each click reached it.
class ClickDevice final : public shared_out::Stream {
public:
    explicit ClickDevice(shared_out::DeviceCallback callback) {
        thread_ = std::thread([this, callback = std::move(callback)] {
            std::vector<float> buffer(2 * PERIOD);
            timespec next{};
            clock_gettime(CLOCK_MONOTONIC, &next);
            while (!stop_) {
                const std::int64_t pulled_us = monotonic_us();
                callback(buffer, 2);
                for (std::size_t i = 0; i < PERIOD; ++i)
                    if (std::fabs(buffer[2 * i]) > 0.001f) {
                        heard_us.store(pulled_us + static_cast<std::int64_t>(1e6 * static_cast<double>(i) / RATE));
                        break;
                    }
                next.tv_nsec += static_cast<long>(1e9 * PERIOD / RATE);
                if (next.tv_nsec >= 1'000'000'000) {
                    next.tv_nsec -= 1'000'000'000;
                    ++next.tv_sec;
                }
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            }
        });
    }
    ~ClickDevice() override {
        stop_ = true;
        thread_.join();
    }
    static inline std::atomic<std::int64_t> heard_us{0};

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The bench client: sends a note-on (then its note-off) when asked, noting when.
struct BenchClient {
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    std::atomic<int> ask{0};  // 1: note-on, 2: note-off
    std::atomic<std::int64_t> sent_us{0};

    static int process(jack_nframes_t frames, void* self) {
        auto& b = *static_cast<BenchClient*>(self);
        void* buffer = jack_port_get_buffer(b.out, frames);
        jack_midi_clear_buffer(buffer);
        const int what = b.ask.exchange(0);
        if (what == 0) return 0;
        const std::uint8_t on[3]{0x90, 60, 100}, off[3]{0x80, 60, 0};
        jack_midi_event_write(buffer, 0, what == 1 ? on : off, 3);
        // Frame 0 of this period leaves at the period's start.
        // JACK's microseconds count from another origin than the monotonic clock: moved over by their difference now.
        if (what == 1) {
            const auto jack_now = static_cast<std::int64_t>(jack_get_time());
            const auto start = static_cast<std::int64_t>(jack_frames_to_time(b.client, jack_last_frame_time(b.client)));
            b.sent_us = start + (monotonic_us() - jack_now);
        }
        return 0;
    }
};

void BM_NoteOnToSound(benchmark::State& state) {
    BenchClient bench;
    bench.client = jack_client_open("tarnvik_bench", JackNoStartServer, nullptr);
    if (bench.client == nullptr) {
        state.SkipWithError("no JACK server (run under scripts/services)");
        return;
    }
    bench.out = jack_port_register(bench.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(bench.client, &BenchClient::process, &bench);
    jack_activate(bench.client);

    Devices devices{RATE, shared_out::Opener([](double, shared_out::DeviceCallback cb, shared_out::Failed) {
                        return std::expected<shared_out::Opened, std::string>(
                            shared_out::Opened{std::make_unique<ClickDevice>(std::move(cb)), "bench device"});
                    })};
    auto player = Player::start(std::make_unique<ClickEngine>(), 0.015, OutputMode::Shared, 0, std::move(devices));
    if (!player) {
        state.SkipWithError(player.error().c_str());
        return;
    }
    auto input = connect_midi(**player, "tarnvik_bench:out");
    if (!input) {
        state.SkipWithError(input.error().c_str());
        return;
    }
    const int notes = static_cast<int>(state.range(0));
    std::vector<double> latencies_ms;
    for (auto _ : state) {
        for (int n = 0; n < notes; ++n) {
            ClickDevice::heard_us = 0;
            bench.ask = 1;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            while (ClickDevice::heard_us == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (ClickDevice::heard_us != 0)
                latencies_ms.push_back(static_cast<double>(ClickDevice::heard_us - bench.sent_us) / 1000.0);
            bench.ask = 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    input->first.reset();
    jack_client_close(bench.client);
    if (latencies_ms.empty()) {
        state.SkipWithError("no click was heard");
        return;
    }
    double sum = 0, lo = latencies_ms[0], hi = latencies_ms[0];
    for (double l : latencies_ms) {
        sum += l;
        lo = std::min(lo, l);
        hi = std::max(hi, l);
    }
    state.counters["heard"] = static_cast<double>(latencies_ms.size());
    state.counters["mean_ms"] = sum / static_cast<double>(latencies_ms.size());
    state.counters["min_ms"] = lo;
    state.counters["max_ms"] = hi;
    state.counters["spread_ms"] = hi - lo;
    state.counters["lead_ms"] = 1000.0 * static_cast<double>((*player)->lead) / RATE;
    state.counters["late"] = static_cast<double>((*player)->stats->late_notes.load());
}
BENCHMARK(BM_NoteOnToSound)->Arg(500)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
