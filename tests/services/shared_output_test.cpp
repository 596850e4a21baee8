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

class Services : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
    }
};

// A 440 Hz tone (sine left, cosine right) with a click every 100 ms, the first at frame 0.
std::vector<float> tone_and_clicks(std::size_t frames) {
    std::vector<float> s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / RATE;
        const float click = i % 4800 == 0 ? 0.6f : 0.0f;
        s[2 * i] = static_cast<float>(0.25 * std::sin(phase)) + click;
        s[2 * i + 1] = static_cast<float>(0.25 * std::cos(phase));
    }
    return s;
}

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

// The first index at which `haystack` holds `needle` (within float rounding), if any.
std::optional<std::size_t> find_frame(const std::vector<float>& haystack, float left_above) {
    for (std::size_t i = 0; i + 1 < haystack.size(); i += 2) {
        if (haystack[i] > left_above) return i;
    }
    return std::nullopt;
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
        std::this_thread::sleep_for(300ms);  // through the sink and the monitor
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

struct Arrival {
    std::string fault;         // empty when the signal arrived whole
    bool server_gap = false;   // only silence in place of some samples, the rest in step
};

Arrival compare(const std::vector<float>& recorded, const std::vector<float>& signal) {
    const auto at = find_frame(recorded, 0.5f);
    if (!at) return {"the first click never arrived (" + std::to_string(recorded.size() / 2) + " frames recorded)"};
    if (recorded.size() < *at + signal.size()) return {"the sound was cut short"};
    std::size_t differing = 0, first = 0;
    bool silence_only = true;
    for (std::size_t i = 0; i < signal.size(); ++i) {
        if (std::abs(recorded[*at + i] - signal[i]) <= 1e-6f) continue;
        if (differing++ == 0) first = i;
        silence_only = silence_only && recorded[*at + i] == 0.0f;
    }
    if (differing == 0) return {};
    return {std::to_string(differing) + " samples differ, the first at frame " + std::to_string(first / 2) + ": " +
                std::to_string(recorded[*at + first]) + " for " + std::to_string(signal[first]),
            silence_only};
}

TEST_F(Services, ToneAndClicksArriveWholeAndTheTapHoldsWhatWasPlayed) {
    const std::vector<float> signal = tone_and_clicks(72000);  // 1.5 s
    // A machine that stalls the sound server or this program for longer than
    // the stream's buffer makes the server play silence in place of late
    // samples (everything else stays in step). Such a run is played again;
    // any other difference fails at once.
    std::vector<std::string> faults;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Played played = play_and_record(signal);
        ASSERT_GE(played.tapped.size(), signal.size());
        EXPECT_TRUE(std::equal(signal.begin(), signal.end(), played.tapped.begin())) << "the tap starts with the signal";
        EXPECT_TRUE(std::all_of(played.tapped.begin() + static_cast<std::ptrdiff_t>(signal.size()), played.tapped.end(),
                                [](float s) { return s == 0.0f; }))
            << "and holds the silence played after it";
        const Arrival arrival = compare(played.recorded, signal);
        if (arrival.fault.empty()) return;
        faults.push_back(arrival.fault);
        ASSERT_TRUE(arrival.server_gap) << "no gap, no sample added or lost: " << arrival.fault;
    }
    ADD_FAILURE() << "the server filled a gap in each of three plays; the first: " << faults.front();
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
