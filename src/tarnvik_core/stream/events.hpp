#pragma once
// The queue of timed events that every engine and the layer mixer keep.
//
//   event_on ─► push (any order) ─► waiting ─► take_sorted(end) ─► taken, in time order
//                                       ▲                              │
//                                       └── not yet due, arrival order ┘
//
// Events arrive in any order; `take_sorted(end)` hands over those due before
// `end` in time order, equal frames in the order they came (the order a player
// pressed them in), and keeps the later ones waiting in arrival order. The sort
// is an insertion sort: events nearly always arrive in order, and it needs no
// memory of its own. Both lists are reserved when the queue is built, so that
// pushing and taking allocate nothing until more than `room` events wait.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "tarnvik_core/midi.hpp"

namespace tarnvik_core::stream::events {

// One event waiting for its frame.
struct Event {
    std::uint64_t frame = 0;   // the owner's time: an offset into the next block, or a frame of the mixer's clock
    std::uint8_t channel = 0;  // MIDI channel 0..15
    midi::EventKind kind;
};

class Queue {
public:
    // Every frame: `take_sorted()` takes all that waits.
    static constexpr std::uint64_t ALL = std::numeric_limits<std::uint64_t>::max();

    // No room: only to be replaced by a queue built with room.
    Queue() = default;

    // Reserves room for `room` waiting and as many taken events.
    explicit Queue(std::size_t room) {
        waiting_.reserve(room);
        taken_.reserve(room);
    }

    // Adds an event behind those waiting; allocates only past the reserved room.
    void push(const Event& event) { waiting_.push_back(event); }

    // Takes the events with a frame before `end`, in frame order, equal frames
    // in arrival order; later events keep waiting in arrival order. The span
    // holds until the next `take_sorted` or `clear`.
    std::span<const Event> take_sorted(std::uint64_t end = ALL) {
        taken_.clear();
        std::size_t kept = 0;
        for (const Event& e : waiting_) {
            if (e.frame < end) {
                taken_.push_back(e);
            } else {
                waiting_[kept++] = e;
            }
        }
        waiting_.resize(kept);  // shrinking keeps the capacity
        for (std::size_t i = 1; i < taken_.size(); ++i) {
            const Event moving = taken_[i];
            std::size_t j = i;
            for (; j > 0 && taken_[j - 1].frame > moving.frame; --j) taken_[j] = taken_[j - 1];
            taken_[j] = moving;
        }
        return taken_;
    }

    // Drops the waiting events for which `drop(event)` is true, keeping the
    // others' order.
    template <class Predicate>
    void drop_if(Predicate drop) {
        std::size_t kept = 0;
        for (const Event& e : waiting_) {
            if (!drop(e)) waiting_[kept++] = e;
        }
        waiting_.resize(kept);
    }

    // Forgets every waiting and taken event; the storage stays.
    void clear() noexcept {
        waiting_.clear();
        taken_.clear();
    }

    // The waiting events, in arrival order.
    bool empty() const noexcept { return waiting_.empty(); }
    std::size_t size() const noexcept { return waiting_.size(); }
    const Event& operator[](std::size_t i) const { return waiting_[i]; }

private:
    std::vector<Event> waiting_;
    std::vector<Event> taken_;
};

}  // namespace tarnvik_core::stream::events
