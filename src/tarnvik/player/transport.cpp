#include "tarnvik/player/transport.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <chrono>
#include <cmath>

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

constexpr auto PASS = 2ms;             // the thread's wake-up
constexpr auto AFTER_PANIC = 30ms;     // the render thread releases everything before a jump plays on

std::int64_t as_signed(std::uint64_t frame) noexcept {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(frame, INT64_MAX));
}

std::int64_t add(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

std::int64_t sub(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t diff = 0;
    if (__builtin_sub_overflow(a, b, &diff)) return b < 0 ? INT64_MAX : INT64_MIN;
    return diff;
}

std::uint64_t add(std::uint64_t a, std::uint64_t b) noexcept { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The file frame of an event: round(time × rate), halves away from zero.
std::int64_t file_frame(const Event& event, double rate) noexcept {
    return round_saturate<std::int64_t>(event.at * rate);
}

struct Thread {
    std::shared_ptr<TransportState> state;
    Sender<Cmd> commands;
    Sender<TimedEvent> events;
    std::vector<Event> song;
    std::shared_ptr<touch::TouchTable> touch;
    std::uint64_t lead = 0;
    std::int64_t end_frame = 0;

    std::uint64_t now() const noexcept { return state->clock->now(); }

    // Carries out a jump to file frame `s`; returns the new cursor.
    std::size_t jump(std::uint64_t s) {
        (void)commands.send(Cmd{Cmd::Panic{}});
        std::this_thread::sleep_for(AFTER_PANIC);
        const std::uint64_t f = add(now(), lead);
        const std::int64_t target = as_signed(s);
        state->origin.store(sub(as_signed(f), target), std::memory_order_release);
        state->least.store(target, std::memory_order_release);
        const double rate = state->rate;
        const auto cursor = static_cast<std::size_t>(
            std::partition_point(song.begin(), song.end(),
                                 [&](const Event& e) { return file_frame(e, rate) < target; }) -
            song.begin());
        if (state->to_player.load(std::memory_order_acquire)) restore_pedals(cursor, f);
        state->ended.store(false, std::memory_order_release);
        std::uint64_t expected = s;
        state->seek_to.compare_exchange_strong(expected, NO_FRAME, std::memory_order_acq_rel);
        return cursor;
    }

    // Each channel's pedals as the events before `cursor` left them, at frame `f`.
    void restore_pedals(std::size_t cursor, std::uint64_t f) {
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
                if (pedal) (void)events.send(TimedEvent{f, channel, *pedal});
            }
        }
    }

    void run() {
        platform::priority::raise(platform::priority::Level::Highest);
        std::size_t cursor = 0;
        const double rate = state->rate;
        while (!state->stopping.load(std::memory_order_acquire)) {
            const std::uint64_t s = state->seek_to.load(std::memory_order_acquire);
            if (s != NO_FRAME) cursor = jump(s);
            const std::int64_t now_frame = as_signed(now());
            const std::int64_t origin = state->origin.load(std::memory_order_acquire);
            if (cursor >= song.size()) {
                if (now_frame >= add(origin, end_frame)) state->ended.store(true, std::memory_order_release);
                std::this_thread::sleep_for(PASS);
                continue;
            }
            const Event& event = song[cursor];
            const std::int64_t at = add(origin, file_frame(event, rate));
            if (add(now_frame, as_signed(lead)) < at || events.waiting() >= FEEDER_MOST_WAITING) {
                std::this_thread::sleep_for(PASS);
                continue;
            }
            if (state->to_player.load(std::memory_order_acquire)) {
                EventKind kind = event.kind;
                if (auto* on = kind.get_if<EventKind::NoteOn>(); on != nullptr && on->velocity > 0 && touch && touch->all()) {
                    kind = EventKind::NoteOn{on->key, touch->shape(on->velocity)};
                }
                const auto frame = static_cast<std::uint64_t>(std::max<std::int64_t>(at, 0));
                if (!events.send(TimedEvent{frame, event.channel, kind})) break;
            }
            ++cursor;
        }
        state->ended.store(true, std::memory_order_release);
    }
};

}  // namespace

Transport Transport::start(Start start) {
    auto state = std::make_shared<TransportState>();
    state->clock = start.clock;
    state->rate = start.rate;
    state->origin.store(as_signed(add(start.clock->now(), start.lead_frames)));
    Transport t;
    t.state_ = state;
    t.length_s_ = start.song.empty() ? 0.0 : start.song.back().at;
    t.started_ = true;
    Thread body{state,
                std::move(start.commands),
                std::move(start.events),
                std::move(start.song),
                std::move(start.touch),
                start.lead_frames,
                saturate<std::int64_t>(t.length_s_ * start.rate)};
    t.runner_ = std::make_shared<Runner>();
    t.runner_->state = state;
    t.runner_->thread = std::thread([body = std::move(body)]() mutable {
        base::guarded("the file transport", [&] { body.run(); });
        body.state->ended.store(true, std::memory_order_release);
    });
    return t;
}

Transport Transport::stopped(std::shared_ptr<Clock> clock, double rate, double length_s) {
    auto state = std::make_shared<TransportState>();
    state->clock = std::move(clock);
    state->rate = rate;
    state->origin.store(as_signed(state->clock->now()));
    state->stopping.store(true);
    state->ended.store(true);
    state->stopped_at.store(0);
    Transport t;
    t.state_ = state;
    t.length_s_ = length_s;
    return t;
}

Transport::Runner::~Runner() {
    state->stopping.store(true, std::memory_order_release);
    if (thread.joinable()) thread.join();
}

void Transport::seek(double seconds) noexcept {
    if (state_->stopping.load(std::memory_order_acquire)) return;
    const double within = tarnvik_core::numbers::clamp_number(seconds, 0.0, length_s_, 0.0);
    state_->seek_to.store(saturate<std::uint64_t>(std::floor(within * state_->rate)), std::memory_order_release);
}

void Transport::stop() noexcept {
    if (state_->stopped_at.load(std::memory_order_acquire) == NO_FRAME) {
        const std::uint64_t frozen = round_saturate<std::uint64_t>(position() * state_->rate);
        std::uint64_t expected = NO_FRAME;
        state_->stopped_at.compare_exchange_strong(expected, frozen, std::memory_order_acq_rel);
    }
    state_->stopping.store(true, std::memory_order_release);
}

double Transport::position() const noexcept {
    const double rate = state_->rate;
    const std::uint64_t stopped_at = state_->stopped_at.load(std::memory_order_acquire);
    if (stopped_at != NO_FRAME) return static_cast<double>(stopped_at) / rate;
    const std::uint64_t seek_to = state_->seek_to.load(std::memory_order_acquire);
    if (seek_to != NO_FRAME) return static_cast<double>(seek_to) / rate;
    const std::int64_t since = sub(as_signed(state_->clock->now()), state_->origin.load(std::memory_order_acquire));
    const std::int64_t frames = std::max(since, state_->least.load(std::memory_order_acquire));
    return std::clamp(static_cast<double>(frames) / rate, 0.0, length_s_);
}

}  // namespace tarnvik::player
