#include "tarnvik/keytake/replay.hpp"

#include <chrono>
#include <optional>
#include <thread>

#include "tarnvik/base/thread_entry.hpp"
#include "tarnvik/midiout/song.hpp"
#include "tarnvik/platform/priority.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::keytake {
namespace {

using tarnvik_core::midi::EventKind;
using namespace std::chrono_literals;

constexpr auto PASS = 2ms;

std::uint64_t add(std::uint64_t a, std::uint64_t b) noexcept { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

bool goes_to_thru(const EventKind& kind) noexcept {
    return kind.is<EventKind::NoteOn>() || kind.is<EventKind::NoteOff>() || kind.is<EventKind::Sustain>() ||
           kind.is<EventKind::Sostenuto>() || kind.is<EventKind::Soft>();
}

struct Thread {
    Replay r;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> done;
    Held held;

    std::uint64_t ahead() const noexcept { return add(r.clock->now(), r.lead_frames); }

    // Waits until `target` is due and the player's channel has room; false
    // when stopped first.
    bool wait(std::uint64_t target) const {
        while (ahead() < target || r.events.waiting() >= player::FEEDER_MOST_WAITING) {
            if (stop->load(std::memory_order_acquire)) return false;
            std::this_thread::sleep_for(PASS);
        }
        return true;
    }

    // Notes and pedals out of the thru port when there is one; all else to the player.
    void deliver(std::uint64_t frame, const EventKind& kind) {
        const auto channel = static_cast<std::uint8_t>(r.channel->load(std::memory_order_acquire) & 0x0F);
        if (r.thru && goes_to_thru(kind)) {
            std::lock_guard guard(r.thru->mutex);
            if (r.thru->port) {
                midiout::Bytes bytes{};
                midiout::to_bytes(kind, channel, bytes);
                // A note-on keeps its velocity as played, 0 included.
                if (auto* on = kind.get_if<EventKind::NoteOn>()) bytes[2] = on->velocity & 0x7F;
                (void)r.thru->port->send_raw(bytes);
                return;
            }
        }
        (void)r.events.send(player::TimedEvent{frame, channel, kind});
    }

    void release() {
        const std::uint64_t frame = ahead();
        for (std::uint8_t key = 0; key < 128; ++key) {
            if (held.keys.test(key)) deliver(frame, EventKind::NoteOff{key});
        }
        for (std::size_t p = 0; p < 3; ++p) {
            if (held.pedals[p] != 0) deliver(frame, Held::pedal(p, 0));
        }
    }

    void run() {
        platform::priority::raise(platform::priority::Level::Highest);
        const double rate = r.clock->rate;
        std::uint64_t start = ahead();
        for (bool playing = true; playing;) {
            for (const auto& [time, kind] : r.take->events) {
                const std::uint64_t target = add(start, tarnvik_core::numbers::round_saturate<std::uint64_t>(rate * time));
                if (!wait(target)) {
                    playing = false;
                    break;
                }
                held.see(kind);
                deliver(target, kind);
            }
            if (!playing) break;
            start = add(start, tarnvik_core::numbers::round_saturate<std::uint64_t>(rate * r.take->length));
            playing = wait(start) && r.loop->load(std::memory_order_acquire);
        }
        release();
    }
};

}  // namespace

Playing play(Replay replay) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([body = Thread{std::move(replay), stop, done, {}}]() mutable {
        base::guarded("the take replay", [&] { body.run(); });
        body.done->store(true, std::memory_order_release);
    }).detach();
    return Playing(stop, done);
}

}  // namespace tarnvik::keytake
