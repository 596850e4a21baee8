#pragma once
// Keeps an outside instrument in step with a song that plays somewhere else
// (the player's file transport, or a clock of the send command): given at each
// step whether the song plays, where it is and the wall time, it decides what
// to send.
//
//   idle ─► watching (the position must move with the wall clock for 60 ms)
//        ─► following (own clock, pulled 0.5 % towards the song per step)
//        ─► a stop, or a gap of more than 80 ms ─► silence ─► watching / idle
//
// Silence releases every note it left sounding and puts every controller and
// bend it touched back to where an instrument starts (pedals up, bend centred,
// expression full); following starts again by sending the song's controllers
// and bends as they stand at the new position, then the messages from there on.
// A note that began before the start point is never sent, and neither is its
// note-off: the port hears note-offs only for the notes it heard begin.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tarnvik/midiout/song.hpp"

namespace tarnvik::midiout {

inline constexpr double FOLLOW_TOLERANCE_S = 0.08;  // beyond this the song jumped: resynchronise
inline constexpr double PULL = 0.005;               // share of the difference taken at each step
inline constexpr double WATCH_TOLERANCE_S = 0.03;   // the song moves with the wall clock while watched
inline constexpr double STEADY_S = 0.06;            // how long it must do so before following starts

// Where a controller stands on an instrument that was just switched on: the
// value silence puts back. Pedals and the rest rest at 0.
constexpr std::uint8_t controller_default(std::uint8_t controller) noexcept {
    switch (controller) {
        case 7: return 100;   // channel volume
        case 8: return 64;    // balance
        case 10: return 64;   // pan
        case 11: return 127;  // expression
        case 71: case 72: case 73: case 74: case 75: case 76: case 77: case 78: case 79:
            return 64;  // sound controllers (74 is brightness): their centre
        default: return 0;
    }
}

// The message that undoes one remembered (status, first data byte) pair.
constexpr Bytes reset_message(std::uint8_t status, std::uint8_t first) noexcept {
    switch (status & 0xF0) {
        case 0xE0: return {status, 0x00, 0x40};  // bend centred
        case 0xB0: return {status, first, controller_default(first)};
        default: return {status, first, 0};
    }
}

// `Sink` is anything with `bool send(const Bytes&)`, held by value or through
// a pointer (an owned port, a shaped sink, a test's recorder).
template <class Sink>
class Follower {
public:
    Follower(Song song, Sink sink) : song_(std::move(song)), sink_(std::move(sink)) {}

    // Sends one message and remembers what it leaves sounding or set. A
    // note-off goes out only for a note this follower started and has not
    // released: joining mid-way or after a silence never ends a note twice.
    // A note counts as held only once the sink took its note-on, and as
    // released only once the sink took its note-off: a note-on a full port
    // refused gets no note-off, and a refused note-off is sent again by silence.
    void send(const Bytes& m) {
        const std::uint8_t kind = m[0] & 0xF0;
        if (kind == 0x80 || (kind == 0x90 && m[2] == 0)) {
            auto it = std::find_if(held_.begin(), held_.end(), [&](const auto& h) {
                return (h.first & 0x0F) == (m[0] & 0x0F) && h.second == m[1];
            });
            if (it == held_.end()) return;
            // The earliest of a doubly struck key: silence keeps the rest in the order they began.
            if (deliver(m)) held_.erase(it);
            return;
        }
        if (kind == 0x90) {
            if (deliver(m)) held_.emplace_back(m[0], m[1]);
            return;
        }
        // A bend is one setting per channel whatever its value bytes.
        touch(m[0], kind == 0xE0 ? std::uint8_t{0} : m[1]);
        (void)deliver(m);
    }

    // Note-offs for every note left sounding, in the order they began; then
    // every touched controller and bend back to its default; not following.
    void silence() {
        for (const auto& [status, key] : held_) deliver({static_cast<std::uint8_t>(0x80 | (status & 0x0F)), key, 0});
        held_.clear();
        for (const auto& [status, first] : touched_) deliver(reset_message(status, first));
        touched_.clear();
        following_ = false;
    }

    // One step: whether the song plays, its position `p` and the wall time `w`
    // (both seconds).
    void step(bool playing, double p, double w) {
        if (!playing) {
            if (following_) silence();
            pending_ = false;
            return;
        }
        if (following_) {
            double e = position_ + (w - stepped_at_);
            if (std::fabs(p - e) <= FOLLOW_TOLERANCE_S) {
                e += (p - e) * PULL;
                const auto& messages = song_.messages;
                while (next_ < messages.size() && messages[next_].time <= e) send(messages[next_++].bytes);
                position_ = e;
                stepped_at_ = w;
                return;
            }
            silence();
        }
        if (pending_ && std::fabs(p - (pending_at_ + w - pending_since_)) <= WATCH_TOLERANCE_S) {
            if (w - pending_since_ < STEADY_S) return;
            pending_ = false;
            for (const Bytes& m : song_.controls_at(p)) send(m);
            const auto& messages = song_.messages;
            next_ = static_cast<std::size_t>(
                std::partition_point(messages.begin(), messages.end(), [p](const Timed& t) { return t.time < p; }) -
                messages.begin());
            following_ = true;
            position_ = p;
            stepped_at_ = w;
            return;
        }
        pending_ = true;
        pending_at_ = p;
        pending_since_ = w;
    }

    bool following() const noexcept { return following_; }
    bool pending() const noexcept { return pending_; }
    std::size_t next() const noexcept { return next_; }
    const std::vector<std::pair<std::uint8_t, std::uint8_t>>& held() const noexcept { return held_; }
    Sink& sink() noexcept { return sink_; }

private:
    // Remembers a controller or setting that silence puts back. Out of line:
    // inlined into `send`, GCC 12 takes the pair a growing vector copies from
    // its arguments for a dangling pointer (-Wdangling-pointer).
    [[gnu::noinline]] void touch(std::uint8_t status, std::uint8_t first) {
        const std::pair<std::uint8_t, std::uint8_t> pair{status, first};
        if (std::find(touched_.begin(), touched_.end(), pair) == touched_.end()) touched_.push_back(pair);
    }

    // True when the sink took the message.
    bool deliver(const Bytes& m) {
        if constexpr (requires { sink_->send(m); }) {
            return sink_->send(m);
        } else {
            return sink_.send(m);
        }
    }

    bool pending_ = false;
    double pending_at_ = 0.0;     // song position when watching began
    double pending_since_ = 0.0;  // wall time when watching began
    bool following_ = false;
    double position_ = 0.0;  // own estimate of the song position
    double stepped_at_ = 0.0;
    std::size_t next_ = 0;  // next song message to send
    Song song_;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> held_;     // (status, key) of note-ons not released
    std::vector<std::pair<std::uint8_t, std::uint8_t>> touched_;  // (status, first data byte), distinct
    Sink sink_;
};

}  // namespace tarnvik::midiout
