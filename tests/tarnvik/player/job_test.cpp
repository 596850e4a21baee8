// The one job type: its end as the owner polls it, its failures, cancel,
// progress, and what letting it go waits for. It sits with the player's checks
// so that ThreadSanitizer runs it too.
#include "tarnvik/base/job.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace tarnvik::base {
namespace {

using namespace std::chrono_literals;

// True once `condition` holds; false when it still does not after ten seconds.
template <class Condition>
bool eventually(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A door the test opens: a body waits at it, the owner's thread never does.
struct Gate {
    std::promise<void> opened;
    std::shared_future<void> door = opened.get_future().share();
    void open() { opened.set_value(); }
};

// Polls until the end comes; the test's own wait, with a limit.
template <class T>
std::optional<typename Job<T>::End> end_of(Job<T>& job) {
    std::optional<typename Job<T>::End> end;
    eventually([&] { return (end = job.poll()).has_value(); });
    return end;
}

TEST(Job, TheValueComesOncePollingNeverWaitsAndProgressIsRead) {
    Gate gate;
    Job<std::string> job = Job<std::string>::start("a test job", [door = gate.door](JobControl& control) {
        control.progress(250);
        door.wait();
        return std::string("made");
    });
    ASSERT_TRUE(eventually([&] { return job.progress() == 250; }));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(job.poll()) << "nothing while the body runs";
    EXPECT_TRUE(job.running());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "a poll does not wait for the body";

    gate.open();
    auto end = end_of(job);
    ASSERT_TRUE(end);
    ASSERT_TRUE(*end) << end->error();
    EXPECT_EQ(**end, "made");
    EXPECT_FALSE(job.running());
    EXPECT_FALSE(job.poll()) << "the end is handed over once";

    Job<int> none;
    EXPECT_FALSE(none.running());
    EXPECT_FALSE(none.poll());
}

// Every way a body fails reaches the owner as a sentence, never as a throw.
TEST(Job, AFailureReachesTheOwnerAsItsSentence) {
    struct Case {
        const char* name;
        std::function<std::expected<int, std::string>(JobControl&)> body;
        const char* sentence;
    };
    const Case cases[] = {
        {"returned", [](JobControl&) -> std::expected<int, std::string> { return std::unexpected("the disk is full"); },
         "the disk is full"},
        {"thrown", [](JobControl&) -> std::expected<int, std::string> { throw std::runtime_error("out of frames"); },
         "out of frames"},
        {"thrown, not an exception", [](JobControl&) -> std::expected<int, std::string> { throw 7; },
         "an unknown failure"},
    };
    for (const Case& c : cases) {
        Job<int> job = Job<int>::start("a failing job", c.body);
        auto end = end_of(job);
        ASSERT_TRUE(end) << c.name;
        ASSERT_FALSE(*end) << c.name;
        EXPECT_EQ(end->error(), c.sentence) << c.name;
    }
    // A body whose value is itself an outcome keeps it whole: only a throw fails the job.
    using Answer = std::expected<int, std::string>;
    Job<Answer> answered = Job<Answer>::start("an answering job", [](JobControl&) { return Answer(std::unexpect, "no"); });
    auto end = end_of(answered);
    ASSERT_TRUE(end && *end);
    EXPECT_EQ(**end, Answer(std::unexpect, "no"));
}

TEST(Job, CancelReachesABodyThatLooks) {
    Job<int> job = Job<int>::start("a cancelled job", [](JobControl& control) -> std::expected<int, std::string> {
        while (!control.cancelled()) std::this_thread::sleep_for(1ms);
        return std::unexpected("stopped");
    });
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(job.running());
    job.cancel();
    auto end = end_of(job);
    ASSERT_TRUE(end);
    ASSERT_FALSE(*end);
    EXPECT_EQ(end->error(), "stopped");
}

TEST(Job, LettingAJobGoCancelsItAndWaitsForItsThread) {
    // A body that looks ends early; one that does not is still waited for.
    auto ended = std::make_shared<std::atomic<int>>(0);
    const auto began = std::chrono::steady_clock::now();
    {
        Job<int> looks = Job<int>::start("a looking job", [ended](JobControl& control) {
            while (!control.cancelled()) std::this_thread::sleep_for(1ms);
            ++*ended;
            return 1;
        });
        Job<int> busy = Job<int>::start("a busy job", [ended](JobControl&) {
            std::this_thread::sleep_for(50ms);
            ++*ended;
            return 2;
        });
    }
    EXPECT_EQ(ended->load(), 2);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 50ms);

    // Replacing a job lets the old one go the same way.
    Job<int> job = Job<int>::start("a replaced job", [ended](JobControl& control) {
        while (!control.cancelled()) std::this_thread::sleep_for(1ms);
        ++*ended;
        return 3;
    });
    job = Job<int>::start("the new job", [](JobControl&) { return 4; });
    EXPECT_EQ(ended->load(), 3);
    auto end = end_of(job);
    ASSERT_TRUE(end && *end);
    EXPECT_EQ(**end, 4);
}

TEST(Job, AJobLetRunIsNotWaitedForAndStillAnswers) {
    Gate gate;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        Job<int> dropped = Job<int>::start("a job let run", [door = gate.door, ended](JobControl& control) {
            door.wait();
            ended->store(!control.cancelled());
            return 5;
        });
        dropped.let_run();
    }  // returns with the body still at the gate: a wait here would never end

    Gate second;
    Job<int> kept = Job<int>::start("a kept job let run", [door = second.door](JobControl&) {
        door.wait();
        return 6;
    });
    kept.let_run();
    EXPECT_FALSE(kept.poll());
    second.open();
    auto end = end_of(kept);
    ASSERT_TRUE(end && *end);
    EXPECT_EQ(**end, 6);

    gate.open();
    EXPECT_TRUE(eventually([&] { return ended->load(); })) << "not cancelled: it runs to its end";
}

}  // namespace
}  // namespace tarnvik::base
