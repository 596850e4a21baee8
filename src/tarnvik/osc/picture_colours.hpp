#pragma once
// The companion's picture colour requests ("/tq/picture_color" with a
// picture's path), answered with the colour the video maker gives the notes
// over that picture: "/tq/picture_color" ("color", "#RRGGBB") or ("failed",
// the sentence saying why), from a fresh loopback socket to the asker. Every
// request the job takes is answered: a colour function that fails by an
// exception gets the owner's sentence for an unreadable picture.
//
//   listener ─ ask(path, from) ─► queue (PICTURES_WAITING) ─► job "picture colour":
//               │                   for each request in turn: colour_of(path) ─► answer
//               └─ queue full: ("failed", TOO_MANY_PICTURES) at once
//
// Reading a picture takes time and memory (a picture of up to 100 megapixels
// is allowed), and any program of the user's can ask: one job at a time and a
// short queue keep what a flood of requests can make the program hold to one
// picture's reading. The job ends when the queue is empty and the next
// request starts the next one; one lock covers the queue and the job's end,
// so no request is left waiting with no job to answer it.
//
// The queue outlives any one OSC service: its owner (the live state's OSC
// side, or the tool's play command) hands the same one to each service it
// starts, so a restart of the service never waits for a picture. The colour
// function comes from the owner too: the video maker stands above OSC.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "tarnvik/base/job.hpp"
#include "tarnvik/platform/udp.hpp"

namespace tarnvik::osc {

// A colour as red, green and blue bytes.
struct Rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// "#RRGGBB": "#" and each byte as two upper-case hexadecimal digits.
std::string hex_colour_text(Rgb colour);

// The notes' colour over a picture, or the sentence saying why there is none.
// Called on the job's thread, one picture at a time.
using ColourOf = std::function<std::expected<Rgb, std::string>(const std::filesystem::path&)>;

// The sentence for a picture that cannot be read, answered when ColourOf
// fails by an exception (memory, say) rather than with a sentence.
using UnreadableOf = std::function<std::string(const std::filesystem::path&)>;

// Requests that wait for the job, besides the one it works on.
inline constexpr std::size_t PICTURES_WAITING = 4;
// The answer to a request beyond them.
inline constexpr std::string_view TOO_MANY_PICTURES =
    "Too many picture colour requests at once; try again in a moment.";

class PictureColours {
public:
    PictureColours(ColourOf colour_of, UnreadableOf unreadable_of);
    // Cancels the job, which ends before its next request (requests still
    // waiting go unanswered), and waits for it: at most the end of the one
    // picture it reads. No thread is left behind.
    ~PictureColours();
    PictureColours(const PictureColours&) = delete;
    PictureColours& operator=(const PictureColours&) = delete;

    // Queues the request of `from` for `path` and starts the job if none
    // runs; with PICTURES_WAITING requests waiting already, answers ("failed",
    // TOO_MANY_PICTURES) at once instead. A job that cannot be started leaves
    // the request unanswered. Never waits for a picture.
    void ask(std::filesystem::path path, const platform::udp::Address& from);

private:
    struct Request {
        std::filesystem::path path;
        platform::udp::Address from;
    };

    // The job's body: the waiting requests in turn, until none waits or the job is cancelled.
    std::size_t answer_waiting(const base::JobControl& control);
    void answer(const Request& request) const;

    const ColourOf colour_of_;
    const UnreadableOf unreadable_of_;
    std::mutex mutex_;               // over `waiting_`, `working_` and `job_`
    std::deque<Request> waiting_;    // at most PICTURES_WAITING; ask() pushes, the job pops
    bool working_ = false;           // a job runs and will look at `waiting_` again before it ends
    base::Job<std::size_t> job_;     // the last one started (its value: the requests it answered)
};

}  // namespace tarnvik::osc
