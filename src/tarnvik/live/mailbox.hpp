#pragma once
// A one-message channel from a worker thread to the window thread, and the
// worker itself: the tick polls the box without waiting, and a worker that
// ends without sending (it failed) leaves the box reading as closed.
//
//   worker thread: body ─► Post::send ─► box ◄─ Mailbox::poll (window thread, never waits)
//                  └─ body throws: caught, one line on standard error, the box closes
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "tarnvik/base/thread_entry.hpp"

namespace tarnvik::live {

template <class T>
struct MailboxState {
    std::mutex mutex;
    std::optional<T> message;
    bool closed = false;  // the sender is gone
};

// The worker's end: sends at most one message; the box closes when it goes.
template <class T>
class Post {
public:
    explicit Post(std::shared_ptr<MailboxState<T>> state) : state_(std::move(state)) {}
    Post(Post&&) noexcept = default;
    Post& operator=(Post&&) noexcept = delete;
    ~Post() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }
    void send(T message) {
        std::lock_guard lock(state_->mutex);
        state_->message = std::move(message);
    }

private:
    std::shared_ptr<MailboxState<T>> state_;
};

// The window thread's end, with the worker's thread, joined once its answer is in.
template <class T>
class Mailbox {
public:
    enum class Poll { Empty, Arrived, Closed };

    // Starts `body(post)` on a thread of its own, named `name` in failure lines.
    template <class Body>
    static Mailbox start(std::string_view name, Body body) {
        Mailbox box;
        box.state_ = std::make_shared<MailboxState<T>>();
        box.thread_ = std::thread([post = Post<T>(box.state_), name, body = std::move(body)]() mutable {
            base::guarded(name, [&] { body(post); });
        });
        return box;
    }

    Mailbox() = default;
    Mailbox(Mailbox&&) noexcept = default;
    Mailbox& operator=(Mailbox&& other) noexcept {
        finish();
        state_ = std::move(other.state_);
        thread_ = std::move(other.thread_);
        return *this;
    }
    ~Mailbox() { finish(); }

    // Empty: nothing yet. Arrived: `into` holds the message. Closed: the worker
    // ended without one. After Arrived or Closed the worker's thread is joined.
    Poll poll(std::optional<T>& into) {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->message) {
                into = std::move(state_->message);
                state_->message.reset();
            } else if (!state_->closed) {
                return Poll::Empty;
            }
        }
        if (thread_.joinable()) thread_.join();
        return into ? Poll::Arrived : Poll::Closed;
    }

    // Lets the worker run on its own: dropping the box then no longer waits
    // for it (a box the user answers may take as long as the user likes), and
    // its answer, if it comes, is discarded.
    void let_run() {
        if (thread_.joinable()) thread_.detach();
    }

private:
    // A worker still running when its box goes is waited for: it owns copies
    // only, and the live state's end should not leave threads behind.
    void finish() {
        if (thread_.joinable()) thread_.join();
    }
    std::shared_ptr<MailboxState<T>> state_;
    std::thread thread_;
};

}  // namespace tarnvik::live
