#pragma once
// The follower's thread: steps a `Follower` every millisecond with what a
// position source says (playing, seconds into the song) and its own wall
// clock, and silences the port before it ends.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "tarnvik/midiout/follower.hpp"
#include "tarnvik/midiout/sink.hpp"

namespace tarnvik::midiout {

struct SongAt {
    bool playing = false;
    double position_s = 0.0;
};

class Sender {
public:
    // Starts the thread with the sink and the song; `source` is asked before every step.
    static Sender start(std::unique_ptr<Sink> sink, Song song, std::function<SongAt()> source);

    Sender() = default;
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept;
    // Stops the thread and waits for it: the port is silenced before it ends.
    ~Sender();

private:
    void halt() noexcept;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
};

}  // namespace tarnvik::midiout
