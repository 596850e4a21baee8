#pragma once
// Builds live states the way the window program does, away from the user's
// own files: a scratch HOME with its XDG folders, a settings file there, the
// silent output unless a test asks for another, and a clock the test moves.
// `pump` ticks as the window would, one frame every 33 ms.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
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
    void advance(std::chrono::milliseconds by) { at_ += by; }

private:
    Instant at_ = Instant{} + std::chrono::hours(1);
};

// Hands out fake engines and writes down what each build was given.
struct FakeBuilds {
    struct Build {
        tarnvik_core::params::Params params;
        double rate_hz = 0.0;
        double dynamics_db = 0.0;
        std::shared_ptr<tarnvik_core::stream::testing::FakeState> state;
    };
    std::vector<Build> builds;
    std::optional<std::string> refusal;  // set: every build fails with it

    EngineBuilder builder();
};

class LiveHarness : public ::testing::Test {
protected:
    static constexpr std::chrono::milliseconds FRAME{33};  // the window's frame while active

    std::filesystem::path scratch;
    std::filesystem::path settings;  // the settings file the default options name
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeBuilds> fakes;  // set: engines come from FakeBuilds
    player::Devices devices;            // stand-ins for the output's rate and the system's mixer
    std::unique_ptr<App> app;

    void SetUp() override;
    void TearDown() override;

    // The options of a plain start: silent, no OSC, the scratch settings file.
    LiveArgs args() const;

    // Builds the live state into `app`; the failure's sentence otherwise.
    std::expected<void, std::string> start(LiveArgs options);
    std::expected<void, std::string> start() { return start(args()); }

    // Ticks as the window would over `ms` of time: a frame every 33 ms.
    void pump(std::chrono::milliseconds ms);

    // Makes the system name no application-data folder (a run without settings).
    void forget_app_data_folder();

    // Writes `events` as a MIDI file of that name in the scratch folder.
    std::filesystem::path write_song(const std::string& name, const std::vector<tarnvik_core::midi::Event>& events) const;

    // Ticks in real time (a player's clock runs on its output, silent or not)
    // every 10 ms until `done` says so or `most` has passed; gives `done()`.
    bool tick_until(const std::function<bool()>& done, std::chrono::milliseconds most = std::chrono::seconds(3));

    // Writes the settings file as given.
    void write_settings(const std::string& json) const;
    std::string read_settings() const;

    // Sets (or with none, unsets) an environment variable until the test ends.
    void set_environment(const char* name, const std::optional<std::string>& value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_environment_;
};

}  // namespace tarnvik::live::testing
