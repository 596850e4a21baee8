#include "tarnvik/platform/midi_jack.hpp"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "tarnvik/base/spsc_ring.hpp"
#include "tarnvik/base/text.hpp"
#include "tarnvik/base/thread_entry.hpp"
#include "tarnvik/platform/wake.hpp"
#include "tarnvik_core/realtime.hpp"

namespace tarnvik::platform::midi {

namespace {

// Each message crosses a ring as a 4-byte length and its bytes.
using Length = std::uint32_t;
constexpr std::size_t RING_BYTES = 4 * SYSEX_LIMIT;


struct ClientCloser {
    void operator()(jack_client_t* client) const noexcept { jack_client_close(client); }
};
using Client = std::unique_ptr<jack_client_t, ClientCloser>;

// Closes a client of an open port. One whose server went away is left as it
// is: the library crashes deactivating or closing it once its server is gone
// (its shared memory is), so its little memory is given up instead.
void close_port_client(Client& client, bool server_gone) noexcept {
    if (!client) return;
    if (server_gone) {
        (void)client.release();
        return;
    }
    jack_deactivate(client.get());
    client.reset();
}

// The server takes a new connection into the graph its periods run at the
// start of a later period, later still on a busy machine: a message that
// crosses it before then reaches nobody (the first note of a file). Waits until
// `ours` is connected to the port named `peer`; a server that went away or
// stopped answering holds the start for 500 ms at most.
void wait_until_connected(jack_port_t* ours, const char* peer, const std::atomic<bool>& gone) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!gone.load() && jack_port_connected_to(ours, peer) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::expected<Client, std::string> open_client(std::string_view name) {
    silence_jack_library();
    jack_status_t status{};
    jack_client_t* client = jack_client_open(std::string(name).c_str(), JackNoStartServer, &status);
    if (client == nullptr) {
        if (status & JackServerFailed) return std::unexpected("no JACK server is running");
        return std::unexpected(fmt::format("the JACK server refused a client (status 0x{:x})", unsigned(status)));
    }
    return Client(client);
}

bool ours(std::string_view name) {
    for (std::string_view client : {INPUT_CLIENT, OUTPUT_CLIENT}) {
        if (!name.starts_with(client)) continue;
        const std::string_view rest = name.substr(client.size());
        // JACK names a second client of one name "name-01".
        if (rest.starts_with(":") || rest.starts_with("-")) return true;
    }
    return false;
}

// MIDI ports of other clients whose flags include `flags`, in the server's order.
std::vector<std::string> port_names(jack_client_t* client, unsigned long flags) {
    std::vector<std::string> out;
    const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (names == nullptr) return out;
    for (const char** n = names; *n != nullptr; ++n)
        if (!ours(*n)) out.emplace_back(*n);
    jack_free(names);
    return numbered(std::move(out));
}

class JackInput final : public Input {
public:
    JackInput(const std::string& name, OnMessage on_message)
        : name_(name), on_message_(std::move(on_message)), ring_(RING_BYTES), assembler_(name) {
        message_.reserve(SYSEX_LIMIT);
    }

    std::expected<void, std::string> start(Client client, const std::string& source) {
        client_ = std::move(client);
        port_ = jack_port_register(client_.get(), "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (port_ == nullptr) return std::unexpected("the JACK server refused a MIDI port");
        jack_set_process_callback(client_.get(), &JackInput::process, this);
        jack_on_shutdown(client_.get(), [](void* gone) { static_cast<std::atomic<bool>*>(gone)->store(true); }, &gone_);
        thread_ = std::thread([this] { run(); });
        if (jack_activate(client_.get()) != 0) return std::unexpected("the JACK client could not start");
        jack_port_t* peer = jack_port_by_name(client_.get(), source.c_str());
        if (peer == nullptr) return std::unexpected("invalid port");
        if (const int e = jack_connect(client_.get(), source.c_str(), jack_port_name(port_)); e != 0 && e != EEXIST)
            return std::unexpected("the JACK server refused the connection");
        wait_until_connected(port_, jack_port_name(peer), gone_);
        return {};
    }

    bool lost() const noexcept override { return gone_.load(); }

    ~JackInput() override {
        // After deactivation the process callback runs no more; what it queued is still delivered.
        close_port_client(client_, gone_.load());
        stop_.store(true, std::memory_order_release);
        wake_.signal();
        if (thread_.joinable()) thread_.join();
    }

private:
    static int process(jack_nframes_t frames, void* self) noexcept {
        tarnvik_core::realtime::mark_thread();
        auto& in = *static_cast<JackInput*>(self);
        void* buffer = jack_port_get_buffer(in.port_, frames);
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        bool any = false;
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0) continue;
            const Length length = static_cast<Length>(event.size);
            const auto* head = reinterpret_cast<const std::uint8_t*>(&length);
            if (in.ring_.write(std::span(head, sizeof length), std::span<const std::uint8_t>(event.buffer, event.size)))
                any = true;
            else
                in.lost_.fetch_add(1, std::memory_order_relaxed);
        }
        if (any) in.wake_.signal();
        return 0;
    }

    void run() noexcept {
        base::guarded("MIDI input", [&] {
            std::size_t lost_told = 0;
            for (;;) {
                const std::uint32_t seen = wake_.seen();
                const bool stopping = stop_.load(std::memory_order_acquire);
                while (ring_.size() >= sizeof(Length) && !stop_.load(std::memory_order_acquire)) {
                    Length length = 0;
                    ring_.read(std::span(reinterpret_cast<std::uint8_t*>(&length), sizeof length));
                    message_.resize(length);
                    ring_.read(std::span(message_));
                    assembler_.feed(message_, on_message_);
                }
                if (const std::size_t lost = lost_.load(std::memory_order_relaxed); lost != lost_told) {
                    lost_told = lost;
                    tarnvik_core::realtime::error_line(fmt::format(
                        "MIDI input '{}': {} messages lost, the reader fell behind", base::printable(name_), lost));
                }
                if (stopping) return;
                wake_.wait_for(seen, 200'000'000);
            }
        });
    }

    std::string name_;
    OnMessage on_message_;
    base::SpscRing<std::uint8_t> ring_;  // process callback ─► delivery thread
    Assembler assembler_;
    std::vector<std::uint8_t> message_;
    Wake wake_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> lost_{0};
    std::atomic<bool> gone_{false};  // the server went away; set by the library's thread
    Client client_;  // closed in the destructor's body, while `gone_` still lives
    jack_port_t* port_ = nullptr;
    std::thread thread_;
};

class JackOutput final : public Output {
public:
    JackOutput() : ring_(RING_BYTES) {}

    std::expected<void, std::string> start(Client client, const std::string& destination) {
        client_ = std::move(client);
        port_ = jack_port_register(client_.get(), "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (port_ == nullptr) return std::unexpected("the JACK server refused a MIDI port");
        jack_set_process_callback(client_.get(), &JackOutput::process, this);
        jack_on_shutdown(client_.get(), [](void* gone) { static_cast<std::atomic<bool>*>(gone)->store(true); }, &gone_);
        if (jack_activate(client_.get()) != 0) return std::unexpected("the JACK client could not start");
        jack_port_t* peer = jack_port_by_name(client_.get(), destination.c_str());
        if (peer == nullptr) return std::unexpected("invalid port");
        if (const int e = jack_connect(client_.get(), jack_port_name(port_), destination.c_str()); e != 0 && e != EEXIST)
            return std::unexpected("the JACK server refused the connection");
        wait_until_connected(port_, jack_port_name(peer), gone_);
        return {};
    }

    ~JackOutput() override {
        drain();
        close_port_client(client_, gone_.load());
    }

    bool send(std::span<const std::uint8_t> bytes) override {
        if (bytes.empty() || bytes.size() > SYSEX_LIMIT) return false;
        const Length length = static_cast<Length>(bytes.size());
        std::lock_guard lock(senders_);  // one writer at a time; the process callback never takes it
        return ring_.write(std::span(reinterpret_cast<const std::uint8_t*>(&length), sizeof length), bytes);
    }

private:
    // What was sent before the port closes (the all-off of a closing thru, say)
    // leaves before it does: the ring empties, then one more whole period goes
    // out. A server that stopped answering holds the close for 200 ms at most.
    void drain() const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        const auto waiting = [&] { return !gone_.load() && std::chrono::steady_clock::now() < until; };
        while (waiting() && ring_.space() < ring_.capacity()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The period that took the last message may still be running: two more begin after it.
        const std::uint64_t emptied = periods_.load(std::memory_order_acquire);
        while (waiting() && periods_.load(std::memory_order_acquire) < emptied + 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    static int process(jack_nframes_t frames, void* self) noexcept {
        tarnvik_core::realtime::mark_thread();
        auto& out = *static_cast<JackOutput*>(self);
        out.periods_.fetch_add(1, std::memory_order_release);
        void* buffer = jack_port_get_buffer(out.port_, frames);
        jack_midi_clear_buffer(buffer);
        for (;;) {
            if (out.pending_ == 0) {
                if (out.ring_.size() < sizeof(Length)) break;
                Length length = 0;
                out.ring_.read(std::span(reinterpret_cast<std::uint8_t*>(&length), sizeof length));
                out.pending_ = length;
            }
            jack_midi_data_t* room = jack_midi_event_reserve(buffer, 0, out.pending_);
            if (room != nullptr) {
                out.ring_.read(std::span(room, out.pending_));
                out.pending_ = 0;
                continue;
            }
            if (jack_midi_get_event_count(buffer) > 0) break;  // full: the rest goes next period
            // Larger than a whole period's buffer: it can never go, so it is skipped.
            std::uint8_t skip[256];
            while (out.pending_ > 0) {
                const std::size_t n = std::min<std::size_t>(out.pending_, sizeof skip);
                out.ring_.read(std::span(skip, n));
                out.pending_ -= static_cast<Length>(n);
            }
        }
        return 0;
    }

    base::SpscRing<std::uint8_t> ring_;  // senders ─► process callback
    std::mutex senders_;
    Length pending_ = 0;  // process callback only: the length read of a message still in the ring
    std::atomic<bool> gone_{false};  // the server went away; set by the library's thread
    std::atomic<std::uint64_t> periods_{0};  // periods begun; the process callback counts, the closer reads
    Client client_;
    jack_port_t* port_ = nullptr;
};

class JackBackend final : public Backend {
public:
    std::vector<std::string> inputs() override { return names(JackPortIsOutput); }
    std::vector<std::string> outputs() override { return names(JackPortIsInput); }

    std::expected<std::unique_ptr<Input>, std::string> open_input(const std::string& name,
                                                                  OnMessage on_message) override {
        auto client = open_client(INPUT_CLIENT);
        if (!client) return std::unexpected(client.error());
        auto input = std::make_unique<JackInput>(name, std::move(on_message));
        if (auto started = input->start(std::move(*client), name); !started) return std::unexpected(started.error());
        return input;
    }

    std::expected<std::unique_ptr<Output>, std::string> open_output(const std::string& name) override {
        auto client = open_client(OUTPUT_CLIENT);
        if (!client) return std::unexpected(client.error());
        auto output = std::make_unique<JackOutput>();
        if (auto started = output->start(std::move(*client), name); !started) return std::unexpected(started.error());
        return output;
    }

private:
    // Listing is asked for often (the window checks its devices every frame)
    // and a new client costs tens of milliseconds: one client, never
    // activated, is kept for it and made again after the server went away.
    std::vector<std::string> names(unsigned long flags) {
        std::lock_guard lock(mutex_);
        if (lister_ && lister_gone_->load()) lister_.reset();
        if (!lister_) {
            auto client = open_client(INPUT_CLIENT);
            if (!client) return {};
            lister_gone_ = std::make_shared<std::atomic<bool>>(false);
            // The flag outlives the client: the server may say so while it is being closed.
            jack_on_shutdown(client->get(), [](void* gone) { static_cast<std::atomic<bool>*>(gone)->store(true); },
                             lister_gone_.get());
            lister_ = std::move(*client);
        }
        return port_names(lister_.get(), flags);
    }

    std::mutex mutex_;
    std::shared_ptr<std::atomic<bool>> lister_gone_;
    Client lister_;  // closed before `lister_gone_` goes (declared after it)
};

}  // namespace

namespace {
void quiet(const char*) {}
}  // namespace

void silence_jack_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(quiet);
        jack_set_info_function(quiet);
    });
}

bool jack_server_runs() { return open_client(INPUT_CLIENT).has_value(); }

std::shared_ptr<Backend> make_jack_backend() { return std::make_shared<JackBackend>(); }

}  // namespace tarnvik::platform::midi
