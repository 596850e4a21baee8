// The companion's picture colour requests: answered in order by one job at a
// time, a request beyond the queue refused at once, the queue kept across
// restarts of the service, and its drop waiting only for the picture being read.
#include "tarnvik/osc/picture_colours.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include "tarnvik/osc/liblo_peer.hpp"
#include "tarnvik/osc/peer.hpp"
#include "tarnvik/osc/service.hpp"
#include "tarnvik/platform/priority.hpp"

namespace tarnvik::osc {
namespace {

using namespace std::chrono_literals;

std::size_t threads_now() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// A colour function the test holds at its first picture until it lets go.
// "N.png" is coloured (N, 0, 0); "bad.png" is refused with a sentence; every
// picture it is called with is written down in order. A hold the test never
// lets go ends by itself after 10 s and says so, so a fault fails the test
// instead of hanging it.
class HeldColours {
public:
    ColourOf colour_of() {
        return [this](const std::filesystem::path& picture) -> std::expected<Rgb, std::string> {
            std::unique_lock lock(mutex_);
            seen_.push_back(picture.string());
            policies_.push_back(platform::priority::scheduling_of().policy);
            char thread_name[16] = {};
            pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
            thread_names_.emplace_back(thread_name);
            changed_.notify_all();
            if (seen_.size() == 1 && !changed_.wait_for(lock, 10s, [&] { return !held_; })) timed_out_ = true;
            const std::string name = picture.filename().string();
            if (name == "bad.png") return std::unexpected("bad.png can't be read.");
            return Rgb{static_cast<std::uint8_t>(std::stoi(name)), 0, 0};
        };
    }
    // Waits (2 s at most) until the function has been called `count` times.
    bool wait_seen(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 2s, [&] { return seen_.size() >= count; });
    }
    void let_go() {
        const std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    std::vector<std::string> seen() {
        const std::lock_guard lock(mutex_);
        return seen_;
    }
    bool timed_out() {
        const std::lock_guard lock(mutex_);
        return timed_out_;
    }
    // The scheduling policy and the name of the thread of each call.
    std::vector<int> policies() {
        const std::lock_guard lock(mutex_);
        return policies_;
    }
    std::vector<std::string> thread_names() {
        const std::lock_guard lock(mutex_);
        return thread_names_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = true;
    bool timed_out_ = false;
    std::vector<std::string> seen_;
    std::vector<int> policies_;
    std::vector<std::string> thread_names_;
};

std::vector<Arg> colour_answer(std::string hex) { return {std::string("color"), std::move(hex)}; }

// The owner's sentence for a picture that cannot be read.
std::string unreadable(const std::filesystem::path& picture) { return picture.string() + " couldn't be read."; }
std::vector<Arg> failed_answer(std::string why) { return {std::string("failed"), std::move(why)}; }

TEST(PictureColourText, IsAHashAndSixUpperCaseHexadecimalDigits) {
    struct Case {
        Rgb colour;
        const char* text;
    };
    for (const Case c : {Case{{0, 0, 0}, "#000000"}, Case{{255, 128, 10}, "#FF800A"}, Case{{171, 205, 239}, "#ABCDEF"},
                         Case{{1, 2, 255}, "#0102FF"}}) {
        EXPECT_EQ(hex_colour_text(c.colour), c.text);
    }
}

class PictureColoursOverOsc : public ::testing::Test {
protected:
    HeldColours held;
    std::shared_ptr<PictureColours> pictures = std::make_shared<PictureColours>(held.colour_of(), unreadable);
    std::unique_ptr<OscIn> service;

    std::unique_ptr<OscIn> started() {
        auto [events, events_rx] = player::channel<player::TimedEvent>();
        auto [cmds, cmds_rx] = player::channel<player::Cmd>();
        auto clock = std::make_shared<player::Clock>();
        clock->host = true;
        clock->rate = 48000.0;
        auto running = listen(0,
                              PlayerSide{events, cmds, clock, 0, std::make_shared<player::Stats>(),
                                         std::make_shared<touch::TouchTable>()},
                              "Bellowyn", pictures);
        EXPECT_TRUE(running) << running.error();
        return running ? std::move(*running) : nullptr;
    }
    void SetUp() override {
        service = started();
        ASSERT_TRUE(service);
    }
    void TearDown() override { held.let_go(); }
};

// The liblo peer asks and reads the answers: the first picture is held while
// four more wait; a sixth, and a seventh through a restarted service, are
// refused at once; let go, the five are answered in the order they came.
TEST_F(PictureColoursOverOsc, FiveAreAnsweredInOrderAndOneBeyondTheQueueAtOnceEvenAcrossARestart) {
    testing::LibloPeer peer(service->port);
    const auto ask = [&](const char* picture) {
        ASSERT_TRUE(testing::send(peer, "/tq/picture_color", {std::string(picture)}));
    };
    ask("/pics/1.png");
    ASSERT_TRUE(held.wait_seen(1)) << "the job takes the first picture";
    for (const char* picture : {"/pics/2.png", "/pics/bad.png", "/pics/4.png", "/pics/5.png", "/pics/6.png"}) {
        ask(picture);
    }
    auto refused = peer.next();
    ASSERT_TRUE(refused) << "the sixth is answered while the first is held";
    EXPECT_EQ(refused->path, "/tq/picture_color");
    EXPECT_EQ(testing::in_order(*refused), failed_answer(std::string(TOO_MANY_PICTURES)));
    EXPECT_NE(refused->from_port, service->port) << "answers come from a socket of their own";

    // A restart of the service while a picture is read: the old one goes at
    // once, and the new one hands its requests to the same queue.
    service.reset();
    service = started();
    ASSERT_TRUE(service);
    EXPECT_FALSE(held.timed_out()) << "the restart waited for the picture";
    testing::LibloPeer again(service->port);
    ASSERT_TRUE(testing::send(again, "/tq/picture_color", {std::string("/pics/7.png")}));
    auto still_full = again.next();
    ASSERT_TRUE(still_full);
    EXPECT_EQ(testing::in_order(*still_full), failed_answer(std::string(TOO_MANY_PICTURES)));

    held.let_go();
    const std::vector<std::vector<Arg>> expected{colour_answer("#010000"), colour_answer("#020000"),
                                                 failed_answer("bad.png can't be read."), colour_answer("#040000"),
                                                 colour_answer("#050000")};
    for (const auto& answer : expected) {
        auto got = peer.next();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->path, "/tq/picture_color");
        EXPECT_EQ(got->types, "ss");
        EXPECT_EQ(testing::in_order(*got), answer);
    }
    EXPECT_FALSE(held.timed_out());
    EXPECT_EQ(held.seen(), (std::vector<std::string>{"/pics/1.png", "/pics/2.png", "/pics/bad.png", "/pics/4.png",
                                                     "/pics/5.png"}));
    // The listener runs at a real-time priority where the system grants one;
    // a picture is read at the normal one, never starving the rest of the computer.
    EXPECT_EQ(held.policies(), std::vector<int>(5, SCHED_OTHER));
    EXPECT_EQ(held.thread_names(), std::vector<std::string>(5, "picture colour"));

    // The queue emptied, the job ended: the next request starts the next job.
    ASSERT_TRUE(testing::send(again, "/tq/picture_color", {std::string("/pics/8.png")}));
    auto next = again.next();
    ASSERT_TRUE(next);
    EXPECT_EQ(testing::in_order(*next), colour_answer("#080000"));
}

// Each request arriving just as the job before ends (its answer is sent, the
// queue is looked at once more) is taken by that job or starts the next: none
// waits unanswered.
TEST(PictureColours, ARequestAsTheJobEndsIsNeverLeftWaiting) {
    PictureColours pictures([](const std::filesystem::path& picture) -> std::expected<Rgb, std::string> {
        return Rgb{static_cast<std::uint8_t>(std::stoi(picture.filename().string())), 0, 0};
    }, unreadable);
    testing::Peer peer;
    const platform::udp::Address from{0x7F000001, peer.port()};
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        pictures.ask(std::to_string(round % 256), from);
        auto answer = peer.reply();
        ASSERT_TRUE(answer);
        const Rgb red{static_cast<std::uint8_t>(round % 256), 0, 0};
        ASSERT_EQ(answer->message.args, colour_answer(hex_colour_text(red)));
    }
}

// A colour function that fails by an exception, whatever it throws, still
// answers its asker as for an unreadable picture, and the next is answered.
TEST(PictureColours, APictureWhoseColourFailsUnexpectedlyIsAnsweredAsUnreadableAndTheNextIsAnswered) {
    PictureColours pictures(
        [](const std::filesystem::path& picture) -> std::expected<Rgb, std::string> {
            if (picture == "memory") throw std::bad_alloc();
            if (picture == "library") throw std::runtime_error("a library's own failure");
            if (picture == "anything") throw 7;
            return Rgb{0, 0, 9};
        },
        unreadable);
    testing::Peer peer;
    const platform::udp::Address from{0x7F000001, peer.port()};
    for (const char* picture : {"memory", "library", "anything"}) {
        SCOPED_TRACE(picture);
        pictures.ask(picture, from);
        pictures.ask("fine", from);
        auto failed = peer.reply();
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->message.args, failed_answer(std::string(picture) + " couldn't be read."));
        auto answer = peer.reply();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->message.args, colour_answer("#000009"));
    }
}

// Dropping the queue while a picture is read waits for that picture's end,
// answers it, leaves the requests waiting behind it unread and unanswered,
// and leaves no thread.
TEST(PictureColours, DroppingThemWhileHeldReturnsWhenThePictureEndsAndLeavesNoThread) {
    const std::size_t threads_before = threads_now();
    HeldColours held;
    auto pictures = std::make_unique<PictureColours>(held.colour_of(), unreadable);
    testing::Peer peer;
    const platform::udp::Address from{0x7F000001, peer.port()};
    pictures->ask("/pics/1.png", from);
    ASSERT_TRUE(held.wait_seen(1));
    pictures->ask("/pics/2.png", from);
    pictures->ask("/pics/3.png", from);

    std::atomic<bool> dropped{false};
    std::thread dropper([&] {
        pictures.reset();
        dropped.store(true);
    });
    std::this_thread::sleep_for(20ms);  // time for the drop to reach its wait
    EXPECT_FALSE(dropped.load()) << "the drop did not wait for the picture being read";
    held.let_go();
    dropper.join();
    EXPECT_FALSE(held.timed_out());

    EXPECT_EQ(held.seen(), std::vector<std::string>{"/pics/1.png"});
    auto answer = peer.reply();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->message.args, colour_answer("#010000"));
    EXPECT_FALSE(peer.reply(0ms)) << "the requests behind it are not answered";
    EXPECT_EQ(threads_now(), threads_before);
}

}  // namespace
}  // namespace tarnvik::osc
