// The audio peer: a JACK client with two input ports, "in_1" and "in_2", that
// records what arrives from the moment it is active, for at most SECONDS (it
// goes on counting the server's cycles after that). It ends on SIGTERM or
// SIGINT, or when the server goes away, and then writes OUT.wav (stereo,
// 32-bit float, the server's rate) and OUT.wav.txt:
//   first_frame F    the server's frame time of the first recorded frame
//   frames N         frames recorded
//   breaks B         cycles that did not begin where the one before ended
//                    (the server's own xruns, or cycles it ran without us)
//   break AT FRAME USEC  one line for each of them, and for each xrun the
//                    server reported (its time is known only to a few
//                    periods): AT the recorded frame where it fell, FRAME the
//                    server's frame time of the cycle after it (0 for a
//                    reported xrun), USEC the server's clock then
// "OUT.wav.ready" appears once the ports exist, for the test to wait on.
#include <jack/jack.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> ending{false};

// Where the server broke its cycles, noted by the process callback and the
// xrun callback into room reserved before activation.
struct Break {
    std::uint64_t at;     // recorded frames before it
    std::uint64_t frame;  // the cycle's frame time after it; 0 for an xrun the server reported
    std::uint64_t usec;
};
constexpr std::size_t MOST_BREAKS = 4096;

struct Recording {
    jack_client_t* client = nullptr;
    jack_port_t* ports[2] = {nullptr, nullptr};
    std::vector<float> samples;  // interleaved, sized once before activation
    std::atomic<std::size_t> frames{0};
    std::atomic<std::uint64_t> breaks{0};
    jack_nframes_t first_frame = 0;
    jack_nframes_t next_frame = 0;
    bool started = false;
    Break found[MOST_BREAKS];  // filled up to `noted`, by the two callbacks in turn
    std::atomic<std::size_t> noted{0};
    std::atomic_flag noting = ATOMIC_FLAG_INIT;  // only tried, never waited on
};

// Notes a break unless the room is full or the other callback is noting one
// (two xruns in one instant are one place in the recording).
void note_break(Recording& r, std::uint64_t frame) {
    if (r.noting.test_and_set(std::memory_order_acquire)) return;
    const std::size_t n = r.noted.load(std::memory_order_relaxed);
    if (n < MOST_BREAKS) {
        r.found[n] = {r.frames.load(std::memory_order_relaxed), frame, static_cast<std::uint64_t>(jack_get_time())};
        r.noted.store(n + 1, std::memory_order_release);
    }
    r.noting.clear(std::memory_order_release);
}

int process(jack_nframes_t nframes, void* data) {
    auto& r = *static_cast<Recording*>(data);
    const jack_nframes_t now = jack_last_frame_time(r.client);
    if (!r.started) {
        r.started = true;
        r.first_frame = now;
    } else if (now != r.next_frame) {
        r.breaks.fetch_add(1, std::memory_order_relaxed);
        note_break(r, now);
    }
    r.next_frame = now + nframes;
    const auto* left = static_cast<const float*>(jack_port_get_buffer(r.ports[0], nframes));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(r.ports[1], nframes));
    std::size_t at = r.frames.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < nframes && 2 * at + 1 < r.samples.size(); ++i, ++at) {
        r.samples[2 * at] = left[i];
        r.samples[2 * at + 1] = right[i];
    }
    r.frames.store(at, std::memory_order_release);
    return 0;
}

void server_gone(void*) { ending = true; }

int server_xrun(void* data) {
    note_break(*static_cast<Recording*>(data), 0);
    return 0;
}

}  // namespace

int audio_main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tarnvik_jack_peer audio CLIENT SECONDS OUT.wav\n");
        return 2;
    }
    const std::string out = argv[3];
    std::signal(SIGTERM, [](int) { ending = true; });
    std::signal(SIGINT, [](int) { ending = true; });

    jack_status_t status;
    Recording r;
    r.client = jack_client_open(argv[1], JackNoStartServer, &status);
    if (r.client == nullptr) {
        std::fprintf(stderr, "jack peer: no JACK server (status 0x%x)\n", static_cast<unsigned>(status));
        return 1;
    }
    const jack_nframes_t rate = jack_get_sample_rate(r.client);
    r.samples.assign(2 * static_cast<std::size_t>(std::atof(argv[2]) * rate), 0.0f);
    r.ports[0] = jack_port_register(r.client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    r.ports[1] = jack_port_register(r.client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(r.client, process, &r);
    jack_set_xrun_callback(r.client, server_xrun, &r);
    jack_on_shutdown(r.client, server_gone, nullptr);
    if (r.ports[0] == nullptr || r.ports[1] == nullptr || jack_activate(r.client) != 0) {
        std::fprintf(stderr, "jack peer: the ports could not be made\n");
        return 1;
    }
    if (std::FILE* ready = std::fopen((out + ".ready").c_str(), "w")) std::fclose(ready);
    while (!ending) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    jack_client_close(r.client);  // no process callback after this

    const std::size_t frames = r.frames.load(std::memory_order_acquire);
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(out.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return 1;
    sf_writef_float(file, r.samples.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
    if (std::FILE* text = std::fopen((out + ".txt").c_str(), "w")) {
        std::fprintf(text, "first_frame %u\nframes %zu\nbreaks %llu\n", r.first_frame, frames,
                     static_cast<unsigned long long>(r.breaks.load()));
        const std::size_t noted = r.noted.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < noted; ++i) {
            std::fprintf(text, "break %llu %llu %llu\n", static_cast<unsigned long long>(r.found[i].at),
                         static_cast<unsigned long long>(r.found[i].frame),
                         static_cast<unsigned long long>(r.found[i].usec));
        }
        std::fclose(text);
    }
    return 0;
}
