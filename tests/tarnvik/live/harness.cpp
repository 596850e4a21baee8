/*
 * Supports the live app's tests. FakeBuilds hands the app an engine builder that records every
 * fake engine it makes and can hold builds back past a chosen count. LiveHarness gives each test a
 * scratch folder and its own environment, opens the App with seams for the clock, engine builds,
 * level measuring, devices and file box, and drives it by advancing the fake clock and ticking.
 * SetUp runs before start, and the pump, settle and tick_until calls come after it. TearDown drops
 * the app, restores the environment and only then removes the folder.
 */
#include "tarnvik/live/harness.hpp"

#include <stdlib.h>

#include <fstream>
#include <thread>
#include <sstream>
#include <thread>

#include "tarnvik/platform/udp.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live::testing {

namespace fs = std::filesystem;
using tarnvik_core::stream::testing::FakeEngine;
using tarnvik_core::stream::testing::FakeState;

// Each build waits until fewer than hold_from_ builds exist: hold() sets 0 and blocks every build,
// hold_from(n) lets n through, and let_go() lifts the limit. A set refusal returns its error
// without recording a build. The recorded engine pointer does not own the engine; the app does.
EngineBuilder FakeBuilds::builder() {
    return [this](const EngineSpec& spec, const tarnvik_core::params::Params& params, double rate_hz)
               -> std::expected<std::unique_ptr<tarnvik_core::stream::Engine>, std::string> {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return builds.size() < hold_from_; });
        if (refusal) return std::unexpected(*refusal);
        auto state = std::make_shared<FakeState>();
        state->record = record;  // off: it plays on the render thread and the test reads only counts
        auto engine = std::make_unique<FakeEngine>(state);
        builds.push_back(Build{params, rate_hz, spec.dynamics, state, engine.get()});
        return engine;
    };
}

// Returns a copy taken under the lock, so a test can read it while builds go on elsewhere.
std::vector<FakeBuilds::Build> FakeBuilds::made() {
    std::lock_guard lock(mutex_);
    return builds;
}

void FakeBuilds::hold() {
    std::lock_guard lock(mutex_);
    hold_from_ = 0;
}

void FakeBuilds::hold_from(std::size_t made) {
    std::lock_guard lock(mutex_);
    hold_from_ = made;
}

// Waiters are woken after the lock is released, so they can take it at once.
void FakeBuilds::let_go() {
    {
        std::lock_guard lock(mutex_);
        hold_from_ = SIZE_MAX;
    }
    released_.notify_all();
}

// Pumps one frame at a time with a real 1 ms sleep for up to 10000 rounds, stopping once the bank
// has settled and no build is measuring.
void LiveHarness::settle() {
    for (int i = 0; i < 10000; ++i) {
        pump(FRAME);
        if (!app->sound().bank().settling() && !app->sound().builds().measuring()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the builds did not end";
}

MixerView LiveHarness::mixer() {
    // The view and the flag are shared, so they stay alive if the wait below gives up before the
    // closure runs. The release store pairs with the acquire load, making the slot writes visible
    // here; slots with no layer keep their default.
    auto view = std::make_shared<MixerView>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    app->output().player().layers([view, done](tarnvik_core::stream::layers::LayerMix& mix) {
        for (std::size_t s = 0; s < view->slots.size(); ++s) {
            if (const auto& layer = mix.layer(s)) {
                view->slots[s] = MixerView::Slot{layer->engine.get(), layer->silenced, layer->settings};
            }
        }
        view->room_slot = mix.room_slot;
        view->room_mask = mix.room_mask;
        done->store(true, std::memory_order_release);
    });
    // Waits about 5 s of real time at most.
    for (int i = 0; i < 5000 && !done->load(std::memory_order_acquire); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(done->load()) << "the render thread ran no closure";
    return *view;
}

// Saves the old value on each call, so TearDown's reverse restore leaves a name set twice at its
// first saved value.
void LiveHarness::set_environment(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_environment_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

void LiveHarness::SetUp() {
    product::set(product::ORGAN);
    char pattern[] = "/tmp/live-test-XXXXXX";
    // mkdtemp fills in the XXXXXX of `pattern` in place.
    scratch = ::mkdtemp(pattern);
    settings = scratch / "settings.json";
    set_environment("HOME", scratch.string());
    set_environment("XDG_CONFIG_HOME", (scratch / "config").string());
    set_environment("XDG_DATA_HOME", (scratch / "data").string());
    set_environment("XDG_CACHE_HOME", (scratch / "cache").string());
    set_environment("TARNVIK_HOME", std::nullopt);
    set_environment("TARNVIK_TAP_WAV", std::nullopt);
    set_environment("TARNVIK_STATS_LOG", std::nullopt);
    set_environment("TARNVIK_MEASURE", std::nullopt);
    set_environment("TARNVIK_TEST_NO_KEYS", std::nullopt);
}

void LiveHarness::TearDown() {
    app.reset();  // its threads end before the scratch folder goes
    for (auto it = saved_environment_.rbegin(); it != saved_environment_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
    fs::remove_all(scratch);
}

// Silent output, osc_in set to 0, and the settings file inside the scratch folder.
LiveArgs LiveHarness::args() const {
    LiveArgs options;
    options.silent = true;
    options.osc_in = 0;
    options.settings = settings;
    return options;
}

std::expected<void, std::string> LiveHarness::start(LiveArgs options) {
    Seams seams;
    seams.clock = clock;
    if (fakes) seams.build_engine = fakes->builder();
    // Measuring a sound's levels takes seconds: a stand-in counts the requests.
    seams.measure_range = [measured = ranges_measured, range_db = own_range_db](
                              const tarnvik_core::params::Params&, double, tarnvik_core::render::QualityLevel,
                              std::uint64_t) {
        measured->fetch_add(1);
        return range_db->load();
    };
    seams.devices = devices;
    if (file_box) seams.file_box = file_box;
    auto built = App::open(std::move(options), std::move(seams));
    // App::open's error is passed through unchanged.
    if (!built) return std::unexpected(std::move(built.error()));
    app = std::move(*built);
    return {};
}

void LiveHarness::pump(std::chrono::milliseconds ms) {
    // Ticks in whole FRAME steps with no real sleep, so an `ms` that is not a multiple of FRAME
    // rounds up by one frame.
    for (std::chrono::milliseconds done{0}; done < ms; done += FRAME) {
        clock->advance(FRAME);
        app->tick();
    }
}

fs::path LiveHarness::write_song(const std::string& name, const std::vector<tarnvik_core::midi::Event>& events) const {
    const fs::path path = scratch / name;
    const std::vector<std::uint8_t> bytes = tarnvik_core::midi::to_smf(events);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Sleeps 10 ms of real time and advances the fake clock by the same amount per step, giving
// background threads time to run. done() is checked once more at the end, so a condition met on
// the last step still counts.
bool LiveHarness::tick_until(const std::function<bool()>& done, std::chrono::milliseconds most) {
    constexpr std::chrono::milliseconds STEP{10};
    for (std::chrono::milliseconds waited{0}; waited < most && !done(); waited += STEP) {
        std::this_thread::sleep_for(STEP);
        clock->advance(STEP);
        app->tick();
    }
    return done();
}

// Clears HOME and XDG_CONFIG_HOME; TearDown restores both.
void LiveHarness::forget_app_data_folder() {
    set_environment("HOME", std::nullopt);
    set_environment("XDG_CONFIG_HOME", std::nullopt);
}

void LiveHarness::put_status(std::string_view line) {
    app->clear_status();
    // An empty line only clears the status.
    if (!line.empty()) app->say(line);
}

void LiveHarness::write_settings(const std::string& json) const { std::ofstream(settings, std::ios::binary) << json; }

std::string LiveHarness::read_settings() const {
    std::ifstream in(settings, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Binding port 0 lets the system pick an unused loopback port, and that port is returned.
std::uint16_t free_udp_port() {
    auto socket = platform::udp::Socket::bind_loopback(0);
    return *socket->local_port();
}

}  // namespace tarnvik::live::testing
