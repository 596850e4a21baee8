/*
 * Routes OSC notes to a MIDI port through a queue shared with one router thread at a time. `send`
 * appends to the current queue under two locks. `route` closes the old queue, joins its router and
 * then publishes a new queue with a new router. The router sleeps on the queue's condition
 * variable until something arrives, the earliest held message falls due, or 200 ms pass. It then
 * moves arrivals into a bounded pending list, sends what is due and keeps the rest. Closing the
 * queue ends the loop, after which the port is silenced.
 */
#include "tarnvik/osc/live_out.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "tarnvik/base/thread_entry.hpp"
#include "tarnvik/platform/priority.hpp"

namespace tarnvik::osc {

namespace {

// The longest the router sleeps with nothing due; held messages shorten the wait, so this never
// delays a send.
constexpr std::chrono::milliseconds IDLE_WAIT{200};

// Sustain off, then all notes off, on each channel: no note hangs on the port.
void silence(midiout::Port& port) {
    // 0xB0 | channel is a control change on that channel. Controller 0x40 at 0 releases the
    // sustain pedal, and 0x7B is all notes off. Sustain goes first, so notes that all-notes-off
    // releases are not kept sounding by the pedal.
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        const std::array<std::uint8_t, 3> sustain_off{static_cast<std::uint8_t>(0xB0 | channel), 0x40, 0x00};
        const std::array<std::uint8_t, 3> notes_off{static_cast<std::uint8_t>(0xB0 | channel), 0x7B, 0x00};
        port.send_raw(sustain_off);
        port.send_raw(notes_off);
    }
}

}  // namespace

LiveOut::LiveOut(std::shared_ptr<std::atomic<std::uint64_t>> ignored) : ignored_(std::move(ignored)) {}

// Routing off: the router is closed, silences its port and is joined before the object goes.
LiveOut::~LiveOut() { route(nullptr); }

void LiveOut::send(Due due, std::array<std::uint8_t, 3> bytes) {
    // Held across the push, so `route` cannot take `queue_` away between the check and the push; a
    // message pushed just before a close is dropped by the router's break.
    const std::lock_guard lock(sender_);
    if (!queue_) return;
    {
        const std::lock_guard queued(queue_->mutex);
        queue_->messages.push_back(Routed{due, bytes});
    }
    queue_->arrived.notify_one();
}

void LiveOut::route(std::unique_ptr<midiout::Port> port) {
    // Cleared first, so the listener stops choosing this path; notes that still reach `send` find
    // no queue and are dropped.
    on_.store(false, std::memory_order_release);
    std::shared_ptr<Queue> old;
    {
        const std::lock_guard lock(sender_);
        old = std::exchange(queue_, nullptr);
    }
    if (old) {
        {
            const std::lock_guard queued(old->mutex);
            // Set under the queue's own mutex, so the router's wait predicate cannot miss it.
            old->closed = true;
        }
        old->arrived.notify_one();
    }
    // Waits for the old router to silence its port, so two routers never write at once.
    if (router_.joinable()) router_.join();
    if (!port) return;

    auto queue = std::make_shared<Queue>();
    // The router waits on its own copy of the queue. `on_` turns true only after `queue_` is set,
    // so a listener that sees `on()` finds a queue.
    router_ = std::thread(run, queue, std::move(port), ignored_);
    {
        const std::lock_guard lock(sender_);
        queue_ = std::move(queue);
    }
    on_.store(true, std::memory_order_release);
}

void LiveOut::run(std::shared_ptr<Queue> queue, std::unique_ptr<midiout::Port> port,
                  std::shared_ptr<std::atomic<std::uint64_t>> ignored) {
    base::guarded("OSC-to-MIDI router", [&] {
        platform::priority::raise(platform::priority::Level::Highest);
        std::vector<Routed> pending;
        pending.reserve(MAX_PENDING);
        while (true) {
            {
                std::unique_lock lock(queue->mutex);
                // For example, with one message held and due in 30 ms, the router wakes in 30 ms
                // rather than 200.
                Due until = std::chrono::steady_clock::now() + IDLE_WAIT;
                for (const Routed& message : pending) until = std::min(until, message.due);
                queue->arrived.wait_until(lock, until, [&] { return !queue->messages.empty() || queue->closed; });
                // On close, messages still queued or pending are dropped unsent.
                if (queue->closed) break;
                for (const Routed& message : queue->messages) {
                    if (pending.size() < MAX_PENDING) {
                        pending.push_back(message);
                    } else {
                        ignored->fetch_add(1, std::memory_order_relaxed);
                    }
                }
                queue->messages.clear();
            }
            // Due messages leave in arrival order; the others keep theirs.
            const Due now = std::chrono::steady_clock::now();
            // Compacts in place: held messages shift forward in their order. Pending [A due, B
            // later, C due] sends A then C and leaves [B].
            std::size_t kept = 0;
            for (const Routed& message : pending) {
                if (message.due <= now) {
                    port->send_raw(message.bytes);
                } else {
                    pending[kept++] = message;
                }
            }
            pending.resize(kept);
        }
        silence(*port);
    });
}

}  // namespace tarnvik::osc
