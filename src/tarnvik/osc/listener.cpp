/*
 * Runs the OSC receive loop and carries out each message it decodes. `run` waits on the socket,
 * drops datagrams not sent by this program's own sockets, and hands the rest to `hear`. `hear`
 * reads the audio clock, steady clock and wall clock once per datagram, decodes its messages, and
 * turns bundle time tags into a frame and a due instant. `carry_out` then sends each Ask to the
 * player's event or command queues, the live MIDI output, the socket (for pong), or one of the job
 * queues. Counters for heard, ignored and refused messages are shared atomics updated relaxed.
 */
#include "tarnvik/osc/listener.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <thread>
#include <type_traits>
#include <utility>

#include "tarnvik/base/saturating.hpp"
#include "tarnvik/base/thread_entry.hpp"
#include "tarnvik/platform/priority.hpp"
#include "tarnvik/platform/socket_owner.hpp"
#include "tarnvik/player/parse_midi.hpp"
#include "tarnvik/player/touch.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::osc {

namespace {

// The largest UDP payload the buffer is sized for.
constexpr std::size_t MAX_DATAGRAM = 65536;
// Between looks at the stop flag while no datagram comes, for a listener
// that has no wait breaker.
constexpr int STOP_LOOK_MS = 100;
// The listener runs at a real-time priority. While datagrams keep coming with
// none to wait for (a flood), it rests a millisecond every 50 ms, so that it
// never keeps a core without a pause for as long as a limit on real-time
// threads' busy time allows (RealtimeKit's 200 ms ends the program). Normal
// traffic leaves it waiting between datagrams and never meets the rest.
constexpr auto MOST_BUSY = std::chrono::milliseconds(50);
constexpr auto REST = std::chrono::milliseconds(1);
// Seconds between the NTP epoch (1900) and the Unix epoch (1970).
constexpr double UNIX_TO_NTP_S = 2208988800.0;

}  // namespace

double ntp_now_s() noexcept {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since_epoch).count() + UNIX_TO_NTP_S;
}

// An NTP tag has whole seconds in its high 32 bits and a binary fraction in the low 32. A tag of
// (100 << 32) | 0x80000000 is 100.5 s; with now at 100.2 s the delay is 0.3 s. A tag in the past
// gives 0, meaning act at once.
double bundle_delay_s(std::uint64_t tag, double now_ntp_s) noexcept {
    const double tag_s = static_cast<double>(tag >> 32) + static_cast<double>(tag & 0xFFFFFFFFu) * 0x1p-32;
    const double delay = tag_s - now_ntp_s;
    return delay < 0.0 ? 0.0 : delay;
}

void Listener::run() {
    base::guarded("OSC listener", [&] {
        platform::priority::raise(platform::priority::Level::Highest);
        std::vector<std::uint8_t> buffer(MAX_DATAGRAM);
        auto busy_since = std::chrono::steady_clock::now();  // when it last waited for a datagram
        while (!stop->load(std::memory_order_acquire)) {
            // A zero-time poll tells a datagram already waiting (busy) apart from an idle socket
            // (sleep).
            if (!socket.wait_readable(0)) {
                // It sleeps: its busy time starts again.
                const bool ready = breaker ? socket.wait_readable(*breaker) : socket.wait_readable(STOP_LOOK_MS);
                busy_since = std::chrono::steady_clock::now();
                if (!ready) continue;
            } else if (std::chrono::steady_clock::now() - busy_since > MOST_BUSY) {
                std::this_thread::sleep_for(REST);
                busy_since = std::chrono::steady_clock::now();
            }
            Address from;
            const auto size = socket.receive(buffer, from);
            // Checked again after receiving, so a datagram that woke the loop during a stop is not
            // acted on.
            if (stop->load(std::memory_order_acquire)) break;
            if (!size) continue;
            // Datagrams from other processes are counted as refused and never decoded.
            if (!platform::socket_owner::sent_by_us(from)) {
                refused->fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            hear(std::span(buffer).first(*size), from);
        }
    });
}

void Listener::hear(std::span<const std::uint8_t> datagram, const Address& from) {
    // One reading of each clock for the whole datagram, so the messages of a
    // bundle share their frame and their due instant.
    const std::uint64_t frame = player.clock->ahead(player.lead);
    const Due arrived = std::chrono::steady_clock::now();
    const double wall_ntp_s = ntp_now_s();
    // `messages` is a member reused across datagrams, so it is cleared before each decode.
    messages.clear();
    element(datagram, false, 0, messages, 0);
    for (const Message& message : messages) {
        std::uint64_t message_frame = frame;
        Due due = arrived;
        if (message.timed) {
            const double delay = bundle_delay_s(message.time, wall_ntp_s);
            // A bundle dated further ahead than MOST_AHEAD_S is dropped and counted as ignored.
            if (delay > MOST_AHEAD_S) {
                ignored->fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            // The delay is converted to frames with saturation. At 48000 Hz, 0.5 s adds 24000
            // frames to the datagram's frame.
            message_frame = base::saturating_add(frame, tarnvik_core::numbers::saturate<std::uint64_t>(delay * player.clock->rate));
            due = arrived +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(delay));
        }
        Ask meaning = ask(message);
        // Pings and unreadable messages do not count as heard. Everything else is counted after it
        // has been carried out.
        const bool counted = !std::holds_alternative<asks::Ping>(meaning) &&
                             !std::holds_alternative<asks::NotUnderstood>(meaning);
        carry_out(message, std::move(meaning), message_frame, due, from);
        if (counted) heard->fetch_add(1, std::memory_order_relaxed);
    }
}

void Listener::carry_out(const Message& message, Ask&& meaning, std::uint64_t frame, Due due, const Address& from) {
    using player::TimedEvent;
    std::visit(
        [&](auto&& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, asks::Midi>) {
                std::uint8_t velocity = a.data2;
                // Only note-ons are shaped by the touch curve, along the OSC road; other statuses
                // keep their second data byte.
                if (a.status == 0x90) velocity = player.touch->note_on(touch::Road::Osc, velocity);
                // While live MIDI out is on, the message goes to the outside instrument at its due
                // instant instead of to the player.
                if (live_out->on()) {
                    live_out->send(due, {static_cast<std::uint8_t>(a.status | a.channel), a.data1, velocity});
                    return;
                }
                const std::array<std::uint8_t, 3> bytes{a.status, a.data1, velocity};
                for (auto& kind : player::parse_midi(bytes)) player.events.send(TimedEvent{frame, a.channel, kind});
            } else if constexpr (std::is_same_v<A, asks::AllNotesOff>) {
                if (live_out->on()) {
                    for (std::uint8_t channel = 0; channel < 16; ++channel) {
                        // Controller 123 (all notes off) is sent on each of the 16 channels,
                        // because the outside instrument has no single panic message.
                        live_out->send(due, {static_cast<std::uint8_t>(0xB0 | channel), 0x7B, 0x00});
                    }
                    return;
                }
                player.cmd.send(player::Cmd{player::Cmd::Panic{}});
            } else if constexpr (std::is_same_v<A, asks::Ping>) {
                // The pong answers to the sender's address and echoes the ping's own arguments
                // after the fixed ones.
                std::vector<Arg> args{std::int32_t{12}, name};
                args.insert(args.end(), message.args.begin(), message.args.end());
                socket.send_to(encode("/tq/pong", args), from);
            } else if constexpr (std::is_same_v<A, asks::MakeVideo>) {
                asks.video.send(VideoAsk{std::move(a.args), from, false});
            } else if constexpr (std::is_same_v<A, asks::CancelVideo>) {
                asks.video.send(VideoAsk{{}, from, true});
            } else if constexpr (std::is_same_v<A, asks::PictureColor>) {
                // Answered by the picture colours' own job, never on this thread:
                // reading a picture takes far longer than a datagram may wait.
                const auto* path = std::get_if<std::string>(&a.args.front());
                // Nothing is answered when the first argument is not a path or there is no picture
                // job.
                if (path && pictures) pictures->ask(*path, from);
            } else if constexpr (std::is_same_v<A, asks::Render>) {
                // `render_ask` builds the job request from the arguments and the sender's address.
                asks.render.send(render_ask(a.args, from));
            } else if constexpr (std::is_same_v<A, asks::Level>) {
                player.events.send(TimedEvent{frame, a.channel, tarnvik_core::midi::EventKind::Level{a.db}});
            } else if constexpr (std::is_same_v<A, asks::Tempo>) {
                player.events.send(TimedEvent{frame, 0, tarnvik_core::midi::EventKind::Tempo{a.bpm}});
            } else if constexpr (std::is_same_v<A, asks::Events>) {
                for (const auto& kind : a.kinds) player.events.send(TimedEvent{frame, a.channel, kind});
            } else if constexpr (std::is_same_v<A, asks::Preset>) {
                asks.preset.send(PresetAsk{std::move(a.name), a.force, from, a.channel});
            } else if constexpr (std::is_same_v<A, asks::Channels>) {
                asks.channels.send(ChannelsAsk{std::move(a.numbers), from});
            } else if constexpr (std::is_same_v<A, asks::Space>) {
                asks.space.send(SpaceAsk{std::move(a.name), from});
            } else if constexpr (std::is_same_v<A, asks::Limiting>) {
                const std::lock_guard lock(report->mutex);
                // Turning limiting on sets the sender as the report target, and turning it off
                // clears it. Waiters on `changed` are woken so they see the new target.
                report->to = a.on ? std::optional(from) : std::nullopt;
                report->changed.notify_all();
            } else if constexpr (std::is_same_v<A, asks::NotUnderstood>) {
                // Counted here as well as being left out of `heard`.
                ignored->fetch_add(1, std::memory_order_relaxed);
            }
        },
        std::move(meaning));
}

}  // namespace tarnvik::osc
