/*
 * Runs a thread that walks the song's events in order and hands each one on once its output frame
 * (origin plus its song frame) is within `lead` frames of the clock and the player's event channel
 * has room. A shared FeedState carries origin, seek requests and the stop and end flags between
 * that thread and the Feeder handle. seek posts a target frame that the thread takes up as a jump,
 * stop freezes the position and sets stopping, and position derives song time from the clock and
 * origin. At the song's end the thread waits, starts another pass by moving origin on by one pass
 * length, or finishes. Runner's destructor stops and joins the thread.
 */
#include "tarnvik/player/feeder.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>

#include "tarnvik/base/thread_entry.hpp"
#include "tarnvik/platform/priority.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::player {
namespace {

using namespace std::chrono_literals;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;
using tarnvik_core::numbers::round_saturate;
using tarnvik_core::numbers::saturate;

constexpr auto PASS = 2ms;          // the thread's wake-up
constexpr auto AFTER_PANIC = 30ms;  // the render thread releases everything before a jump plays on

// Frames above INT64_MAX are cut to INT64_MAX, so later signed arithmetic never sees a wrapped
// negative.
std::int64_t as_signed(std::uint64_t frame) noexcept {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(frame, INT64_MAX));
}

// Saturating addition where the sign of b gives the direction: INT64_MAX + 1 gives INT64_MAX, and
// INT64_MIN + (−1) gives INT64_MIN.
std::int64_t add(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// Saturating subtraction: a negative b means the result overflowed upward, so 0 − INT64_MIN gives
// INT64_MAX.
std::int64_t sub(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t diff = 0;
    if (__builtin_sub_overflow(a, b, &diff)) return b < 0 ? INT64_MAX : INT64_MIN;
    return diff;
}

// The song frame of an event: round(time × rate), halves away from zero.
std::int64_t song_frame(const Event& event, double rate) noexcept {
    return round_saturate<std::int64_t>(event.at * rate);
}

// Straight into the player's event channel.
class ToPlayer final : public Route {
public:
    explicit ToPlayer(Sender<TimedEvent> events) : events_(std::move(events)) {}
    // A false from send ends the feeding loop in run.
    bool deliver(const TimedEvent& event) override { return events_.send(event); }
    void finish(std::uint64_t) override {}

private:
    Sender<TimedEvent> events_;
};

struct Thread {
    std::shared_ptr<FeedState> state;
    std::vector<Event> song;
    Sender<TimedEvent> events;  // read for its waiting count; the route sends
    std::unique_ptr<Route> route;
    Sender<Cmd> commands;
    std::shared_ptr<touch::TouchTable> touch;
    std::shared_ptr<const std::atomic<bool>> loop;
    Feeder::AtTheEnd at_end = Feeder::AtTheEnd::Finish;
    std::uint64_t lead = 0;
    std::int64_t end_frame = 0;   // where `Stay` marks the end: the length, cut to a frame
    std::int64_t pass_frames = 0;  // a pass's length, rounded
    bool from_thread_start = false;

    std::uint64_t now() const noexcept { return state->clock->now(); }
    std::uint64_t ahead() const noexcept { return state->clock->ahead(lead); }

    // The frame is a lead ahead of the clock and the player's channel has room.
    bool due(std::int64_t frame) const noexcept {
        // The clock and the lead are added with saturation, so a huge lead cannot wrap. An event
        // already behind the clock is due at once if the channel has room.
        return add(as_signed(now()), as_signed(lead)) >= frame && events.waiting() < FEEDER_MOST_WAITING;
    }

    // Carries out a jump to song frame `s`; returns the new cursor.
    std::size_t jump(std::uint64_t s) {
        (void)commands.send(Cmd{Cmd::Panic{}});
        std::this_thread::sleep_for(AFTER_PANIC);
        const std::uint64_t f = ahead();
        const std::int64_t target = as_signed(s);
        // origin = f − s, so the event at song frame s lands on output frame f. For example, f
        // 100000 and s 48000 give origin 52000.
        state->origin.store(sub(as_signed(f), target), std::memory_order_release);
        // position() takes the larger of clock − origin and least, so the shown time does not drop
        // below the target while the clock is still short of f.
        state->least.store(target, std::memory_order_release);
        const double rate = state->rate;
        // This relies on the song being sorted by time. The cursor becomes the first event at or
        // after the target, so an event exactly at s still plays.
        const auto cursor = static_cast<std::size_t>(
            std::partition_point(song.begin(), song.end(),
                                 [&](const Event& e) { return song_frame(e, rate) < target; }) -
            song.begin());
        // Pedals are sent at f, the same frame as the first event from the new cursor, and only
        // when events go to the player.
        if (state->to_player.load(std::memory_order_acquire)) restore_pedals(cursor, f);
        state->ended.store(false, std::memory_order_release);
        std::uint64_t expected = s;
        // seek_to is cleared only if it still holds s; a newer seek posted during the jump stays
        // set and is taken up on the next loop turn.
        state->seek_to.compare_exchange_strong(expected, NO_FRAME, std::memory_order_acq_rel);
        return cursor;
    }

    // Each channel's pedals as the events before `cursor` left them, at frame `f`.
    void restore_pedals(std::size_t cursor, std::uint64_t f) {
        // The channel is masked to 0–15. A later event of the same pedal overwrites an earlier
        // one, so at most three events per channel are sent.
        std::array<std::array<std::optional<EventKind>, 3>, 16> last{};
        for (std::size_t i = 0; i < cursor; ++i) {
            const Event& e = song[i];
            auto& pedals = last[e.channel & 15];
            if (e.kind.is<EventKind::Sustain>()) pedals[0] = e.kind;
            if (e.kind.is<EventKind::Sostenuto>()) pedals[1] = e.kind;
            if (e.kind.is<EventKind::Soft>()) pedals[2] = e.kind;
        }
        for (std::uint8_t channel = 0; channel < 16; ++channel) {
            for (const auto& pedal : last[channel]) {
                if (pedal) (void)route->deliver(TimedEvent{f, channel, *pedal});
            }
        }
    }

    // The touch hook: a note-on's velocity as the file's road shapes it.
    EventKind touched(const EventKind& kind) const {
        // Only note-ons change, and only when a touch table exists; every other kind passes
        // through unchanged.
        if (const auto* on = kind.get_if<EventKind::NoteOn>(); on != nullptr && touch)
            return EventKind::NoteOn{on->key, touch->note_on(touch::Road::File, on->velocity)};
        return kind;
    }

    enum class Next { Wait, Again, End };

    // At the end of the song's events: wait (a pass's end not due yet, or a
    // `Stay` feeder waiting for a jump), another pass, or the end of the feed.
    Next at_songs_end(std::int64_t origin) {
        if (at_end == Feeder::AtTheEnd::Stay) {
            // With Stay, `ended` is set once the clock passes origin + end_frame. The thread keeps
            // waiting, and a later jump clears `ended` and plays on.
            if (as_signed(now()) >= add(origin, end_frame)) state->ended.store(true, std::memory_order_release);
            return Next::Wait;
        }
        const std::int64_t pass_end = add(origin, pass_frames);
        // The next pass starts at pass_end, one pass length after this pass's origin, not when the
        // last event was delivered.
        if (!due(pass_end)) return Next::Wait;
        // The loop flag is read again at each pass end, so switching it off lets the current pass
        // finish and then ends the feed.
        if (!loop || !loop->load(std::memory_order_acquire)) return Next::End;
        state->origin.store(pass_end, std::memory_order_release);
        return Next::Again;
    }

    void run() {
        platform::priority::raise(platform::priority::Level::Highest);
        // This re-bases origin to the moment the thread runs, replacing the value start() set.
        if (from_thread_start) state->origin.store(as_signed(ahead()), std::memory_order_release);
        state->running.store(true, std::memory_order_release);
        std::size_t cursor = 0;
        const double rate = state->rate;
        while (!state->stopping.load(std::memory_order_acquire)) {
            const std::uint64_t s = state->seek_to.load(std::memory_order_acquire);
            // A seek is checked before every event, so a jump interrupts even a long wait for the
            // next due event.
            if (s != NO_FRAME) cursor = jump(s);
            // origin is read on every turn because a jump and a new pass both move it.
            const std::int64_t origin = state->origin.load(std::memory_order_acquire);
            if (cursor >= song.size()) {
                const Next next = at_songs_end(origin);
                if (next == Next::End) break;
                if (next == Next::Again) cursor = 0;
                if (next == Next::Wait) std::this_thread::sleep_for(PASS);
                continue;
            }
            const Event& event = song[cursor];
            const std::int64_t at = add(origin, song_frame(event, rate));
            if (!due(at)) {
                std::this_thread::sleep_for(PASS);
                continue;
            }
            if (state->to_player.load(std::memory_order_acquire)) {
                // After a jump with f < s, origin is negative and early output frames can fall
                // below zero, so they are clamped to 0.
                const auto frame = static_cast<std::uint64_t>(std::max<std::int64_t>(at, 0));
                // When to_player is false, events are skipped but the cursor still advances, so
                // the timing carries on.
                if (!route->deliver(TimedEvent{frame, event.channel, touched(event.kind)})) break;
            }
            ++cursor;
        }
    }
};

}  // namespace

Feeder Feeder::start(Start start) {
    auto state = std::make_shared<FeedState>();
    state->clock = start.clock;
    state->rate = start.rate;
    // Setting origin here lets position() work before the thread runs.
    state->origin.store(as_signed(start.clock->ahead(start.lead_frames)));
    Feeder feeder;
    feeder.state_ = state;
    feeder.length_s_ = start.length_s;
    const double rate = state->rate;
    // Without a given route, events go straight into the player's channel; `events` is still kept
    // in body for its waiting count.
    std::unique_ptr<Route> route = start.route ? std::move(start.route) : std::make_unique<ToPlayer>(start.events);
    Thread body{state,
                std::move(start.song),
                std::move(start.events),
                std::move(route),
                std::move(start.commands),
                std::move(start.touch),
                std::move(start.loop),
                start.at_end,
                start.lead_frames,
                saturate<std::int64_t>(start.length_s * rate),
                round_saturate<std::int64_t>(start.length_s * rate),
                start.from_thread_start};
    feeder.runner_ = std::make_shared<Runner>();
    feeder.runner_->state = state;
    feeder.runner_->thread = std::thread([body = std::move(body), name = std::string(start.name)]() mutable {
        base::guarded(name, [&] {
            body.run();
            // finish runs only when run returned normally; after a failure inside guarded it is
            // skipped.
            body.route->finish(body.ahead());
        });
        // These flags are set even when run or finish failed, so waiters always see the feed end.
        body.state->ended.store(true, std::memory_order_release);
        // Let go of the player's channels before saying so.
        body.route.reset();
        body.events = Sender<TimedEvent>();
        body.commands = Sender<Cmd>();
        body.state->done.store(true, std::memory_order_release);
    });
    return feeder;
}

Feeder Feeder::stopped(std::shared_ptr<const Clock> clock, double rate, double length_s) {
    auto state = std::make_shared<FeedState>();
    state->clock = std::move(clock);
    state->rate = rate;
    state->origin.store(as_signed(state->clock->now()));
    // With no thread and stopped_at 0, position() reports 0 and seek() returns at once.
    state->stopping.store(true);
    state->ended.store(true);
    state->done.store(true);
    state->stopped_at.store(0);
    Feeder feeder;
    feeder.state_ = state;
    feeder.length_s_ = length_s;
    return feeder;
}

Feeder::Runner::~Runner() {
    // The thread notices stopping within one PASS sleep, or after a jump's AFTER_PANIC wait.
    state->stopping.store(true, std::memory_order_release);
    if (thread.joinable()) thread.join();
}

void Feeder::seek(double seconds) noexcept {
    if (state_->stopping.load(std::memory_order_acquire)) return;
    // The time is clamped to 0…length and floored to a frame: 2.5 s at 48000 gives frame 120000.
    const double within = tarnvik_core::numbers::clamp_number(seconds, 0.0, length_s_, 0.0);
    state_->seek_to.store(saturate<std::uint64_t>(std::floor(within * state_->rate)), std::memory_order_release);
}

void Feeder::stop() noexcept {
    // Only the first stop freezes the position; the compare-exchange keeps the first frozen frame
    // if two stops race.
    if (state_->stopped_at.load(std::memory_order_acquire) == NO_FRAME) {
        const std::uint64_t frozen = round_saturate<std::uint64_t>(position() * state_->rate);
        std::uint64_t expected = NO_FRAME;
        state_->stopped_at.compare_exchange_strong(expected, frozen, std::memory_order_acq_rel);
    }
    state_->stopping.store(true, std::memory_order_release);
}

double Feeder::position() const noexcept {
    const double rate = state_->rate;
    const std::uint64_t stopped_at = state_->stopped_at.load(std::memory_order_acquire);
    // A frozen stop comes first, then a pending seek, then the clock.
    if (stopped_at != NO_FRAME) return static_cast<double>(stopped_at) / rate;
    const std::uint64_t seek_to = state_->seek_to.load(std::memory_order_acquire);
    if (seek_to != NO_FRAME) return static_cast<double>(seek_to) / rate;
    const std::int64_t since = sub(as_signed(state_->clock->now()), state_->origin.load(std::memory_order_acquire));
    // least keeps the time from falling below a jump's target, and the result is clamped to the
    // song's length.
    const std::int64_t frames = std::max(since, state_->least.load(std::memory_order_acquire));
    return std::clamp(static_cast<double>(frames) / rate, 0.0, length_s_);
}

}  // namespace tarnvik::player
