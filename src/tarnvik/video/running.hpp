#pragma once
// The window program's running video: `make::make` as the job "video" below
// the instrument's priority, its progress record, and its one result.
// Dropped unfinished, it cancels the job, waits for it and tells the
// requester how it ended: "done" or "failed" when the job had already made its
// result, "cancelled" when nothing was saved.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "tarnvik/base/job.hpp"
#include "tarnvik/platform/udp.hpp"
#include "tarnvik/video/make.hpp"

namespace tarnvik::video::hand {

class Running {
public:
    static Running start(make::Job job, std::optional<platform::udp::Address> reply_to);
    Running(Running&&) noexcept;
    Running& operator=(Running&&) noexcept;
    ~Running();

    // None while the job runs; then its one result, handed over once (a worker
    // that could not start ends with "The video couldn't be made: its work
    // stopped."). The owner sends the requester's "done", "failed" or
    // "cancelled" for a result it took.
    std::optional<std::expected<make::Made, std::string>> poll();

    const make::Watch& progress() const noexcept { return *watch_; }
    // Asks the job to stop; its end then comes as the cancel sentence (or its
    // result, when it was made first).
    void cancel() noexcept {
        if (watch_) watch_->cancel.store(true, std::memory_order_relaxed);
    }
    std::chrono::steady_clock::time_point started() const noexcept { return watch_->started; }
    const std::optional<platform::udp::Address>& reply_to() const noexcept { return reply_to_; }

private:
    using End = std::expected<make::Made, std::string>;
    Running() = default;
    void stop() noexcept;

    std::shared_ptr<make::Watch> watch_;
    // The job's end as the worker made it, kept for a drop before it was polled:
    // written by the worker before it ends, read by the owner after the join.
    std::shared_ptr<std::optional<End>> made_;
    base::Job<make::Made> job_;
    std::optional<platform::udp::Address> reply_to_;
    bool worker_ = false;  // the worker's thread was started
    bool done_ = false;    // the result was handed over (the owner reports it)
};

}  // namespace tarnvik::video::hand
