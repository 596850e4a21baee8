#pragma once
// The requests that need the live state, as the OSC listener hands them to the
// window thread: five queues of a few requests each, read by the tick without
// waiting. Every request carries the address it came from; answers go there.
//
//   listener ─► send: room? queue it : drop the newest or the oldest, count it ─► queue ─► tick
//
// A peer that floods one kind of request keeps at most `ASKS_KEPT` of it
// waiting, so memory stays flat and a request after the flood is answered
// within a few frames.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnvik/osc/packets.hpp"
#include "tarnvik/platform/udp.hpp"

namespace tarnvik::osc {

using platform::udp::Address;

// "/tq/preset" (a name) and "/tq/presets" (the list).
struct PresetAsk {
    std::optional<std::string> name;  // none: a list request
    bool force = false;
    Address from;
    std::uint8_t channel = 0;  // 0 the whole program, 1..16 the layer listening on that channel
};

// "/tq/channels": one number per layer in slot order, 0 all channels, 1..16 one.
struct ChannelsAsk {
    std::vector<std::int64_t> channels;
    Address from;
};

// "/tq/space": the room asked for.
struct SpaceAsk {
    std::string name;
    Address from;
};

// "/tq/make_video" (its arguments) and "/tq/cancel_video" (none).
struct VideoAsk {
    std::vector<Arg> args;
    Address from;
    bool cancel = false;
};

// "/tq/render": a part file rendered into `out`.
struct RenderAsk {
    std::filesystem::path part;
    std::filesystem::path out;
    std::int32_t id = 0;          // echoed in the answer
    std::optional<double> rate;   // Hz, 8000..192000; none: the player's rate
    std::optional<float> level;   // dB, -60..12
    std::optional<Address> reply;

    // Sends "/tq/rendered" (id, kind, out, text) to `reply`; nothing without one.
    void answer(std::string_view kind, std::string_view text) const;
};

// Sends one message from a fresh loopback socket; a reply that cannot be sent is dropped.
void send_reply(const Address& to, std::string_view address, std::span<const Arg> args);

// Builds the render request of "/tq/render"'s arguments (the first two texts).
RenderAsk render_ask(const std::vector<Arg>& args, const Address& from);

// [section] bounded queues

// Requests of one kind that wait at most, whatever a peer sends.
inline constexpr std::size_t ASKS_KEPT = 8;

// Which request a full queue lets go.
enum class WhenFull {
    DropNewest,  // the oldest stay: each request wants its own answer
    DropOldest,  // the newest win: a setting, where the last one asked for holds
};

template <class T>
class AskSender;
template <class T>
class AskReceiver;

namespace ask_queue_detail {

template <class T>
struct Shared {
    std::mutex mutex;    // held only to move one request in or out; never by the render thread
    std::deque<T> kept;  // at most `most`; senders push, the receiver pops
    std::size_t most = ASKS_KEPT;
    WhenFull when_full = WhenFull::DropNewest;
    std::shared_ptr<std::atomic<std::uint64_t>> dropped;  // senders add the requests let go
    std::atomic<bool> receiving{true};                    // false once the receiver is gone
};

}  // namespace ask_queue_detail

// The listener's end of a bounded queue; copies share it.
template <class T>
class AskSender {
public:
    AskSender() = default;

    // Queues `value`; with the queue full, the oldest request or `value` itself
    // is let go, as the queue was made, and counted in its `dropped`. False
    // when `value` was let go or the receiver is gone.
    bool send(T value) const {
        if (!shared_ || !shared_->receiving.load(std::memory_order_acquire)) return false;
        std::optional<T> let_go;  // like `value` when not queued, destroyed once the lock is released
        bool queued = true;
        {
            const std::lock_guard lock(shared_->mutex);
            if (shared_->kept.size() >= shared_->most) {
                shared_->dropped->fetch_add(1, std::memory_order_relaxed);
                if (shared_->when_full == WhenFull::DropNewest) {
                    queued = false;
                } else {
                    let_go.emplace(std::move(shared_->kept.front()));
                    shared_->kept.pop_front();
                }
            }
            if (queued) shared_->kept.push_back(std::move(value));
        }
        return queued;
    }

private:
    template <class U>
    friend std::pair<AskSender<U>, AskReceiver<U>> ask_queue(std::size_t, WhenFull,
                                                               std::shared_ptr<std::atomic<std::uint64_t>>);
    explicit AskSender(std::shared_ptr<ask_queue_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<ask_queue_detail::Shared<T>> shared_;
};

// The window thread's end: the one receiver.
template <class T>
class AskReceiver {
public:
    AskReceiver() = default;
    AskReceiver(AskReceiver&&) noexcept = default;
    AskReceiver& operator=(AskReceiver&& other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    AskReceiver(const AskReceiver&) = delete;
    ~AskReceiver() {
        if (shared_) shared_->receiving.store(false, std::memory_order_release);
    }

    // The oldest request waiting, or none. Never waits longer than a sender's push.
    std::optional<T> try_recv() {
        if (!shared_) return std::nullopt;
        const std::lock_guard lock(shared_->mutex);
        if (shared_->kept.empty()) return std::nullopt;
        std::optional<T> out(std::move(shared_->kept.front()));
        shared_->kept.pop_front();
        return out;
    }

    // How many requests wait now.
    std::size_t waiting() const {
        if (!shared_) return 0;
        const std::lock_guard lock(shared_->mutex);
        return shared_->kept.size();
    }

private:
    template <class U>
    friend std::pair<AskSender<U>, AskReceiver<U>> ask_queue(std::size_t, WhenFull,
                                                               std::shared_ptr<std::atomic<std::uint64_t>>);
    explicit AskReceiver(std::shared_ptr<ask_queue_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<ask_queue_detail::Shared<T>> shared_;
};

// A new queue holding at most `most` requests (one at least), letting go as `when_full`
// says; each request let go adds one to `dropped`.
template <class T>
std::pair<AskSender<T>, AskReceiver<T>> ask_queue(std::size_t most, WhenFull when_full,
                                                  std::shared_ptr<std::atomic<std::uint64_t>> dropped) {
    auto shared = std::make_shared<ask_queue_detail::Shared<T>>();
    shared->most = std::max<std::size_t>(most, 1);
    shared->when_full = when_full;
    shared->dropped = dropped ? std::move(dropped) : std::make_shared<std::atomic<std::uint64_t>>(0);
    return {AskSender<T>(shared), AskReceiver<T>(shared)};
}

// [section] the five kinds

// The receiving ends, kept by the service for whoever answers.
struct Asks {
    AskReceiver<VideoAsk> video;
    AskReceiver<RenderAsk> render;
    AskReceiver<PresetAsk> preset;
    AskReceiver<ChannelsAsk> channels;
    AskReceiver<SpaceAsk> space;
};

// The sending ends, held by the listener.
struct AskSenders {
    AskSender<VideoAsk> video;
    AskSender<RenderAsk> render;
    AskSender<PresetAsk> preset;
    AskSender<ChannelsAsk> channels;
    AskSender<SpaceAsk> space;
};

// Five new queues of `ASKS_KEPT` requests. Videos, renders and presets (and
// preset lists) each want their own answer: the oldest stay. The channels and
// the room are settings: the newest win. Every request let go adds one to
// `dropped` (the service's count of messages it could not use), or to a count
// of their own without one.
std::pair<AskSenders, Asks> ask_channels(std::shared_ptr<std::atomic<std::uint64_t>> dropped = nullptr);

}  // namespace tarnvik::osc
