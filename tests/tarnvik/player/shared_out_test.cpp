// The shared output's keeper against a fake device: first-open failures, the
// device callback, a stream that fails or falls silent, the drain without a
// device and the reopen; and the sentences for the sound server's failures.
#include <gtest/gtest.h>
#include <pulse/def.h>

#include <deque>
#include <mutex>
#include <thread>

#include "output_rig.hpp"
#include "support/realtime_guard.hpp"
#include "tarnvik/player/shared_out.hpp"
#include "tarnvik/platform/system_mixer.hpp"

namespace tarnvik::shared_out {
namespace {

using namespace std::chrono_literals;
using player::RenderLink;
using player::testing::eventually;
using player::testing::make_output;

// Opens fake streams as scripted: each entry is a failure text, or empty for success.
struct FakeDevice {
    // Each close raises the close count and drops the stored callback under the device lock, since
    // streams are closed on another thread while the test reads the counts.
    struct FakeStream final : Stream {
        explicit FakeStream(FakeDevice& d) : device(d) {}
        ~FakeStream() override {
            std::lock_guard hold(device.lock);
            ++device.closed;
            device.callback = nullptr;  // a closed stream lets go of its callback
        }
        FakeDevice& device;
    };

    // Each open takes the front of the script: an entry with text fails with that text; on an
    // empty entry, or once the script runs out, the open succeeds, storing the callback and
    // failure flag for the test to drive and returning a stream named Fake Speakers.
    Opener opener() {
        return [this](double, DeviceCallback cb, Failed f) -> std::expected<Opened, std::string> {
            std::lock_guard hold(lock);
            ++opens;
            const std::string outcome = script.empty() ? "" : script.front();
            if (!script.empty()) script.pop_front();
            if (!outcome.empty()) return std::unexpected(outcome);
            callback = std::move(cb);
            failed = std::move(f);
            return Opened{std::make_unique<FakeStream>(*this), "Fake Speakers"};
        };
    }
    // Calls the current stream's device callback as the facility's thread would.
    void call(std::span<float> buffer, std::size_t channels) {
        // The callback is copied under the lock and called outside it, so closing a stream on
        // another thread is not held on the lock for the length of the call.
        DeviceCallback cb;
        {
            std::lock_guard hold(lock);
            cb = callback;
        }
        cb(buffer, channels);
    }
    // The field is taken by reference so it is read inside the lock, not copied at the call site
    // before the lock is held.
    int count(const int& field) {
        std::lock_guard hold(lock);
        return field;
    }

    std::mutex lock;
    std::deque<std::string> script;
    DeviceCallback callback;
    Failed failed;
    int opens = 0;
    int closed = 0;
};

TEST(SharedOut, AFailedFirstOpenIsTheReadyMessageAndEndsTheKeeper) {
    FakeDevice device;
    device.script = {"no audio output device"};
    std::promise<Ready> promise;
    auto ready = promise.get_future();
    {
        SharedOut out = keep(device.opener(), player::PullData(make_output(), nullptr, 48000.0), 48000.0, std::move(promise));
        EXPECT_EQ(ready.get(), Ready(std::unexpected("no audio output device")));
    }
    // The keeper ended with its block, so this count is final.
    EXPECT_EQ(device.opens, 1) << "no retry after a failed first open";
}

TEST(SharedOut, TheDeviceCallbackPullsForAnyChannelCountAsARealTimeThread) {
    FakeDevice device;
    RenderLink out = make_output();
    std::promise<Ready> promise;
    auto ready = promise.get_future();
    SharedOut shared = keep(device.opener(), player::PullData(out, nullptr, 48000.0), 48000.0, std::move(promise));
    ASSERT_EQ(ready.get(), Ready("Fake Speakers"));
    // The 64 samples alternate 0.5 and −0.5; the play count below shows them read as 32 two-sample
    // frames, each starting with 0.5.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(out.ring->push(i % 2 ? -0.5f : 0.5f));
    tarnvik_core::testing::reset_breaches();
    // The mono buffer's 16 frames all get 0.5; the six-channel buffer holds 97 samples, so 16
    // whole frames, with frame 15's channel 1 at −0.5 and the odd last sample set to 0. 16 + 16
    // frames make the 32 played.
    for (const std::size_t channels : {1u, 6u}) {
        std::vector<float> buffer(channels == 1 ? 16 : 6 * 16 + 1, 9.0f);  // and a sample that makes no frame
        device.call(buffer, channels);
        EXPECT_EQ(buffer[0], 0.5f);
        EXPECT_EQ(buffer[channels == 1 ? 15 : 6 * 15 + 1], channels == 1 ? 0.5f : -0.5f);
        if (channels > 1) {
            EXPECT_EQ(buffer.back(), 0.0f);
        }
    }
    EXPECT_FALSE(tarnvik_core::realtime::marked()) << "the callback leaves the thread as it found it";
    EXPECT_EQ(tarnvik_core::testing::breaches().count, 0u) << tarnvik_core::testing::breaches().first;
    EXPECT_EQ(out.clock->played, 32u);
}

TEST(SharedOut, AFailedStreamIsClosedDrainedAtRealTimePaceAndReopened) {
    FakeDevice device;
    // The first open succeeds, the first retry fails and the second retry succeeds.
    device.script = {"", "The requested device is no longer available. For example, it has been unplugged.", ""};
    RenderLink out = make_output();
    std::promise<Ready> promise;
    auto ready = promise.get_future();
    SharedOut shared = keep(device.opener(), player::PullData(out, nullptr, 48000.0), 48000.0, std::move(promise));
    ASSERT_TRUE(ready.get());
    std::vector<float> buffer(2 * 480);
    device.call(buffer, 2);
    device.failed->store(true);  // what the stream's error callback does
    ASSERT_TRUE(eventually([&] { return device.count(device.closed) == 1; }));
    const std::uint64_t played_at_loss = out.stats->device_frames.load();
    ASSERT_TRUE(eventually([&] { return device.count(device.opens) == 3; })) << "a retry every 500 ms until one opens";
    // 48000 / 2 is 24000 frames, half a second at 48 kHz.
    EXPECT_GE(out.stats->device_frames.load(), played_at_loss + 48000 / 2)
        << "the drain kept the device's time going for the two retries' half seconds";
    device.call(buffer, 2);  // the new stream plays
    // The reopened stream is still open: only the failed one was closed.
    EXPECT_EQ(device.count(device.closed), 1);
}

TEST(SharedOut, AStreamThatStopsCallingIsClosedAfterASecond) {
    FakeDevice device;
    std::promise<Ready> promise;
    auto ready = promise.get_future();
    // No device call is ever made, so the stream is silent from the start.
    const auto opened_at = std::chrono::steady_clock::now();
    SharedOut shared = keep(device.opener(), player::PullData(make_output(), nullptr, 48000.0), 48000.0, std::move(promise));
    ASSERT_TRUE(ready.get());
    ASSERT_TRUE(eventually([&] { return device.count(device.closed) == 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - opened_at, 1s);
}

TEST(SharedOut, DroppedWithoutADeviceTheKeeperEndsAndClosesNothingTwice) {
    FakeDevice device;
    // Only the first open succeeds; after the failure every retry fails, so the keeper has no
    // device when its block ends it.
    device.script = {"", "no audio output device", "no audio output device", "no audio output device"};
    RenderLink out = make_output();
    std::promise<Ready> promise;
    auto ready = promise.get_future();
    {
        SharedOut shared = keep(device.opener(), player::PullData(out, nullptr, 48000.0), 48000.0, std::move(promise));
        ASSERT_TRUE(ready.get());
        device.failed->store(true);
        ASSERT_TRUE(eventually([&] { return device.count(device.closed) == 1; }));
    }
    EXPECT_EQ(device.closed, 1) << device.opens;
    // A count of 1 means only this test's RenderLink still holds the stats.
    EXPECT_EQ(out.stats.use_count(), 1) << "the keeper and its pull data are gone";
}

TEST(SystemMixer, ServerFailuresAreWorded) {
    const struct {
        int error;
        std::string text;
    } cases[] = {
        {PA_ERR_BUSY, "Desk Speakers: in use by another program in exclusive mode"},
        {PA_ERR_NOENTITY, "The requested device is no longer available. For example, it has been unplugged."},
        {PA_ERR_NOTSUPPORTED, "The requested stream configuration is not supported by the device."},
        {PA_ERR_INVALID, "The requested device does not support this capability (invalid argument)"},
        {PA_ERR_TIMEOUT, "A backend-specific error has occurred: Timeout"},
    };
    // Only the busy case names the device; the other texts are fixed for their error code.
    for (const auto& c : cases) EXPECT_EQ(open_failure_text(c.error, "Desk Speakers"), c.text);
}

}  // namespace
}  // namespace tarnvik::shared_out
