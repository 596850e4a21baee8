#pragma once
// A sequencer in memory for the ALSA backend: its ports are a list the test
// writes, what a source "sends" is queued by the test, and what our clients
// write is kept per destination.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "tarnvik/platform/midi_alsa.hpp"

namespace tarnvik::platform::midi::testing {

class FakeSequencerWorld : public std::enable_shared_from_this<FakeSequencerWorld> {
public:
    // Adds a port of another client.
    void add(int client, int port, std::string client_name, std::string port_name, bool source, bool destination) {
        std::lock_guard lock(mutex_);
        ports_.push_back(SeqPort{client, port, std::move(client_name), std::move(port_name), source, destination});
    }
    void remove(int client, int port) {
        std::lock_guard lock(mutex_);
        std::erase_if(ports_, [&](const SeqPort& p) { return p.client == client && p.port == port; });
    }
    // Queues a chunk as sent by the source (client, port) to whoever listens.
    void send_from(int client, int port, std::vector<std::uint8_t> chunk) {
        std::lock_guard lock(mutex_);
        queues_[{client, port}].push_back(std::move(chunk));
        changed_.notify_all();
    }
    // Makes a source send `chunk` again whenever it is read (a flooding device).
    void flood_from(int client, int port, std::vector<std::uint8_t> chunk) {
        std::lock_guard lock(mutex_);
        floods_[{client, port}] = std::move(chunk);
        changed_.notify_all();
    }
    std::vector<std::vector<std::uint8_t>> written_to(int client, int port) {
        std::lock_guard lock(mutex_);
        return written_[{client, port}];
    }
    // Clients opened so far, by name, and how many are open now.
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    int open_now() {
        std::lock_guard lock(mutex_);
        return open_now_;
    }
    // Runs before each new client is made (a port vanishing between listing and opening).
    std::function<void()> on_open;
    // When set, opening a client fails with this reason.
    std::optional<std::string> refuse;

    OpenSequencer opener();

private:
    friend class FakeSequencer;
    using Address = std::pair<int, int>;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SeqPort> ports_;
    std::map<Address, std::deque<std::vector<std::uint8_t>>> queues_;
    std::map<Address, std::vector<std::uint8_t>> floods_;
    std::map<Address, std::vector<std::vector<std::uint8_t>>> written_;
    std::vector<std::string> opened_;
    int open_now_ = 0;
};

class FakeSequencer final : public Sequencer {
public:
    FakeSequencer(std::shared_ptr<FakeSequencerWorld> world) : world_(std::move(world)) {}
    ~FakeSequencer() override {
        std::lock_guard lock(world_->mutex_);
        --world_->open_now_;
    }

    std::vector<SeqPort> ports() override {
        std::lock_guard lock(world_->mutex_);
        auto ports = world_->ports_;
        std::ranges::sort(ports, {}, [](const SeqPort& p) { return std::pair(p.client, p.port); });
        return ports;
    }
    std::expected<void, std::string> listen_to(const SeqPort& from) override {
        from_ = {from.client, from.port};
        return {};
    }
    std::expected<void, std::string> send_to(const SeqPort& to) override {
        to_ = {to.client, to.port};
        return {};
    }
    std::optional<std::vector<std::uint8_t>> read(int timeout_ms) override {
        std::unique_lock lock(world_->mutex_);
        auto& queue = world_->queues_[from_];
        world_->changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            return woken_ || !queue.empty() || world_->floods_.contains(from_);
        });
        woken_ = false;
        const auto flood = world_->floods_.find(from_);
        if (flood != world_->floods_.end()) return flood->second;
        if (queue.empty()) return std::nullopt;
        auto chunk = std::move(queue.front());
        queue.pop_front();
        return chunk;
    }
    void wake() override {
        std::lock_guard lock(world_->mutex_);
        woken_ = true;
        world_->changed_.notify_all();
    }
    bool write(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(world_->mutex_);
        world_->written_[to_].emplace_back(bytes.begin(), bytes.end());
        return true;
    }

private:
    std::shared_ptr<FakeSequencerWorld> world_;
    FakeSequencerWorld::Address from_{-1, -1};
    FakeSequencerWorld::Address to_{-1, -1};
    bool woken_ = false;  // under the world's mutex
};

inline OpenSequencer FakeSequencerWorld::opener() {
    return [world = shared_from_this()](
               std::string_view client_name) -> std::expected<std::unique_ptr<Sequencer>, std::string> {
        if (world->on_open) world->on_open();
        if (world->refuse) return std::unexpected(*world->refuse);
        std::lock_guard lock(world->mutex_);
        world->opened_.emplace_back(client_name);
        ++world->open_now_;
        return std::make_unique<FakeSequencer>(world);
    };
}

// Makes the fake the backend of this process while it lives.
class UseFakeSequencer {
public:
    UseFakeSequencer()
        : world(std::make_shared<FakeSequencerWorld>()),
          previous_(replace_backend(make_sequencer_backend(world->opener()))) {}
    ~UseFakeSequencer() { replace_backend(previous_); }
    std::shared_ptr<FakeSequencerWorld> world;

private:
    std::shared_ptr<Backend> previous_;
};

}  // namespace tarnvik::platform::midi::testing
