// Shared output on a real sound server (started by scripts/services): a
// null sink "ci_sink", recorded back from its monitor.
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <thread>

#include "services/arrival.hpp"
#include "support/realtime_guard.hpp"
#include "tarnvik/audio_out/tap.hpp"
#include "tarnvik/platform/spawn.hpp"
#include "tarnvik/player/output_rate.hpp"
#include "tarnvik/player/output_rig.hpp"
#include "tarnvik/platform/system_mixer.hpp"

namespace tarnvik::shared_out {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
constexpr double RATE = 48000.0;
using player::testing::eventually;
using player::testing::make_output;
using tarnvik::testing::tone_and_clicks;

class Services : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
    }
};

// Records ci_sink's monitor (stereo float at 48 kHz) on its own thread; it is
// connected when made.
class MonitorRecording {
public:
    MonitorRecording() {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
        const pa_buffer_attr attr{static_cast<std::uint32_t>(-1), 0, 0, 0, 480 * 8};
        int error = 0;
        connection_ = pa_simple_new(nullptr, "tarnvik test", PA_STREAM_RECORD, "ci_sink.monitor", "monitor", &spec,
                                    nullptr, &attr, &error);
        if (connection_ == nullptr) throw std::runtime_error(pa_strerror(error));
        thread_ = std::thread([this] {
            std::vector<float> piece(2 * 480);
            while (!stop_) {
                if (pa_simple_read(connection_, piece.data(), piece.size() * sizeof(float), nullptr) < 0) return;
                std::lock_guard hold(lock_);
                samples_.insert(samples_.end(), piece.begin(), piece.end());
            }
        });
    }
    ~MonitorRecording() {
        stop();
        pa_simple_free(connection_);
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::vector<float> samples() {
        std::lock_guard hold(lock_);
        return samples_;
    }

private:
    pa_simple* connection_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<float> samples_;
    std::thread thread_;
};

Opener mixer(double request_ms = REQUEST_MS) {
    return [request_ms](double rate, DeviceCallback cb, Failed failed) {
        return open_system_mixer(rate, std::move(cb), std::move(failed), request_ms);
    };
}

SharedOut start(player::PullData pull, Opener opener = mixer()) {
    std::promise<Ready> promise;
    auto ready = promise.get_future();
    SharedOut out = keep(std::move(opener), std::move(pull), RATE, std::move(promise));
    const Ready got = ready.get();
    EXPECT_TRUE(got) << got.error();
    return out;
}

struct Played {
    std::vector<float> recorded;  // from the monitor
    std::vector<float> tapped;    // from the tap file
};

// Plays `signal` through ci_sink with the tap on, recording the monitor.
Played play_and_record(const std::vector<float>& signal) {
    player::RenderLink out = make_output(signal.size() + 2);
    EXPECT_TRUE(out.ring->write(signal));
    const fs::path tap_path = fs::temp_directory_path() / ("services-tap-" + std::to_string(::getpid()) + ".wav");
    auto tap_ring = std::make_shared<player::SampleRing>(player::tap_ring_samples(RATE));
    Played played;
    {
        MonitorRecording recording;
        auto tap_file = audio_out::TapFile::create(tap_path, 48000);
        EXPECT_TRUE(tap_file) << tap_file.error();
        if (!tap_file) return played;
        audio_out::TapWriter tap(std::move(*tap_file), tap_ring);
        // Deeper requests than the player's 10 ms, so that a busy machine
        // seldom starves the sink: what is checked is the sound, not the latency.
        SharedOut shared = start(player::PullData(out, tap_ring, RATE), mixer(100.0));
        EXPECT_TRUE(eventually([&] { return out.clock->played.load() == signal.size() / 2; }));
        // Through the sink and the monitor: until the recording holds the
        // signal's length from its first sound on, and a tenth of a second
        // more for gaps a busy server played within it.
        const auto through = [&] {
            const std::vector<float> got = recording.samples();
            std::size_t at = 0;
            while (at < got.size() && got[at] == 0.0f) ++at;
            return got.size() >= at + signal.size() + 2 * 4800;
        };
        EXPECT_TRUE(eventually(through)) << "the monitor recorded the whole signal";
        recording.stop();
        played.recorded = recording.samples();
    }
    SF_INFO info{};
    SNDFILE* f = sf_open(tap_path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
        played.tapped.resize(static_cast<std::size_t>(info.frames * 2));
        played.tapped.resize(static_cast<std::size_t>(sf_readf_float(f, played.tapped.data(), info.frames) * 2));
        sf_close(f);
    }
    fs::remove(tap_path);
    return played;
}

TEST_F(Services, ToneAndClicksArriveWholeAndTheTapHoldsWhatWasPlayed) {
    const std::vector<float> signal = tone_and_clicks(72000);  // 1.5 s
    // A machine that stalls the sound server or this program for longer than
    // the stream's buffer makes the server play silence where it had no sound
    // in time, in place of the late samples or before them (tests/services/
    // arrival.hpp): the sound is judged between such gaps, and any sample the
    // signal does not have there, or one lost or repeated, fails at once. A
    // play with no stretch of a tenth of a second (a click to the next)
    // between gaps says little and is played again.
    for (int attempt = 1;; ++attempt) {
        const Played played = play_and_record(signal);
        ASSERT_GE(played.tapped.size(), signal.size());
        EXPECT_TRUE(std::equal(signal.begin(), signal.end(), played.tapped.begin())) << "the tap starts with the signal";
        EXPECT_TRUE(std::all_of(played.tapped.begin() + static_cast<std::ptrdiff_t>(signal.size()), played.tapped.end(),
                                [](float s) { return s == 0.0f; }))
            << "and holds the silence played after it";
        const auto arrival = tarnvik::testing::judge_arrival(played.recorded, signal, {}, 0, 1e-6f, true);
        ASSERT_EQ(arrival.fault, "") << "no sample added or lost (" << arrival.gaps << " gaps the server filled)";
        if (arrival.longest >= 4800 || attempt == 3) {
            EXPECT_GE(arrival.longest, 4800u) << "the server filled gaps all through the signal in each of three plays";
            return;
        }
    }
}

TEST_F(Services, PlayingMarksTheDeviceThreadAndBreaksNoRealTimeRule) {
    EXPECT_EQ(player::output_rate(player::OutputMode::Shared, 0), RATE);
    const std::vector<float> signal = tone_and_clicks(96000);
    player::RenderLink out = make_output(signal.size() + 2);
    ASSERT_TRUE(out.ring->write(signal));
    out.stats->started = true;
    tarnvik_core::testing::reset_breaches();
    {
        SharedOut shared = start(player::PullData(out, nullptr, RATE));
        ASSERT_TRUE(eventually([&] { return out.clock->played.load() >= 72000; }));
    }
    EXPECT_EQ(tarnvik_core::testing::breaches().count, 0u) << tarnvik_core::testing::breaches().first;
    EXPECT_EQ(out.stats->dropouts, 0u);
    EXPECT_GT(out.stats->callbacks, 50u);
}

// Leaves ci_sink loaded and the default sink, whatever the test did to it.
struct SinkRestorer {
    ~SinkRestorer() {
        if (platform::run_and_wait({"pactl", "set-default-sink", "ci_sink"}) != 0) {
            platform::run_and_wait({"pactl", "load-module", "module-null-sink", "sink_name=ci_sink", "rate=48000", "channels=2"});
            platform::run_and_wait({"pactl", "set-default-sink", "ci_sink"});
        }
    }
};

TEST_F(Services, ALostSinkIsDrainedAtRealTimePaceAndTheSoundComesBackWhenItReturns) {
    SinkRestorer restore;
    player::RenderLink out = make_output(1024);
    std::mutex lock;
    std::vector<std::string> opened;
    Opener counting = [&](double rate, DeviceCallback cb, Failed failed) {
        auto result = mixer()(rate, std::move(cb), std::move(failed));
        std::lock_guard hold(lock);
        opened.push_back(result ? result->name : "failed: " + result.error());
        return result;
    };
    const auto opens = [&] {
        std::lock_guard hold(lock);
        return opened;
    };
    SharedOut shared = start(player::PullData(out, nullptr, RATE), counting);
    const std::string sink_name = opens().at(0);
    ASSERT_EQ(platform::run_and_wait({"pactl", "unload-module", "module-null-sink"}), 0);
    const std::uint64_t frames_at_loss = out.stats->device_frames.load();
    const auto lost_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return opens().size() >= 2; })) << "retried";
    std::this_thread::sleep_for(1s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - lost_at).count();
    EXPECT_GT(static_cast<double>(out.stats->device_frames.load() - frames_at_loss), 0.5 * seconds * RATE)
        << "the player's time kept going without the sink";

    ASSERT_EQ(platform::run_and_wait({"pactl", "load-module", "module-null-sink", "sink_name=ci_sink", "rate=48000",
                                      "channels=2"}),
              0);
    ASSERT_EQ(platform::run_and_wait({"pactl", "set-default-sink", "ci_sink"}), 0);
    EXPECT_TRUE(eventually([&] { return opens().back() == sink_name; })) << "back on " << sink_name;
    const std::uint64_t calls = out.stats->callbacks.load();
    EXPECT_TRUE(eventually([&] { return out.stats->callbacks.load() > calls + 20; }));
}

}  // namespace
}  // namespace tarnvik::shared_out
