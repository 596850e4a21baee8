// Timing of MIDI files played in real time, over a 3-minute song (shorter with
// TARNVIK_BENCH_SONG_S=seconds):
//   BM_SendToJack: the send command's road (the follower on its thread, stepped
//     by the start instant's clock, into a JACK MIDI port) to a JACK client of
//     this program that notes the frame at which each message arrives; each
//     message's lateness against its due time, in ms (p50, p99, max, min).
//   BM_TransportIntoPlayer: the file transport into a silent player at a 20 ms
//     delay; `late_notes` counts events that reached the render thread after
//     their frame had been rendered.
// Needs a JACK server (run it inside scripts/services).
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/null_engine.hpp"

#include "tarnvik/midiout/port.hpp"
#include "tarnvik/midiout/sender.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/player/transport.hpp"

namespace {

using namespace std::chrono_literals;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;

double song_seconds() {
    const char* text = std::getenv("TARNVIK_BENCH_SONG_S");
    return text != nullptr ? std::max(std::atof(text), 5.0) : 180.0;
}

// A busy song: a note every 0.25 s held 0.2 s, a three-note chord every 2 s,
// the sustain pedal every 4 s, expression every second, a bend every half second.
std::vector<Event> song(double seconds) {
    std::vector<Event> events;
    for (int i = 0; i * 0.25 < seconds; ++i) {
        const double t = i * 0.25;
        const auto key = static_cast<std::uint8_t>(48 + (i * 7) % 36);
        events.push_back({EventKind::NoteOn{key, 90}, t, 0});
        events.push_back({EventKind::NoteOff{key}, t + 0.2, 0});
        if (i % 8 == 0) {
            for (std::uint8_t k : {60, 64, 67}) events.push_back({EventKind::NoteOn{k, 70}, t, 1});
            for (std::uint8_t k : {60, 64, 67}) events.push_back({EventKind::NoteOff{k}, t + 1.9, 1});
        }
        if (i % 16 == 0) events.push_back({EventKind::Sustain{127}, t + 0.05, 0});
        if (i % 16 == 12) events.push_back({EventKind::Sustain{0}, t, 0});
        if (i % 4 == 0) events.push_back({EventKind::Control{11, static_cast<std::uint8_t>(80 + i % 40)}, t, 0});
        if (i % 2 == 0) events.push_back({EventKind::Bend{static_cast<std::int16_t>((i % 5) * 500)}, t + 0.1, 0});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    return events;
}

// A JACK client with one MIDI input that notes when each message arrives: the
// monotonic time (JACK's microsecond clock) at which its process callback
// finds it. The dummy driver's frames drift from real time over minutes, and
// its filtered cycle times wander by milliseconds on a loaded machine.
struct Listener {
    struct Got {
        jack_time_t us;
        std::uint8_t status;
    };
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::vector<Got> got = std::vector<Got>(1 << 20);
    std::atomic<std::size_t> count{0};

    static int process(jack_nframes_t frames, void* self) {
        auto* l = static_cast<Listener*>(self);
        void* buffer = jack_port_get_buffer(l->port, frames);
        const jack_time_t now_us = jack_get_time();
        const std::uint32_t n = jack_midi_get_event_count(buffer);
        for (std::uint32_t i = 0; i < n; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0) continue;
            const std::size_t at = l->count.load(std::memory_order_relaxed);
            if (at >= l->got.size()) break;
            l->got[at] = {now_us, event.size > 0 ? event.buffer[0] : std::uint8_t{0}};
            l->count.store(at + 1, std::memory_order_release);
        }
        return 0;
    }
    bool open() {
        client = jack_client_open("bench_listener", JackNoStartServer, nullptr);
        if (client == nullptr) return false;
        port = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, process, this);
        return port != nullptr && jack_activate(client) == 0;
    }
    ~Listener() {
        if (client != nullptr) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}

void BM_SendToJack(benchmark::State& state) {
    const auto events = song(song_seconds());
    const auto messages = tarnvik::midiout::Song::from_events(events);
    Listener listener;
    if (!listener.open()) {
        state.SkipWithError("no JACK server (run inside scripts/services)");
        return;
    }
    for (auto _ : state) {
        auto port = tarnvik::midiout::connect("bench_listener:in");
        if (!port) {
            state.SkipWithError(port.error().c_str());
            return;
        }
        listener.count.store(0);
        const double from = 0.0;
        const auto began = std::chrono::steady_clock::now();
        const jack_time_t began_us = jack_get_time();
        {
            auto sender = tarnvik::midiout::Sender::start(
                std::make_unique<tarnvik::midiout::PortSink>(std::move(port->first)), messages, [began, from] {
                    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - began;
                    return tarnvik::midiout::SongAt{true, std::max(since.count(), 0.0) + from - 0.2};
                });
            std::this_thread::sleep_for(std::chrono::duration<double>(messages.last_time() - from + 0.7));
        }
        std::this_thread::sleep_for(50ms);
        // The song's messages are the first ones heard, in order; the silence follows.
        const std::size_t heard = std::min(listener.count.load(), messages.messages.size());
        std::vector<double> late_ms;
        for (std::size_t i = 0; i < heard; ++i) {
            const double due_s = messages.messages[i].time - from + 0.2;
            const double due_us = static_cast<double>(began_us) + due_s * 1e6;
            late_ms.push_back((static_cast<double>(listener.got[i].us) - due_us) / 1000.0);
        }
        if (late_ms.empty()) {
            state.SkipWithError("nothing arrived");
            return;
        }
        state.counters["messages"] = static_cast<double>(messages.messages.size());
        state.counters["heard"] = static_cast<double>(heard);
        state.counters["p50_ms"] = percentile(late_ms, 0.5);
        state.counters["p99_ms"] = percentile(late_ms, 0.99);
        state.counters["max_ms"] = percentile(late_ms, 1.0);
        state.counters["min_ms"] = percentile(late_ms, 0.0);
    }
}
BENCHMARK(BM_SendToJack)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_TransportIntoPlayer(benchmark::State& state) {
    const auto events = song(song_seconds());
    for (auto _ : state) {
        auto player = tarnvik::player::Player::start(std::make_unique<NullEngine>(), 0.02,
                                                     tarnvik::player::OutputMode::Silent, 0);
        if (!player) {
            state.SkipWithError(player.error().c_str());
            return;
        }
        auto& p = **player;
        {
            auto transport = tarnvik::player::Transport::start(
                {p.cmd, p.events, events, p.clock->rate, p.clock, p.touch, p.lead});
            while (!transport.ended()) std::this_thread::sleep_for(20ms);
            transport.stop();
        }
        state.counters["events"] = static_cast<double>(events.size());
        state.counters["lead_frames"] = static_cast<double>(p.lead);
        state.counters["late_notes"] = static_cast<double>(p.stats->late_notes.load());
    }
}
BENCHMARK(BM_TransportIntoPlayer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
