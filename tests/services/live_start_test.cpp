// Building the live state on the test sound server (started by scripts/services).
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tarnvik/live/harness.hpp"

namespace tarnvik::live {
namespace {

using player::OutputMode;

// The tap file's first channel and rate; empty when it cannot be read.
struct Tap {
    // Holds one sample per frame, taken from the first interleaved channel.
    std::vector<float> left;
    // Stays 0.0 together with an empty left when the file cannot be opened, so a later size check
    // against a multiple of the rate fails instead of reading past the end.
    double rate = 0.0;
};
// A failed open is recorded as a non-fatal expectation and yields an empty Tap, so the caller's
// own assertions then report the missing sound.
Tap read_tap(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file == nullptr) return {};
    // libsndfile reads interleaved frames, so the buffer needs frames × channels floats.
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    Tap tap{std::vector<float>(static_cast<std::size_t>(info.frames)), static_cast<double>(info.samplerate)};
    // With 2 channels, frame i's left sample sits at index 2i.
    for (std::size_t i = 0; i < tap.left.size(); ++i) tap.left[i] = samples[i * static_cast<std::size_t>(info.channels)];
    return tap;
}

class LiveStartOnTheServer : public testing::LiveHarness {
protected:
    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        LiveHarness::SetUp();
    }
};

// The exclusive start is asked for and cannot succeed, so the player must fall back to Shared at
// the null sink's 48000 Hz and give only the reasons allowed here.
TEST_F(LiveStartOnTheServer, AnExclusiveStartThatFailsPlaysThroughTheMixerAndSaysOnlyWhy) {
    LiveArgs options = args();
    options.silent = false;
    options.exclusive = true;
    ASSERT_TRUE(start(std::move(options)));
    EXPECT_EQ(app->view().output_mode, OutputMode::Shared);
    EXPECT_DOUBLE_EQ(app->output().player().clock->rate, 48000.0);  // the null sink's
    // Only the exclusive notice (the machine has no sound card of its own, so
    // the reason is the card layer's), and the raised lead's when the sink's
    // period asked for it.
    const std::string opening = "Exclusive mode isn't available (";
    const std::string closing = "). Bellowyn plays through the system's mixer.";
    const std::string& status = app->status();
    ASSERT_TRUE(status.starts_with(opening)) << status;
    // Everything between opening and closing is the card layer's reason; whatever follows closing
    // is checked separately.
    const std::size_t end = status.find(closing);
    ASSERT_NE(end, std::string::npos) << status;
    const std::string rest = status.substr(end + closing.size());
    EXPECT_TRUE(rest.empty() || (rest.find(" takes ") != std::string::npos && rest.ends_with(" (no dropouts)."))) << status;
    // The extra notice appears exactly when the player raised its lead, in both directions.
    EXPECT_EQ(rest.empty(), !app->output().player().raised) << status;
}

TEST_F(LiveStartOnTheServer, AKeySentToThePlayerIsHeardThroughTheMixer) {
    const auto tap = scratch / "tap.wav";
    set_environment("TARNVIK_TAP_WAV", tap.string());
    LiveArgs options = args();
    options.silent = false;
    ASSERT_TRUE(start(std::move(options)));
    EXPECT_EQ(app->view().output_mode, OutputMode::Shared);
    EXPECT_EQ(app->status().find("Exclusive"), std::string::npos) << app->status();

    const player::Player& playing = app->output().player();
    // The note is stamped lead frames past the clock's current frame.
    const std::uint64_t at = playing.clock->now() + playing.lead;
    ASSERT_TRUE(playing.events.send(player::TimedEvent{at, 0, tarnvik_core::midi::EventKind::NoteOn{60, 100}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    app.reset();  // the tap file is finished when the player goes

    const Tap heard = read_tap(tap);
    float peak = 0.0f;
    for (float s : heard.left) peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.01f) << "the starting sound did not sound";
}

// The energy near `hz` in `n` frames of a mono signal from `from` (Goertzel).
double energy_at(const std::vector<float>& mono, std::size_t from, std::size_t n, double hz, double rate) {
    // This is the angular step per sample; 261.63 Hz at 48000 Hz gives w ≈ 0.0342 rad.
    const double w = 2.0 * std::acos(-1.0) * hz / rate;
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = from; i < from + n && i < mono.size(); ++i) {
        // This is the Goertzel recurrence s0 = x + 2cos(w)·s1 − s2, which runs over the window and
        // stops early at the end of the signal.
        const double s0 = mono[i] + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // This is the squared magnitude at hz. It is only compared as a ratio against the same window,
    // so no scaling is needed.
    return s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
}

TEST_F(LiveStartOnTheServer, ARegistrationChangeIsHeardAfterTheLastEditWithoutAGap) {
    const auto tap = scratch / "tap.wav";
    set_environment("TARNVIK_TAP_WAV", tap.string());
    LiveArgs options = args();
    options.silent = false;
    ASSERT_TRUE(start(std::move(options)));
    // The 8' drawbar alone, no rotating speaker or vibrato: a plain 261.6 Hz tone for C4.
    const char* drawbars[] = {"upper_16", "upper_513", "upper_8", "upper_4", "upper_223",
                              "upper_2",  "upper_135", "upper_113", "upper_1"};
    // Sets only the named drawbar to 8 and the rest to 0, and zeroes speaker, vibrato and perc, so
    // a single pitch dominates the tone.
    auto registration = [&](const char* only) {
        for (const char* d : drawbars) app->sound().knobs().set_knob_to(d, std::string_view(d) == only ? 8.0 : 0.0, false);
        app->sound().knobs().set_knob_to("speaker", 0.0, false);
        app->sound().knobs().set_knob_to("vibrato", 0.0, false);
        app->sound().knobs().set_knob_to("perc", 0.0, false);
    };
    registration("upper_8");
    pump(std::chrono::milliseconds(300));
    ASSERT_TRUE(!app->sound().builds().building()) << "the drawbars are changed live, without a build";

    const player::Player& playing = app->output().player();
    ASSERT_TRUE(playing.events.send(
        player::TimedEvent{playing.clock->now() + playing.lead, 0, tarnvik_core::midi::EventKind::NoteOn{60, 100}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    registration("upper_16");  // the sub-octave alone: 130.8 Hz
    pump(std::chrono::milliseconds(200));
    // At 200 ms the edit is still inside its 250 ms wait; at 300 ms it must be applied, and still
    // without a build.
    EXPECT_TRUE(app->sound().bank().edit_waiting()) << "nothing is applied before 250 ms after the last edit";
    pump(std::chrono::milliseconds(100));
    EXPECT_FALSE(app->sound().bank().edit_waiting());
    EXPECT_TRUE(!app->sound().builds().building());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    app.reset();

    const Tap heard = read_tap(tap);
    const std::vector<float>& mono = heard.left;
    const double rate = heard.rate;
    // The onset is the first sample above 1e-3, so both windows are measured from when the key was
    // heard, not from when it was sent.
    const auto onset = static_cast<std::size_t>(
        std::find_if(mono.begin(), mono.end(), [](float v) { return std::abs(v) > 1e-3f; }) - mono.begin());
    ASSERT_LT(onset + static_cast<std::size_t>(0.9 * rate), mono.size()) << "the key did not sound";

    // At 48000 Hz the window is 9600 frames. The early window starts 4800 frames after the onset,
    // and the late one at 0.75 s, after the 0.5 s wait and the 250 ms edit delay.
    const auto window = static_cast<std::size_t>(0.2 * rate);
    const std::size_t early = onset + static_cast<std::size_t>(0.1 * rate);
    const std::size_t late = onset + static_cast<std::size_t>(0.75 * rate);
    // The early window must hold at least ten times more 8' (261.63 Hz) than 16' (130.81 Hz)
    // energy, and the late window the reverse.
    EXPECT_GT(energy_at(mono, early, window, 261.63, rate), 10.0 * energy_at(mono, early, window, 130.81, rate));
    EXPECT_GT(energy_at(mono, late, window, 130.81, rate), 10.0 * energy_at(mono, late, window, 261.63, rate));
    // No gap: every 10 ms of the held key sounds.
    const auto step = static_cast<std::size_t>(0.01 * rate);
    // Steps of 10 ms (480 frames at 48000 Hz) run from the early window to the end of the late
    // one, and each step must peak above 1e-3.
    for (std::size_t at = early; at + step < late + window; at += step) {
        float peak = 0.0f;
        for (std::size_t i = at; i < at + step; ++i) peak = std::max(peak, std::abs(mono[i]));
        ASSERT_GT(peak, 1e-3f) << "a gap at " << static_cast<double>(at - onset) / rate << " s";
    }
}

}  // namespace
}  // namespace tarnvik::live
