// The running video job: its worker thread as the system sees it, and the
// replies its requester hears when the job starts and when it is dropped.
#include "tarnvik/video/running.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/test_engines.hpp"
#include "support/scratch_folder.hpp"
#include "tarnvik/osc/packets.hpp"
#include "tarnvik/platform/priority.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/stream/engine.hpp"

namespace tarnvik::video::hand {
namespace {

namespace fs = std::filesystem;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;
using make::BuiltEngine;

// One decoded "/tq/video" message. number starts at -1, so a message without exactly three
// arguments shows up as an empty kind with -1 and can't pass for a real reply.
struct RunningReply {
    std::string kind;
    std::int32_t number = -1;
    std::string text;
    friend bool operator==(const RunningReply&, const RunningReply&) = default;
};

// Lets gtest print replies in its failure messages.
std::ostream& operator<<(std::ostream& out, const RunningReply& r) {
    return out << r.kind << " " << r.number << " \"" << r.text << "\"";
}

// Where the replies arrive: a loopback socket of the test's own.
class RunningRequester {
public:
    // Port 0 lets the system pick a free loopback port; if binding fails, the socket stays
    // default-built and address() reports port 0.
    RunningRequester() {
        auto bound = platform::udp::Socket::bind_loopback(0);
        if (bound) socket_ = std::move(*bound);
    }
    platform::udp::Address address() const { return {0x7F000001, socket_.local_port().value_or(0)}; }

    // The replies that arrive until `count` came or a second passed without one.
    std::vector<RunningReply> replies(std::size_t count) {
        std::vector<RunningReply> got;
        std::vector<std::uint8_t> buffer(4096);
        // Waits at most 1000 ms for each datagram, so asking for more replies than will come ends
        // one idle second after the last one.
        while (got.size() < count && socket_.wait_readable(1000)) {
            platform::udp::Address from;
            const auto n = socket_.receive(buffer, from);
            if (!n) break;
            // A datagram is decoded into a sequence of messages, and each message is collected.
            for (const auto& message : osc::decode(std::span(buffer).first(*n))) {
                EXPECT_EQ(message.address, "/tq/video");
                RunningReply r;
                // std::get throws if an argument has another type, which fails the test.
                if (message.args.size() == 3) {
                    r.kind = std::get<std::string>(message.args[0]);
                    r.number = std::get<std::int32_t>(message.args[1]);
                    r.text = std::get<std::string>(message.args[2]);
                }
                got.push_back(r);
            }
        }
        return got;
    }

private:
    platform::udp::Socket socket_;
};

// The kernel's view of a thread of this process: its name and nice value.
struct RunningTaskSeen {
    int id = 0;
    int nice = 0;
};

// Scans the threads of this process under /proc/self/task, which is Linux-specific, and returns
// the first one whose comm equals name.
std::optional<RunningTaskSeen> running_task_named(const std::string& name) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != name) continue;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        // Fields after the name in parentheses, from the state (field 3): the nice value is field 19.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        // Reads fields 3 to 19 in turn, leaving field 19 in `field`.
        for (int i = 3; i <= 19 && fields >> field; ++i) {}
        // The task directory's name is the thread's id.
        return RunningTaskSeen{std::stoi(task.path().filename().string()), std::stoi(field)};
    }
    return std::nullopt;
}

class VideoRunning : public ::testing::Test {
protected:
    tarnvik::testing::ScratchFolder scratch{"video-running"};
    fs::path folder = scratch.path();
    RunningRequester requester;

    // Writes song.mid holding one half-second note of key 60, or with notes = false only a sustain
    // event, which the job rejects as having no notes. Videos go to folder/videos, the engine is a
    // BurstEngine, and the end card is off.
    make::Job job(bool notes = true) {
        std::vector<Event> events;
        if (notes) {
            events.push_back({EventKind::NoteOn{60, 100}, 0.0, 0});
            events.push_back({EventKind::NoteOff{60}, 0.5, 0});
        } else {
            events.push_back({EventKind::Sustain{127}, 0.5, 0});
        }
        const auto bytes = tarnvik_core::midi::to_smf(events);
        std::ofstream(folder / "song.mid", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        make::Job j;
        j.midi = folder / "song.mid";
        j.folder = folder / "videos";
        j.engine = [](double) -> BuiltEngine { return std::make_unique<tarnvik::testing::BurstEngine>(); };
        j.look.title = "Song";
        j.look.card = false;
        return j;
    }

    std::vector<std::string> videos_folder() const { return tarnvik::testing::names_in(folder / "videos"); }
};

// Polls every millisecond, up to 30000 times; it returns false on timeout, so the ASSERT fails
// instead of the test hanging.
template <class Ready>
bool running_wait_for(Ready ready) {
    for (int i = 0; i < 30000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(VideoRunning, ItsWorkerIsTheVideoThreadBelowTheOthersAndADropDuringTheSoundCancels) {
    // The engine factory blocks until `release` is set, holding the job inside its sound step
    // while the thread is inspected.
    std::atomic<bool> in_sound{false}, release{false};
    make::Job j = job();
    j.engine = [&](double) -> BuiltEngine {
        in_sound.store(true);
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::make_unique<tarnvik::testing::BurstEngine>();
    };
    const std::optional<int> own_nice = platform::priority::nice_of();
    ASSERT_TRUE(own_nice);
    std::optional<Running> running = Running::start(std::move(j), requester.address());
    ASSERT_TRUE(running_wait_for([&] { return in_sound.load(); }));

    const auto seen = running_task_named("video");
    ASSERT_TRUE(seen) << "no thread named video";
    // The worker runs 5 nice levels below its owner, held to Linux's limit of 19: for example, 0
    // becomes 5 and 17 becomes 19.
    EXPECT_EQ(seen->nice, std::min(*own_nice + 5, 19));
    EXPECT_EQ(platform::priority::nice_of(), own_nice);  // the owner's thread stays where it was
    EXPECT_EQ(running->progress().seconds_left.load(), make::NO_ESTIMATE);
    // No result is available while the job is still running.
    EXPECT_FALSE(running->poll());

    // The engine is let go only after the drop has asked the job to stop.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.store(true);
    });
    // Dropping the handle blocks until the worker has ended: the releaser only lets the engine
    // return 50 ms later, and right after the reset there is no thread named video any more.
    running.reset();
    releaser.join();
    EXPECT_FALSE(running_task_named("video"));
    // Asking for three replies waits out the idle second and shows that only two came: started,
    // then cancelled. No file is left in the videos folder.
    EXPECT_EQ(requester.replies(3), (std::vector<RunningReply>{{"started", 0, ""}, {"cancelled", 0, ""}}));
    EXPECT_EQ(videos_folder(), std::vector<std::string>{});
}

// A job that made its video before the drop reports it as done, not cancelled.
TEST_F(VideoRunning, ADropAfterTheVideoWasMadeReportsItDone) {
    std::optional<Running> running = Running::start(job(), requester.address());
    // Waiting for permille to reach 1000 lets the job finish making the video before the handle is
    // dropped.
    ASSERT_TRUE(running_wait_for([&] { return running->progress().permille.load() == 1000; }));
    running.reset();
    const auto replies = requester.replies(3);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], (RunningReply{"started", 0, ""}));
    EXPECT_EQ(replies[1].kind, "done");
    EXPECT_EQ(replies[1].number, 100);
    // The done reply carries 100 and the absolute path of a file that exists, which is also the
    // only entry in the videos folder.
    EXPECT_TRUE(fs::path(replies[1].text).is_absolute()) << replies[1].text;
    EXPECT_TRUE(fs::exists(replies[1].text));
    EXPECT_EQ(videos_folder(), std::vector<std::string>{fs::path(replies[1].text).filename().string()});
}

// The owner takes the result once; dropping the handle then says nothing more.
TEST_F(VideoRunning, TheResultIsHandedOverOnce) {
    std::optional<Running> running = Running::start(job(false), requester.address());
    std::optional<std::expected<make::Made, std::string>> end;
    // The result is stored inside the lambda because poll hands it over only once; a later call
    // would return nothing.
    ASSERT_TRUE(running_wait_for([&] { return (end = running->poll()).has_value(); }));
    ASSERT_FALSE(*end);
    EXPECT_EQ(end->error(), "This MIDI file has no notes, so there's nothing to make a video of.");
    EXPECT_FALSE(running->poll());
    running.reset();
    // After the result was taken, dropping the handle sends no further reply: only "started"
    // arrives, even though two were asked for.
    EXPECT_EQ(requester.replies(2), (std::vector<RunningReply>{{"started", 0, ""}}));
}

}  // namespace
}  // namespace tarnvik::video::hand
