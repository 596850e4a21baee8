#pragma once
// Builds live states the way the window program does, away from the user's
// own files: a scratch HOME with its XDG folders, a settings file there, the
// silent output unless a test asks for another, and a clock the test moves.
// `pump` ticks as the window would, one frame every 33 ms.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/stream/fake_engine.hpp"

namespace tarnvik::live::testing {

class ManualClock final : public Clock {
public:
    Instant now() const override { return at_; }
    // Moves on by `d`, and lets a little real time pass for the workers the live state waits for.
    void wait(std::chrono::milliseconds d) const override {
        at_ += d;
        if (real_pause_ > std::chrono::microseconds::zero()) {
            std::this_thread::sleep_for(real_pause_);
        } else {
            std::this_thread::yield();
        }
    }
    void advance(std::chrono::milliseconds by) { at_ += by; }
    // Zero: a wait only yields, for a test whose live state waits out a
    // whole time-out that no worker can end (each real pause would add up to
    // seconds of the machine's time and check nothing more).
    void set_real_pause(std::chrono::microseconds pause) { real_pause_ = pause; }

private:
    mutable Instant at_ = Instant{} + std::chrono::hours(1);
    std::chrono::microseconds real_pause_{50};
};

// Hands out fake engines and writes down what each build was given. Builds
// run on the live state's workers: read them through `made` once started.
struct FakeBuilds {
    struct Build {
        tarnvik_core::params::Params params;
        double rate_hz = 0.0;
        double dynamics_db = 0.0;
        std::shared_ptr<tarnvik_core::stream::testing::FakeState> state;
        const tarnvik_core::stream::Engine* engine = nullptr;  // to find it in the mixer
    };
    std::vector<Build> builds;
    std::optional<std::string> refusal;  // set: every build fails with it
    // Set: engines write down every event they get (read them once the player has stopped).
    bool record = false;

    EngineBuilder builder();
    std::vector<Build> made();
    // While held, builds wait (as a slow build would) until let go; `hold_from`
    // holds only the builds after the first `made` ones.
    void hold();
    void hold_from(std::size_t made);
    void let_go();

private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::size_t hold_from_ = SIZE_MAX;
};

// What the player's layer mixer holds, read on the render thread between blocks.
struct MixerView {
    struct Slot {
        const tarnvik_core::stream::Engine* engine = nullptr;  // none: empty
        bool silenced = false;
        tarnvik_core::stream::layers::LayerSettings settings;
    };
    std::array<Slot, tarnvik_core::stream::layers::SLOTS> slots;
    std::size_t room_slot = 0;
    std::uint8_t room_mask = 0;
};

class LiveHarness : public ::testing::Test {
protected:
    static constexpr std::chrono::milliseconds FRAME{33};  // the window's frame while active

    std::filesystem::path scratch;
    std::filesystem::path settings;  // the settings file the default options name
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeBuilds> fakes;  // set: engines come from FakeBuilds
    std::shared_ptr<std::atomic<int>> ranges_measured = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<double>> own_range_db = std::make_shared<std::atomic<double>>(30.0);  // the stand-in's answer
    player::Devices devices;            // stand-ins for the output's rate and the system's mixer
    // Set: stands in for the system's file box (remembered folder, loaded file).
    std::function<browse::FileAnswer(const std::optional<std::filesystem::path>&,
                                      const std::optional<std::filesystem::path>&)>
        file_box;
    std::unique_ptr<App> app;

    void SetUp() override;
    void TearDown() override;

    // The options of a plain start: silent, no OSC, the scratch settings file.
    LiveArgs args() const;

    // Builds the live state into `app`; the failure's sentence otherwise.
    std::expected<void, std::string> start(LiveArgs options);
    std::expected<void, std::string> start() { return start(args()); }
    // A plain start with `home` as the data home (presets, recordings).
    std::expected<void, std::string> start_in(const std::filesystem::path& home) {
        LiveArgs options = args();
        options.home = home;
        return start(std::move(options));
    }

    // Ticks as the window would over `ms` of time: a frame every 33 ms.
    void pump(std::chrono::milliseconds ms);

    // Pumps until no build or measurement runs and no edit waits (at most 10 s of real time).
    void settle();
    // The player's mixer as the render thread sees it after everything sent so far.
    MixerView mixer();

    // Makes the system name no application-data folder (a run without settings).
    void forget_app_data_folder();

    // Writes `events` as a MIDI file of that name in the scratch folder.
    std::filesystem::path write_song(const std::string& name, const std::vector<tarnvik_core::midi::Event>& events) const;

    // Ticks in real time (a player's clock runs on its output, silent or not)
    // every 10 ms until `done` says so or `most` has passed; gives `done()`.
    bool tick_until(const std::function<bool()>& done, std::chrono::milliseconds most = std::chrono::seconds(3));

    // Makes the status line read `line` alone (empty: nothing), to see what a step keeps, replaces or adds.
    void put_status(std::string_view line);

    // Writes the settings file as given.
    void write_settings(const std::string& json) const;
    std::string read_settings() const;

    // Sets (or with none, unsets) an environment variable until the test ends.
    void set_environment(const char* name, const std::optional<std::string>& value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_environment_;
};

// A loopback UDP port that was free a moment ago.
std::uint16_t free_udp_port();

}  // namespace tarnvik::live::testing
