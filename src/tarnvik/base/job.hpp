#pragma once
// Background work: one job type. A job runs its body on a thread of its own;
// its owner polls it without ever waiting, and reads its end once: the body's
// value, or the sentence of its failure (an error the body returned, or what
// escaped it). Nothing is thrown on the owner's thread.
//
//   owner ─ Job::start(name, body) ─► thread: guarded(body(control)) ─► end: value | sentence
//     ├─ poll(): none while the body runs, then the end (handed over once, the thread joined)
//     ├─ cancel() ─► control.cancelled() in the body; control.progress(…) ─► progress()
//     └─ letting the job go cancels it and waits for its thread, unless it was let run
//
// What escapes the body is also reported on standard error, as every thread's
// entry reports it (`guarded`), and the failure's sentence is its `what()`.
#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "tarnvik/base/thread_entry.hpp"

namespace tarnvik::base {

// What a job's body is handed: whether its owner asked it to stop, and where
// it tells how far it has come. A body that never looks runs to its end.
class JobControl {
public:
    bool cancelled() const noexcept { return cancel_.load(std::memory_order_relaxed); }
    // Thousandths done, 0 to 1000.
    void progress(std::uint32_t thousandths) noexcept { progress_.store(thousandths, std::memory_order_relaxed); }

private:
    template <class>
    friend class Job;
    std::atomic<bool> cancel_{false};         // the owner sets, the body reads
    std::atomic<std::uint32_t> progress_{0};  // the body writes, the owner reads
};

template <class T>
class Job {
public:
    // How a job ended: the body's value, or the sentence of its failure.
    using End = std::expected<T, std::string>;

    // Starts `body(control)` on a thread of its own, named `name` in the line a
    // failure writes on standard error. The body returns a T, or an
    // std::expected<T, std::string> whose error is the failure's sentence.
    template <class Body>
    static Job start(std::string_view name, Body body) {
        Job job;
        job.state_ = std::make_shared<State>();
        job.thread_ = std::thread([state = job.state_, name = std::string(name), body = std::move(body)]() mutable {
            guarded(name, [&] {
                try {
                    state->finish(run(body, *state));
                } catch (const std::exception& e) {
                    state->finish(std::unexpected(std::string(e.what())));
                    throw;  // and `guarded` reports it
                } catch (...) {
                    state->finish(std::unexpected(std::string("an unknown failure")));
                    throw;
                }
            });
            // Even when the failure could not be written down, the job reads as ended.
            state->ended.store(true, std::memory_order_release);
        });
        return job;
    }

    Job() = default;  // holds no job
    Job(Job&&) noexcept = default;
    Job& operator=(Job&& other) noexcept {
        if (this != &other) {
            finish();
            state_ = std::move(other.state_);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    ~Job() { finish(); }

    // The body has not ended yet. Never waits.
    bool running() const noexcept { return state_ && !state_->ended.load(std::memory_order_acquire); }

    // None while the body runs; then its end, handed over once (the thread is
    // joined first, unless the job was let run). A job that holds nothing, or
    // whose end was handed over, finds none. Never waits for the body.
    std::optional<End> poll() {
        if (!state_ || state_->handed || running()) return std::nullopt;
        state_->handed = true;
        if (thread_.joinable()) thread_.join();  // the body has ended: only its thread's exit is left
        if (!state_->end) return End(std::unexpect, "an unknown failure");
        return std::move(*state_->end);
    }

    // Asks the body to stop; a body that looks ends early, one that does not runs to its end.
    void cancel() noexcept {
        if (state_) state_->cancel_.store(true, std::memory_order_relaxed);
    }
    // Thousandths done, as the body last said.
    std::uint32_t progress() const noexcept { return state_ ? state_->progress_.load(std::memory_order_relaxed) : 0; }

    // Lets the body run on its own: letting the job go then neither cancels it
    // nor waits for it (a box the user answers may take as long as the user
    // likes). Its end can still be polled while the job is kept.
    void let_run() noexcept {
        if (thread_.joinable()) thread_.detach();
    }

private:
    struct State : JobControl {
        // Written once by the body's thread before `ended`; read by the owner only after it.
        std::optional<End> end;
        std::atomic<bool> ended{false};
        bool handed = false;  // the owner has taken the end; the owner's alone

        void finish(End value) {
            end = std::move(value);
            ended.store(true, std::memory_order_release);
        }
    };

    template <class Body>
    static End run(Body& body, JobControl& control) {
        using Returned = std::invoke_result_t<Body&, JobControl&>;
        if constexpr (std::is_same_v<Returned, T>) {
            return End(std::in_place, body(control));
        } else {
            static_assert(std::is_same_v<Returned, End>, "a job's body returns T or std::expected<T, std::string>");
            return body(control);
        }
    }

    // A job still running when it goes is asked to stop and waited for: it
    // owns copies only, and no owner should leave threads behind.
    void finish() noexcept {
        if (!thread_.joinable()) return;  // none, handed over, or let run
        cancel();
        thread_.join();
    }

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace tarnvik::base
