#pragma once
// An unbounded first-in first-out channel with any number of senders and one
// receiver, for the player's events and commands.
//
//   senders (any threads) ─► push: one atomic exchange ─► linked nodes ─► receiver
//
// A send allocates its node on the sender's thread and never blocks; it fails
// (false, the value dropped) once the receiver is gone. The receiving end takes
// no lock and never waits: it follows the links and finds nothing when the
// newest node is not linked yet. When every sender is gone and the queue is
// empty the channel reads as closed.
//
// The render thread receives in place (`next_in_place`): the value stays in its
// node until the next receive, and the node it leaves behind is chained onto a
// list of retired nodes that the render thread hands to the reclaim thread as
// one `Garbage` entry, so receiving never frees. Other receivers use
// `try_recv`, which frees at once.
//
// Both ends can ask how many values wait (sent, not yet received), so that a
// sender able to send in bursts can hold back until the receiver has caught up.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "tarnvik/player/garbage.hpp"

namespace tarnvik::player {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace channel_detail {

template <class T>
struct Node {
    std::atomic<Node*> next{nullptr};
    std::optional<T> value;
};

template <class T>
void delete_chain(Node<T>* node) noexcept {
    while (node != nullptr) {
        Node<T>* next = node->next.load(std::memory_order_relaxed);
        delete node;
        node = next;
    }
}

template <class T>
struct Shared {
    Shared() : head(new Node<T>), tail(head.load()) {}
    ~Shared() { delete_chain(tail); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    std::atomic<Node<T>*> head;          // the newest node; senders exchange it
    Node<T>* tail;                       // the node last received (or the first, empty one); receiver only
    std::atomic<std::size_t> senders{1};  // live Sender objects
    std::atomic<std::size_t> waiting{0};  // values sent and not yet received; senders add, the receiver takes off
    std::atomic<bool> receiving{true};    // false once the receiver is gone
};

}  // namespace channel_detail

template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) noexcept : shared_(other.shared_) {
        if (shared_) shared_->senders.fetch_add(1, std::memory_order_relaxed);
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~Sender() {
        if (shared_) shared_->senders.fetch_sub(1, std::memory_order_release);
    }

    // Queues `value`; false (and nothing queued) when the receiver is gone.
    bool send(T value) const {
        if (!shared_ || !shared_->receiving.load(std::memory_order_acquire)) return false;
        auto* node = new channel_detail::Node<T>;
        node->value.emplace(std::move(value));
        shared_->waiting.fetch_add(1, std::memory_order_relaxed);
        channel_detail::Node<T>* prev = shared_->head.exchange(node, std::memory_order_acq_rel);
        prev->next.store(node, std::memory_order_release);
        return true;
    }

    // How many values wait in the channel (0 without one). A count that moves
    // as the other ends send and receive.
    std::size_t waiting() const noexcept { return shared_ ? shared_->waiting.load(std::memory_order_relaxed) : 0; }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        std::swap(shared_, other.shared_);
        std::swap(retired_, other.retired_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    ~Receiver() {
        if (shared_) shared_->receiving.store(false, std::memory_order_release);
        channel_detail::delete_chain(retired_);
    }

    // The next value, moved out, or none when nothing is queued. Frees a node.
    std::optional<T> try_recv() {
        T* value = next_in_place();
        if (value == nullptr) return std::nullopt;
        std::optional<T> out(std::move(*value));
        channel_detail::delete_chain(std::exchange(retired_, nullptr));
        return out;
    }

    // The next value where it lies (valid until the next receive), or null when
    // nothing is queued. Never allocates, frees or waits.
    T* next_in_place() noexcept {
        if (!shared_) return nullptr;
        channel_detail::Node<T>* tail = shared_->tail;
        channel_detail::Node<T>* next = tail->next.load(std::memory_order_acquire);
        if (next == nullptr) return nullptr;
        shared_->tail = next;
        shared_->waiting.fetch_sub(1, std::memory_order_relaxed);
        // The node left behind joins the retired chain, newest first.
        tail->next.store(retired_, std::memory_order_relaxed);
        retired_ = tail;
        return &*next->value;
    }

    // The nodes left behind so far, as one entry for the reclaim thread (empty
    // when there are none); the receiver holds none of them afterwards.
    Garbage take_retired() noexcept {
        channel_detail::Node<T>* chain = std::exchange(retired_, nullptr);
        if (chain == nullptr) return {};
        return Garbage{chain, [](void* p) noexcept {
                           channel_detail::delete_chain(static_cast<channel_detail::Node<T>*>(p));
                       }};
    }

    // How many values wait in the channel (see Sender::waiting).
    std::size_t waiting() const noexcept { return shared_ ? shared_->waiting.load(std::memory_order_relaxed) : 0; }

    // True when nothing is queued now (a sender may be about to link a value).
    bool empty() const noexcept {
        return !shared_ || shared_->tail->next.load(std::memory_order_acquire) == nullptr;
    }

    // True when every sender is gone and nothing is left to receive.
    bool closed() const noexcept {
        if (!shared_) return true;
        if (shared_->senders.load(std::memory_order_acquire) != 0) return false;
        return shared_->tail->next.load(std::memory_order_acquire) == nullptr;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<channel_detail::Shared<T>> shared_;
    channel_detail::Node<T>* retired_ = nullptr;  // nodes already received, not yet handed over
};

// A new channel: its first sender and its receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto shared = std::make_shared<channel_detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace tarnvik::player
