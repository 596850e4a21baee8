/*
 * Lists and opens MIDI ports through sequencers made by the given factory. Each listing opens its
 * own client, drops the program's own clients and any port without the needed direction, and
 * numbers the names. Opening a port makes a fresh client, looks the name up again in a new
 * listing, subscribes, and hands the client to an input or output that then owns it. An input's
 * thread reads chunks into an Assembler until its destructor stops it.
 */
#include "tarnvik/platform/midi_alsa.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include "tarnvik/base/thread_entry.hpp"

namespace tarnvik::platform::midi {

namespace {

struct Listed {
    std::vector<std::string> names;
    std::vector<SeqPort> ports;
};

Listed listed(Sequencer& seq, bool sources) {
    Listed out;
    for (auto& p : seq.ports()) {
        // The program's own input and output clients are skipped, so its own ports never show up
        // as choices.
        if (p.client_name == INPUT_CLIENT || p.client_name == OUTPUT_CLIENT) continue;
        if (sources ? !p.readable : !p.writable) continue;
        out.names.push_back(p.client_name + ":" + p.port_name);
        out.ports.push_back(std::move(p));
    }
    // Names and ports are pushed together, so index i names port i; `find` relies on that pairing.
    out.names = numbered(std::move(out.names));
    return out;
}

std::optional<SeqPort> find(Sequencer& seq, bool sources, const std::string& name) {
    // The name is matched in a fresh listing from this client, so a port that is gone since an
    // earlier listing fails as "invalid port".
    Listed l = listed(seq, sources);
    for (std::size_t i = 0; i < l.names.size(); ++i)
        if (l.names[i] == name) return l.ports[i];
    return std::nullopt;
}

class SeqInput final : public Input {
public:
    SeqInput(std::unique_ptr<Sequencer> seq, const std::string& name, OnMessage on_message)
        : seq_(std::move(seq)), assembler_(name), on_message_(std::move(on_message)) {
        thread_ = std::thread([this] { run(); });
    }
    ~SeqInput() override {
        // `stop_` is set before the wake, so the reader, woken out of `read`, sees it and leaves
        // its loop; the join then waits for it.
        stop_.store(true, std::memory_order_release);
        seq_->wake();
        thread_.join();
    }

private:
    void run() noexcept {
        base::guarded("MIDI input", [&] {
            while (!stop_.load(std::memory_order_acquire)) {
                // The time-out only bounds how long a lost wake-up could delay closing.
                auto chunk = seq_->read(250);
                // `stop_` is checked again so that a chunk read while closing is not delivered.
                if (chunk && !stop_.load(std::memory_order_acquire)) assembler_.feed(*chunk, on_message_);
            }
        });
    }

    std::unique_ptr<Sequencer> seq_;
    Assembler assembler_;
    OnMessage on_message_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class SeqOutput final : public Output {
public:
    explicit SeqOutput(std::unique_ptr<Sequencer> seq) : seq_(std::move(seq)) {}
    bool send(std::span<const std::uint8_t> bytes) override {
        // The mutex serialises sends from several threads onto the one sequencer client.
        std::lock_guard lock(mutex_);
        return seq_->write(bytes);
    }

private:
    std::mutex mutex_;
    std::unique_ptr<Sequencer> seq_;
};

class SeqBackend final : public Backend {
public:
    explicit SeqBackend(OpenSequencer open) : open_(std::move(open)) {}

    std::vector<std::string> inputs() override { return names(INPUT_CLIENT, true); }
    std::vector<std::string> outputs() override { return names(OUTPUT_CLIENT, false); }

    std::expected<std::unique_ptr<Input>, std::string> open_input(const std::string& name,
                                                                  OnMessage on_message) override {
        auto seq = open_(INPUT_CLIENT);
        if (!seq) return std::unexpected(seq.error());
        auto port = find(**seq, true, name);
        if (!port) return std::unexpected("invalid port");
        if (auto done = (*seq)->listen_to(*port); !done) return std::unexpected(done.error());
        return std::make_unique<SeqInput>(std::move(*seq), name, std::move(on_message));
    }

    std::expected<std::unique_ptr<Output>, std::string> open_output(const std::string& name) override {
        auto seq = open_(OUTPUT_CLIENT);
        if (!seq) return std::unexpected(seq.error());
        auto port = find(**seq, false, name);
        if (!port) return std::unexpected("invalid port");
        if (auto done = (*seq)->send_to(*port); !done) return std::unexpected(done.error());
        return std::make_unique<SeqOutput>(std::move(*seq));
    }

private:
    std::vector<std::string> names(std::string_view client, bool sources) {
        auto seq = open_(client);
        if (!seq) return {};
        return listed(**seq, sources).names;
    }

    OpenSequencer open_;
};

}  // namespace

std::shared_ptr<Backend> make_sequencer_backend(OpenSequencer open) {
    return std::make_shared<SeqBackend>(std::move(open));
}

std::shared_ptr<Backend> make_alsa_backend() {
    // This is a probe open: its client is dropped at once, and a failure means there is no
    // backend.
    if (!open_alsa_sequencer(INPUT_CLIENT)) return nullptr;
    return make_sequencer_backend(open_alsa_sequencer);
}

}  // namespace tarnvik::platform::midi
