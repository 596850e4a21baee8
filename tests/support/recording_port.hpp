#pragma once
// A MIDI output port that keeps what it is sent, for tests of everything that
// plays out of a port (the follower's sinks, thru, take replays).
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "tarnvik/midiout/port.hpp"

namespace tarnvik::testing {

struct PortLog {
    std::mutex lock;
    std::vector<std::vector<std::uint8_t>> messages;
    std::vector<std::vector<std::uint8_t>> all() {
        std::lock_guard guard(lock);
        return messages;
    }
};

class RecordingPort final : public midiout::Port {
public:
    explicit RecordingPort(std::shared_ptr<PortLog> log) : log_(std::move(log)) {}
    bool send_raw(std::span<const std::uint8_t> bytes) override {
        std::lock_guard guard(log_->lock);
        log_->messages.emplace_back(bytes.begin(), bytes.end());
        return true;
    }

private:
    std::shared_ptr<PortLog> log_;
};

}  // namespace tarnvik::testing
