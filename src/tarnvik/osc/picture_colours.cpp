// The companion's picture colour requests, answered in turn by one job (picture_colours.hpp).
#include "tarnvik/osc/picture_colours.hpp"

#include <pthread.h>

#include <array>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "tarnvik/osc/requests.hpp"
#include "tarnvik/platform/priority.hpp"

namespace tarnvik::osc {

namespace {

constexpr std::string_view PICTURE_COLOUR_ADDRESS = "/tq/picture_color";

void send_picture_answer(const Address& to, std::string_view kind, std::string text) {
    const std::array<Arg, 2> args{std::string(kind), std::move(text)};
    send_reply(to, PICTURE_COLOUR_ADDRESS, args);
}

}  // namespace

std::string hex_colour_text(Rgb colour) {
    return fmt::format("#{:02X}{:02X}{:02X}", colour.red, colour.green, colour.blue);
}

PictureColours::PictureColours(ColourOf colour_of, UnreadableOf unreadable_of)
    : colour_of_(std::move(colour_of)), unreadable_of_(std::move(unreadable_of)) {}

PictureColours::~PictureColours() {
    base::Job<std::size_t> job;
    {
        // Cancelled under the lock, where the body looks before each request:
        // it takes no request after this one.
        const std::lock_guard lock(mutex_);
        job_.cancel();
        job = std::move(job_);
    }
    // Letting it go joins its thread, outside the lock its body takes.
}

void PictureColours::ask(std::filesystem::path path, const Address& from) {
    {
        const std::lock_guard lock(mutex_);
        if (waiting_.size() < PICTURES_WAITING) {
            waiting_.push_back(Request{std::move(path), from});
            if (working_) return;  // the running job looks at the queue before it ends
            try {
                // The job before, if any, has ended its body: letting it go only joins its thread.
                job_ = base::Job<std::size_t>::start(
                    "picture colour", [this](const base::JobControl& control) { return answer_waiting(control); });
                working_ = true;
            } catch (const std::system_error&) {
                waiting_.clear();  // the queue was empty with no job: only this request waited
            }
            return;
        }
    }
    send_picture_answer(from, "failed", std::string(TOO_MANY_PICTURES));
}

std::size_t PictureColours::answer_waiting(const base::JobControl& control) {
    // Started by the listener, it would read pictures at its real-time priority.
    platform::priority::to_normal();
    pthread_setname_np(pthread_self(), "picture colour");  // as the system's thread lists show it
    std::size_t answered = 0;
    for (;;) {
        std::optional<Request> request;
        {
            const std::lock_guard lock(mutex_);
            if (waiting_.empty() || control.cancelled()) {
                working_ = false;
                return answered;
            }
            request.emplace(std::move(waiting_.front()));
            waiting_.pop_front();
        }
        answer(*request);
        ++answered;
    }
}

void PictureColours::answer(const Request& request) const {
    std::expected<Rgb, std::string> colour;
    try {
        colour = colour_of_(request.path);
    } catch (...) {
        // Out of memory, say: the picture could not be read, and the asker hears so.
        try {
            colour = std::unexpected(unreadable_of_(request.path));
        } catch (...) {
            return;  // not even the sentence could be made; the requests after it are still answered
        }
    }
    try {
        if (colour) {
            send_picture_answer(request.from, "color", hex_colour_text(*colour));
        } else {
            send_picture_answer(request.from, "failed", std::move(colour.error()));
        }
    } catch (...) {
        // An answer that cannot be made is not sent; the job goes on.
    }
}

}  // namespace tarnvik::osc
