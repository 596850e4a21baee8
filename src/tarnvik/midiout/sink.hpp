#pragma once
// Where the follower's three-byte messages go: an open port as it is, or an
// open port behind the player's touch curve (so that "All notes" shapes what
// an outside instrument plays too).
#include <memory>

#include "tarnvik/midiout/port.hpp"
#include "tarnvik/midiout/song.hpp"
#include "tarnvik/player/touch.hpp"

namespace tarnvik::midiout {

class Sink {
public:
    virtual ~Sink() = default;
    // True when the message was taken.
    virtual bool send(const Bytes& message) = 0;
};

// An owned port: the bytes go out unchanged.
class PortSink final : public Sink {
public:
    explicit PortSink(std::unique_ptr<Port> port) : port_(std::move(port)) {}
    bool send(const Bytes& message) override { return port_->send_raw(message); }

private:
    std::unique_ptr<Port> port_;
};

// An owned port behind the touch table: a note-on with a velocity is shaped
// (and noted as the last note) when the table's `all` is set.
class Shaped final : public Sink {
public:
    Shaped(std::unique_ptr<Port> port, std::shared_ptr<touch::TouchTable> touch)
        : port_(std::move(port)), touch_(std::move(touch)) {}
    bool send(const Bytes& message) override;

private:
    std::unique_ptr<Port> port_;
    std::shared_ptr<touch::TouchTable> touch_;
};

}  // namespace tarnvik::midiout
