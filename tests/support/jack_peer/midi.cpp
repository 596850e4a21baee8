// The peer's MIDI mode: a client with a MIDI output port "out" and a MIDI
// input port "in". It reads commands on standard input, one a line:
//   send 90 3c 64    sends that message (hexadecimal bytes) in the next period
//   flood 90 3c 64   sends it 8 times every period until "calm"
//   calm
//   leave            takes the port "out" away; "return" brings it back
//   hold MS          holds the lock the process callback shares for MS
//                    milliseconds, as a reporter descheduled while holding it
//                    would: "holding" once it has it
//   quit
// and writes on standard output, one a line: "ready" once it runs, "sent FRAME
// USEC BYTES" for each message it sent and "got FRAME USEC BYTES" for each that
// reached "in" (FRAME the JACK frame time of its period, USEC the server's
// microsecond clock when the period ran, BYTES in hexadecimal), "xrun N USEC"
// for each period the server reported broken (N counts them; what crossed it
// may be lost), "done" after leave, return and hold.
//
// The two times differ on a busy machine: the dummy driver counts a period it
// ran late as one period, not as the time it lost, so its frames fall behind
// the wall clock. What is paced by the wall clock (a file sent to a port) is
// measured in USEC; what is paced by the server's periods, in FRAME.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Timed {
    std::uint64_t frame;
    std::uint64_t usec;
    Bytes bytes;
};

struct Peer {
    jack_client_t* client = nullptr;
    std::atomic<jack_port_t*> out{nullptr};
    jack_port_t* in = nullptr;
    // Shared with the process callback, which only tries the lock (a test peer
    // may send nothing in a period; it never waits in the callback).
    std::mutex mutex;
    std::deque<Bytes> to_send;
    Bytes flood;
    std::vector<Timed> sent;
    std::vector<Timed> got;
    // The callback's own: what reached "in" in periods whose lock it did not
    // get, kept for the next that does (an input buffer lasts one period).
    std::vector<Timed> arrived;
    std::atomic<unsigned> xruns{0};  // the server's notification thread counts, report() prints
    unsigned xruns_reported = 0;     // report()'s own
};

int process(jack_nframes_t frames, void* arg) {
    auto& peer = *static_cast<Peer*>(arg);
    std::unique_lock lock(peer.mutex, std::try_to_lock);
    jack_port_t* out = peer.out.load();
    void* out_buffer = out != nullptr ? jack_port_get_buffer(out, frames) : nullptr;
    if (out_buffer != nullptr) jack_midi_clear_buffer(out_buffer);
    const std::uint64_t start = jack_last_frame_time(peer.client);
    const std::uint64_t now = jack_get_time();
    void* in_buffer = jack_port_get_buffer(peer.in, frames);
    const jack_nframes_t count = jack_midi_get_event_count(in_buffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, in_buffer, i) != 0) continue;
        peer.arrived.push_back({start + event.time, now, Bytes(event.buffer, event.buffer + event.size)});
    }
    if (!lock.owns_lock()) return 0;
    peer.got.insert(peer.got.end(), peer.arrived.begin(), peer.arrived.end());
    peer.arrived.clear();
    if (out_buffer != nullptr) {
        auto write = [&](const Bytes& m) {
            if (jack_midi_event_write(out_buffer, 0, m.data(), m.size()) == 0) peer.sent.push_back({start, now, m});
        };
        while (!peer.to_send.empty()) {
            write(peer.to_send.front());
            peer.to_send.pop_front();
        }
        if (!peer.flood.empty())
            for (int i = 0; i < 8; ++i) write(peer.flood);
    }
    return 0;
}

Bytes parse_bytes(std::istringstream& words) {
    Bytes out;
    std::string word;
    while (words >> word) out.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    return out;
}

void print(const char* what, const Timed& t) {
    std::printf("%s %llu %llu", what, static_cast<unsigned long long>(t.frame), static_cast<unsigned long long>(t.usec));
    for (auto b : t.bytes) std::printf(" %02x", b);
    std::printf("\n");
}

// Prints what was sent and received since the last call.
void report(Peer& peer) {
    std::vector<Timed> sent, got;
    {
        std::lock_guard lock(peer.mutex);
        sent.swap(peer.sent);
        got.swap(peer.got);
        peer.got.reserve(1024);
        peer.sent.reserve(1024);
    }
    for (const auto& t : sent) print("sent", t);
    for (const auto& t : got) print("got", t);
    for (const unsigned xruns = peer.xruns.load(); peer.xruns_reported < xruns;)
        std::printf("xrun %u %llu\n", ++peer.xruns_reported, static_cast<unsigned long long>(jack_get_time()));
    std::fflush(stdout);
}

}  // namespace

int run_midi_peer(const char* client_name) {
    Peer peer;
    jack_status_t status{};
    peer.client = jack_client_open(client_name, JackOptions(JackNoStartServer | JackUseExactName), &status);
    if (peer.client == nullptr) {
        std::fprintf(stderr, "jack_peer: no JACK client (status 0x%x)\n", unsigned(status));
        return 1;
    }
    peer.out = jack_port_register(peer.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    peer.in = jack_port_register(peer.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    peer.sent.reserve(1024);
    peer.got.reserve(1024);
    peer.arrived.reserve(1024);
    jack_set_process_callback(peer.client, process, &peer);
    jack_set_xrun_callback(
        peer.client,
        [](void* arg) {
            ++static_cast<Peer*>(arg)->xruns;
            return 0;
        },
        &peer);
    if (peer.out.load() == nullptr || peer.in == nullptr || jack_activate(peer.client) != 0) {
        std::fprintf(stderr, "jack_peer: the ports could not be made\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::string pending;
    for (;;) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&in, 1, 5);
        report(peer);
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) break;  // the test is gone
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::istringstream words(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::string command;
            words >> command;
            if (command == "quit") {
                report(peer);
                jack_client_close(peer.client);
                return 0;
            }
            if (command == "send" || command == "flood") {
                Bytes bytes = parse_bytes(words);
                std::lock_guard lock(peer.mutex);
                if (command == "send")
                    peer.to_send.push_back(std::move(bytes));
                else
                    peer.flood = std::move(bytes);
            } else if (command == "calm") {
                std::lock_guard lock(peer.mutex);
                peer.flood.clear();
            } else if (command == "hold") {
                int ms = 0;
                words >> ms;
                {
                    std::lock_guard lock(peer.mutex);
                    std::printf("holding\n");
                    std::fflush(stdout);
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                }
                std::printf("done\n");
                std::fflush(stdout);
            } else if (command == "leave") {
                jack_port_t* out = peer.out.exchange(nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the callback let go of it
                if (out != nullptr) jack_port_unregister(peer.client, out);
                std::printf("done\n");
                std::fflush(stdout);
            } else if (command == "return") {
                if (peer.out.load() == nullptr)
                    peer.out = jack_port_register(peer.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
                std::printf("done\n");
                std::fflush(stdout);
            }
        }
    }
    jack_client_close(peer.client);
    return 0;
}
