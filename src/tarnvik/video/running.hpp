#pragma once
// The window program's running video: `make::make` as the job "video" below
// the instrument's priority, its progress record, and its one result.
// Dropped unfinished, it cancels the job and waits for it.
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

    // None while the job runs; then its one result, handed over once.
    std::optional<std::expected<make::Made, std::string>> poll();

    const make::Watch& progress() const noexcept { return *watch_; }
    std::chrono::steady_clock::time_point started() const noexcept { return watch_->started; }
    const std::optional<platform::udp::Address>& reply_to() const noexcept { return reply_to_; }

private:
    Running() = default;
    std::shared_ptr<make::Watch> watch_;
    base::Job<make::Made> job_;
    std::optional<platform::udp::Address> reply_to_;
    bool done_ = false;  // the result was handed over (and reported)
};

}  // namespace tarnvik::video::hand
