// Note-on to sound: a bench client on the JACK server (run under
// scripts/services) sends note-ons to the player's JACK MIDI input; the player
// renders with an engine that answers a note-on with a click at once, into a
// device that pulls 128 frames a period at 48 kHz at real-time pace. Latency
// is the time from the note-on leaving the bench client (its JACK period
// start, on the monotonic clock) to the first sample above -60 dBFS reaching
// the device (the pull's instant plus the sample's place in the pull), over
// 500 notes with --delay 0.015 (argument 0); beside it the starting preset
// (the tonewheel organ) over 100 notes, each after its sound died away (argument 1).
//
// BM_NoteOnToSoundExclusive is the same road in one JACK graph: the player
// plays exclusively on a PCM that is `plug:` over a `type jack` PCM whose
// ports are the bench client's audio inputs, so latency is counted in frames
// from the note-on's frame to the first recorded sample above -60 dBFS.
// BM_NoteOnToSound plays into a paced device in shared mode instead, timed
// against the monotonic clock.
//
// BM_NoteOnToSoundShared plays through the system's mixer (the null sink of
// scripts/services) and listens to the sink's monitor in 64-frame reads: a
// loud sample is heard at the instant its read returned, less the frames
// after it in that read. The monitor gets a quantum when the sink plays it,
// so the figure is within one server quantum of the sound leaving the mixer.
//
// Counters (milliseconds): mean, min, p50, p99, max, spread (max - min);
// lead_ms is the player's render-ahead lead, period_ms the device's period,
// unheard_ms the most the device had yet to play at a pull (its queue and the
// period taken; 0 when it cannot tell); late and dropouts are the player's
// counts. The floor the player's own rules set: the delay, the limiter's
// look-ahead and one period (the device plays a period it was handed while
// the clock already counts it). bench/midi_latency.sh runs this at JACK
// periods 64, 128 and 256. Not part of CI.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <pulse/simple.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "tarnvik/platform/alsa_exclusive.hpp"
#include "tarnvik/player/midi_in.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/sound_options.hpp"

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
                    if (std::fabs(buffer[2 * i]) > 0.001f || std::fabs(buffer[2 * i + 1]) > 0.001f) {
                        const auto at = pulled_us + static_cast<std::int64_t>(1e6 * static_cast<double>(i) / RATE);
                        if (heard_us.load() == 0) heard_us.store(at);
                        loud_us.store(at);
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
    static inline std::atomic<std::int64_t> heard_us{0};  // the first loud sample since it was set to 0
    static inline std::atomic<std::int64_t> loud_us{0};   // the latest loud sample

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

// The click engine, or the starting preset (the tonewheel organ).
std::expected<std::unique_ptr<tarnvik_core::stream::Engine>, std::string> bench_engine(bool organ) {
    if (!organ) return std::make_unique<ClickEngine>();
    const tarnvik::SoundArgs sound;
    auto params = sound.params();
    if (!params) return std::unexpected(params.error());
    return sound.engine(*params, RATE);
}

void report(benchmark::State& state, std::vector<double> latencies_ms) {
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
    std::sort(latencies_ms.begin(), latencies_ms.end());
    const auto at = [&](double q) { return latencies_ms[static_cast<std::size_t>(q * static_cast<double>(latencies_ms.size() - 1))]; };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
}

// The bench client of the exclusive run: sends note-ons and note-offs when
// asked and records its two audio inputs' loudness, all in JACK frames.
struct GraphClient {
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in[2] = {nullptr, nullptr};
    std::atomic<int> ask{0};                  // 1: note-on, 2: note-off
    std::atomic<std::int64_t> sent_frame{-1};  // the frame of the latest note-on
    std::atomic<std::int64_t> heard_frame{-1};  // the first loud frame since it was set to -1
    std::atomic<std::int64_t> loud_frame{0};   // the latest loud frame

    static int process(jack_nframes_t frames, void* self) {
        auto& g = *static_cast<GraphClient*>(self);
        const auto start = static_cast<std::int64_t>(jack_last_frame_time(g.client));
        void* buffer = jack_port_get_buffer(g.out, frames);
        jack_midi_clear_buffer(buffer);
        if (const int what = g.ask.exchange(0); what != 0) {
            const std::uint8_t on[3]{0x90, 60, 100}, off[3]{0x80, 60, 0};
            jack_midi_event_write(buffer, 0, what == 1 ? on : off, 3);
            if (what == 1) g.sent_frame = start;
        }
        const auto* left = static_cast<const float*>(jack_port_get_buffer(g.in[0], frames));
        const auto* right = static_cast<const float*>(jack_port_get_buffer(g.in[1], frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
            if (std::fabs(left[i]) > 0.001f || std::fabs(right[i]) > 0.001f) {
                if (g.heard_frame.load() < 0) g.heard_frame = start + i;
                g.loud_frame = start + i;
            }
        return 0;
    }
};

void BM_NoteOnToSoundExclusive(benchmark::State& state) {
    GraphClient graph;
    const std::string name = "tarnvik_bench_" + std::to_string(::getpid());
    graph.client = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    if (graph.client == nullptr) {
        state.SkipWithError("no JACK server (run under scripts/services)");
        return;
    }
    graph.out = jack_port_register(graph.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    graph.in[0] = jack_port_register(graph.client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    graph.in[1] = jack_port_register(graph.client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(graph.client, &GraphClient::process, &graph);
    jack_activate(graph.client);

    // The library reads its PCM definitions from HOME's .asoundrc at its first use.
    const auto home = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(home);
    std::ofstream(home / ".asoundrc") << "pcm.bench_jack { type jack playback_ports { 0 " << name << ":in_1 1 " << name
                                      << ":in_2 } }\npcm.bench_excl { type plug slave.pcm \"bench_jack\" }\n";
    setenv("HOME", home.c_str(), 1);
    tarnvik::exclusive::set_target_for_tests(tarnvik::exclusive::Target{"bench_excl", -1});

    auto engine = bench_engine(state.range(1) == 1);
    if (!engine) {
        state.SkipWithError(engine.error().c_str());
        return;
    }
    auto player = Player::start(std::move(*engine), 0.015, OutputMode::Exclusive, 0);
    if (!player) {
        state.SkipWithError(player.error().c_str());
        return;
    }
    auto input = connect_midi(**player, name + ":out");
    if (!input) {
        state.SkipWithError(input.error().c_str());
        return;
    }
    const int notes = static_cast<int>(state.range(0));
    std::vector<double> latencies_ms;
    for (auto _ : state) {
        for (int n = 0; n < notes; ++n) {
            // The previous note's sound has died away (-60 dBFS) for 100 ms, or 5 s passed.
            const auto quiet_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (static_cast<std::int64_t>(jack_frame_time(graph.client)) - graph.loud_frame < 4800 &&
                   std::chrono::steady_clock::now() < quiet_until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            graph.heard_frame = -1;
            graph.sent_frame = -1;
            graph.ask = 1;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            while ((graph.heard_frame < 0 || graph.sent_frame < 0) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (graph.heard_frame >= 0 && graph.sent_frame >= 0)
                latencies_ms.push_back(1000.0 * static_cast<double>(graph.heard_frame - graph.sent_frame) / RATE);
            graph.ask = 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    input->first.reset();
    const auto lead_ms = 1000.0 * static_cast<double>((*player)->lead) / RATE;
    const auto period_ms = 1000.0 * static_cast<double>((*player)->period) / RATE;
    const auto unheard_ms = 1000.0 * static_cast<double>((*player)->unheard) / RATE;
    const auto late = static_cast<double>((*player)->stats->late_notes.load());
    const auto dropouts = static_cast<double>((*player)->stats->dropouts.load());
    const std::string device = (*player)->device;
    player->reset();
    jack_client_close(graph.client);
    std::filesystem::remove_all(home);
    if (latencies_ms.empty()) {
        state.SkipWithError("no note was heard");
        return;
    }
    report(state, latencies_ms);
    state.counters["lead_ms"] = lead_ms;
    state.counters["period_ms"] = period_ms;
    state.counters["unheard_ms"] = unheard_ms;
    state.counters["late"] = late;
    state.counters["dropouts"] = dropouts;
    state.SetLabel(device);
}
BENCHMARK(BM_NoteOnToSoundExclusive)->Args({500, 0})->Args({100, 1})->Iterations(1)->Unit(benchmark::kSecond);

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
    auto engine = bench_engine(state.range(1) == 1);
    if (!engine) {
        state.SkipWithError(engine.error().c_str());
        return;
    }
    auto player = Player::start(std::move(*engine), 0.015, OutputMode::Shared, 0, std::move(devices));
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
            // The previous note's sound has died away (-60 dBFS) for 100 ms, or 5 s passed.
            const auto quiet_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (monotonic_us() - ClickDevice::loud_us < 100'000 && std::chrono::steady_clock::now() < quiet_until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
    report(state, latencies_ms);
    state.counters["lead_ms"] = 1000.0 * static_cast<double>((*player)->lead) / RATE;
    state.counters["late"] = static_cast<double>((*player)->stats->late_notes.load());
}
BENCHMARK(BM_NoteOnToSound)->Args({500, 0})->Args({100, 1})->Iterations(1)->Unit(benchmark::kSecond);

// Listens to the default sink's monitor; notes when loud samples are heard.
class MonitorEar {
public:
    MonitorEar() {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(RATE), 2};
        const auto piece = static_cast<std::uint32_t>(READ_FRAMES * 2 * sizeof(float));
        const pa_buffer_attr attr{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                  static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1), piece};
        int error = 0;
        simple_ = pa_simple_new(nullptr, "tarnvik_bench", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "ear", &spec, nullptr,
                                &attr, &error);
        if (simple_ == nullptr) return;
        thread_ = std::thread([this] {
            std::vector<float> buffer(2 * READ_FRAMES);
            while (!stop_) {
                int error = 0;
                if (pa_simple_read(simple_, buffer.data(), buffer.size() * sizeof(float), &error) < 0) return;
                const std::int64_t now = monotonic_us();
                for (std::size_t i = 0; i < READ_FRAMES; ++i)
                    if (std::fabs(buffer[2 * i]) > 0.001f || std::fabs(buffer[2 * i + 1]) > 0.001f) {
                        const auto at = now - static_cast<std::int64_t>(1e6 * static_cast<double>(READ_FRAMES - i) / RATE);
                        if (heard_us.load() == 0) heard_us.store(at);
                        loud_us.store(at);
                        break;
                    }
            }
        });
    }
    ~MonitorEar() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (simple_ != nullptr) pa_simple_free(simple_);
    }
    bool listening() const { return simple_ != nullptr; }
    std::atomic<std::int64_t> heard_us{0};  // the first loud sample since it was set to 0
    std::atomic<std::int64_t> loud_us{0};   // the latest loud sample

private:
    static constexpr std::size_t READ_FRAMES = 64;
    pa_simple* simple_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_NoteOnToSoundShared(benchmark::State& state) {
    BenchClient bench;
    bench.client = jack_client_open("tarnvik_bench_shared", JackNoStartServer, nullptr);
    if (bench.client == nullptr) {
        state.SkipWithError("no JACK server (run under scripts/services)");
        return;
    }
    bench.out = jack_port_register(bench.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(bench.client, &BenchClient::process, &bench);
    jack_activate(bench.client);
    MonitorEar ear;
    if (!ear.listening()) {
        state.SkipWithError("no sound server (run under scripts/services)");
        return;
    }
    auto engine = bench_engine(state.range(1) == 1);
    if (!engine) {
        state.SkipWithError(engine.error().c_str());
        return;
    }
    auto player = Player::start(std::move(*engine), 0.02, OutputMode::Shared, 0);
    if (!player) {
        state.SkipWithError(player.error().c_str());
        return;
    }
    auto input = connect_midi(**player, "tarnvik_bench_shared:out");
    if (!input) {
        state.SkipWithError(input.error().c_str());
        return;
    }
    const int notes = static_cast<int>(state.range(0));
    std::vector<double> latencies_ms;
    for (auto _ : state) {
        for (int n = 0; n < notes; ++n) {
            const auto quiet_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (monotonic_us() - ear.loud_us < 100'000 && std::chrono::steady_clock::now() < quiet_until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ear.heard_us = 0;
            bench.ask = 1;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (ear.heard_us == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (ear.heard_us != 0) latencies_ms.push_back(static_cast<double>(ear.heard_us - bench.sent_us) / 1000.0);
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
    report(state, latencies_ms);
    state.counters["lead_ms"] = 1000.0 * static_cast<double>((*player)->lead) / RATE;
    state.counters["period_ms"] = 1000.0 * static_cast<double>((*player)->period) / RATE;
    state.counters["late"] = static_cast<double>((*player)->stats->late_notes.load());
    state.counters["dropouts"] = static_cast<double>((*player)->stats->dropouts.load());
}
BENCHMARK(BM_NoteOnToSoundShared)->Args({300, 0})->Args({60, 1})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
