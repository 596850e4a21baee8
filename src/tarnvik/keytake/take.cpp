/*
 * Builds a Take from the recorder's frame-stamped events, and tracks held keys and pedals for it
 * and for the replay's route. finish finds the first sounding note and feeds the events before it
 * to a Held, to learn which pedals were already down. It rebases the remaining events to seconds
 * from that note, then appends releases for whatever is still held at the take's length. Held::see
 * and Held::pedal serve both finish and the replay route's release at the end.
 */
#include "tarnvik/keytake/take.hpp"

#include <algorithm>

namespace tarnvik::keytake {
namespace {

using tarnvik_core::midi::EventKind;

// Lower bound on a take's length, so a take whose events all share one frame still gets a loop
// period above zero.
constexpr double SHORTEST_S = 0.05;

bool sounds(const EventKind& kind) noexcept {
    const auto* on = kind.get_if<EventKind::NoteOn>();
    return on != nullptr && on->velocity > 0;
}

}  // namespace

void Held::see(const EventKind& kind) noexcept {
    // A note-on with velocity 0 clears the key just as a note-off does; the & 127 keeps the index
    // inside the 128-bit set.
    if (auto* on = kind.get_if<EventKind::NoteOn>()) keys.set(on->key & 127, on->velocity > 0);
    if (auto* off = kind.get_if<EventKind::NoteOff>()) keys.reset(off->key & 127);
    if (auto* p = kind.get_if<EventKind::Sustain>()) pedals[0] = p->value;
    if (auto* p = kind.get_if<EventKind::Sostenuto>()) pedals[1] = p->value;
    if (auto* p = kind.get_if<EventKind::Soft>()) pedals[2] = p->value;
}

EventKind Held::pedal(std::size_t which, std::uint8_t value) noexcept {
    if (which == 0) return EventKind::Sustain{value};
    if (which == 1) return EventKind::Sostenuto{value};
    return EventKind::Soft{value};
}

std::optional<Take> Take::finish(std::span<const Played> played, std::uint64_t end, double rate) {
    const auto first = std::find_if(played.begin(), played.end(), [](const Played& p) { return sounds(p.second); });
    if (first == played.end()) return std::nullopt;
    const std::uint64_t start = first->first;

    Take take;
    // Example: start 48000, end 96000, rate 48000 gives 48000 / 48000 = 1.0 s. An end at or before
    // the start counts as 0 frames, and the length becomes 0.05 s.
    take.length = std::max(static_cast<double>(end > start ? end - start : 0) / rate, SHORTEST_S);
    Held held;
    // Events before the first sounding note are dropped and only set the pedals, which are then
    // pressed at time 0. No key can be held yet, since none has sounded.
    for (auto it = played.begin(); it != first; ++it) held.see(it->second);
    for (std::size_t p = 0; p < 3; ++p) {
        if (held.pedals[p] != 0) take.events.emplace_back(0.0, Held::pedal(p, held.pedals[p]));
    }
    for (auto it = first; it != played.end(); ++it) {
        const double time = static_cast<double>(it->first > start ? it->first - start : 0) / rate;
        // Times are clamped to the length, so an event stamped after `end` lands at the take's end
        // and the order stays ascending.
        take.events.emplace_back(std::min(time, take.length), it->second);
        held.see(it->second);
    }
    // Releases go keys first, then pedals, all at the length, so a looping replay starts each pass
    // with nothing held.
    for (std::uint8_t key = 0; key < 128; ++key) {
        if (held.keys.test(key)) take.events.emplace_back(take.length, EventKind::NoteOff{key});
    }
    for (std::size_t p = 0; p < 3; ++p) {
        if (held.pedals[p] != 0) take.events.emplace_back(take.length, Held::pedal(p, 0));
    }
    return take;
}

std::size_t Take::notes() const noexcept {
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const auto& e) {
        return e.second.template is<EventKind::NoteOn>();
    }));
}

}  // namespace tarnvik::keytake
