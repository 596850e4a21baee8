/*
 * Turns a finished take into a feeder song and routes every event the feeder emits to the
 * keyboard's channel. play copies the take's (seconds, kind) pairs into song events and gives the
 * feeder the replay's clock, lead and loop flag. It then installs a ToKeyboard route that owns the
 * Replay. The route sends notes and pedals out of the thru port while one is open and everything
 * else into the player's event channel. It also tracks what is held, so that finish can release it
 * all at one frame.
 */
#include "tarnvik/keytake/replay.hpp"

#include <vector>

#include "tarnvik/midiout/song.hpp"

namespace tarnvik::keytake {
namespace {

using tarnvik_core::midi::EventKind;

// Only these kinds may leave by the thru port; pitch bends and other controllers always go to the
// player, even while a port is open.
bool goes_to_thru(const EventKind& kind) noexcept {
    return kind.is<EventKind::NoteOn>() || kind.is<EventKind::NoteOff>() || kind.is<EventKind::Sustain>() ||
           kind.is<EventKind::Sostenuto>() || kind.is<EventKind::Soft>();
}

// The replay's route: on the keyboard's channel, out of the thru port or into
// the player, noting what is held so that the end lets it go.
class ToKeyboard final : public player::Route {
public:
    explicit ToKeyboard(Replay replay) : r_(std::move(replay)) {}

    bool deliver(const player::TimedEvent& event) override {
        // Held is updated before the send, so finish releases what this route has passed on.
        // deliver returns true whatever the send did, so a failed send never ends the replay.
        held_.see(event.kind);
        send(event.frame, event.kind);
        return true;
    }

    void finish(std::uint64_t frame) override {
        // Every held key gets a note-off and every pedal not at 0 goes to 0, all at the same
        // frame. They go through send, so they take the same path (thru or player) as the presses
        // did.
        for (std::uint8_t key = 0; key < 128; ++key) {
            if (held_.keys.test(key)) send(frame, EventKind::NoteOff{key});
        }
        for (std::size_t p = 0; p < 3; ++p) {
            if (held_.pedals[p] != 0) send(frame, Held::pedal(p, 0));
        }
    }

private:
    // Notes and pedals out of the thru port when there is one; all else to the player.
    void send(std::uint64_t frame, const EventKind& kind) {
        // The channel is read for each event, so a change of the keyboard's channel takes effect
        // in the middle of a replay; the mask keeps it in 0..15.
        const auto channel = static_cast<std::uint8_t>(r_.channel->load(std::memory_order_acquire) & 0x0F);
        if (r_.thru && goes_to_thru(kind)) {
            std::lock_guard guard(r_.thru->mutex);
            // The holder may have no port; then the event falls through to the player's channel
            // below, at the frame it was due.
            if (r_.thru->port) {
                midiout::Bytes bytes{};
                midiout::to_bytes(kind, channel, bytes);
                // A note-on keeps its velocity as played, 0 included.
                if (auto* on = kind.get_if<EventKind::NoteOn>()) bytes[2] = on->velocity & 0x7F;
                (void)r_.thru->port->send_raw(bytes);
                return;
            }
        }
        (void)r_.events.send(player::TimedEvent{frame, channel, kind});
    }

    Replay r_;
    Held held_;
};

}  // namespace

Playing play(Replay replay) {
    std::vector<tarnvik_core::midi::Event> song;
    song.reserve(replay.take->events.size());
    // The take's times are already seconds from its first sounding note; only the kind and time
    // are carried over, with 0 in the event's third field.
    for (const auto& [time, kind] : replay.take->events) song.push_back({kind, time, 0});
    const double length_s = replay.take->length;
    player::Feeder::Start start{.name = "the take replay",
                                .song = std::move(song),
                                .length_s = length_s,
                                .events = replay.events,
                                .clock = replay.clock,
                                .rate = replay.clock->rate,
                                .lead_frames = replay.lead_frames,
                                .at_end = player::Feeder::AtTheEnd::Finish,
                                .loop = replay.loop,
                                .commands = {},
                                .touch = nullptr,
                                .route = nullptr,
                                .from_thread_start = true};
    // The route is set after the Start is built because moving replay into ToKeyboard empties it,
    // and the fields above must read replay first.
    start.route = std::make_unique<ToKeyboard>(std::move(replay));
    return Playing(player::Feeder::start(std::move(start)));
}

}  // namespace tarnvik::keytake
