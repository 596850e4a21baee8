#include "tarnvik/video/running.hpp"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/platform/priority.hpp"
#include "tarnvik/video/replies.hpp"

namespace tarnvik::video::hand {

namespace {

// Nice steps below the instrument's normal threads: the video's worker, and
// the threads it starts (the sound's renderers, the encoder's), give way to
// the window and the player.
constexpr int RUNNING_NICE_STEPS = 5;

constexpr std::string_view RUNNING_NO_RESULT = "The video couldn't be made: its work stopped.";

}  // namespace

Running Running::start(make::Job job, std::optional<platform::udp::Address> reply_to) {
    Running running;
    running.watch_ = std::make_shared<make::Watch>();
    running.made_ = std::make_shared<std::optional<End>>();
    running.reply_to_ = reply_to;
    try {
        running.job_ = base::Job<make::Made>::start(
            "video", [job = std::move(job), watch = running.watch_, made = running.made_](base::JobControl&) mutable {
                platform::priority::lower(RUNNING_NICE_STEPS);  // before anything else; a refusal is no reason to stop
                pthread_setname_np(pthread_self(), "video");
                End end = make::make(std::move(job), *watch);
                *made = end;
                return end;
            });
        running.worker_ = true;
    } catch (const std::system_error&) {
        // No thread: the job is dropped, and the owner finds it ended without a result.
    }
    reply(running.reply_to_, "started", 0, "");
    return running;
}

Running::Running(Running&& other) noexcept
    : watch_(std::move(other.watch_)),
      made_(std::move(other.made_)),
      job_(std::move(other.job_)),
      reply_to_(std::move(other.reply_to_)),
      worker_(std::exchange(other.worker_, false)),
      done_(std::exchange(other.done_, true)) {}

Running& Running::operator=(Running&& other) noexcept {
    if (this != &other) {
        stop();
        watch_ = std::move(other.watch_);
        made_ = std::move(other.made_);
        job_ = std::move(other.job_);
        reply_to_ = std::move(other.reply_to_);
        worker_ = std::exchange(other.worker_, false);
        done_ = std::exchange(other.done_, true);
    }
    return *this;
}

Running::~Running() { stop(); }

std::optional<std::expected<make::Made, std::string>> Running::poll() {
    if (done_ || !watch_) return std::nullopt;
    if (!worker_) {
        done_ = true;
        return End(std::unexpect, std::string(RUNNING_NO_RESULT));
    }
    auto end = job_.poll();
    if (end) done_ = true;
    return end;
}

void Running::stop() noexcept {
    if (done_ || !watch_) return;
    done_ = true;
    watch_->cancel.store(true, std::memory_order_relaxed);
    job_ = {};  // cancels and waits for the worker
    // The worker may have made its result before it saw the cancel: a video in
    // its folder is reported as saved, a failure as failed.
    const End* made = made_ && *made_ ? &**made_ : nullptr;
    try {
        if (made && made->has_value())
            reply(reply_to_, "done", 100, base::lossy((*made)->path.string()));
        else if (made && made->error() != make::CANCELLED)
            reply(reply_to_, "failed", 0, made->error());
        else
            reply(reply_to_, "cancelled", 0, "");
    } catch (...) {
        // Out of memory for the path's text: the reply is lost, as a failed send is.
    }
}

}  // namespace tarnvik::video::hand
