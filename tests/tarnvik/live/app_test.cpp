// Building the live state and its tick, through the harness.
#include "tarnvik/live/app.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tarnvik/folders.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/live/settings.hpp"
#include "tarnvik/player/exclusive_out.hpp"
#include "tarnvik/player/keys.hpp"
#include "tarnvik/player/output_rig.hpp"
#include "tarnvik/presets.hpp"

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using player::OutputMode;

// Each test gets a fresh FakeBuilds, so the engine builds it records start from none; the
// harness's start() fills `app` on success and returns a refusal as the error of an expected.
class LiveStart : public testing::LiveHarness {
protected:
    void SetUp() override {
        LiveHarness::SetUp();
        fakes = std::make_shared<testing::FakeBuilds>();
    }
};

TEST_F(LiveStart, AFirstRunStartsOnTheDefaultsAndKeepsItsSlidersView) {
    // No settings file is written first, so this takes the first-run path: start writes a settings
    // file holding only sliders "2" and version 1. The view takes that 2, not the 3 that later
    // tests get from a file without sliders.
    ASSERT_TRUE(start());
    EXPECT_EQ(app->view().sliders, 2);
    EXPECT_DOUBLE_EQ(app->output().delay_s(), 0.02);
    EXPECT_EQ(app->view().output_mode, OutputMode::Silent);
    EXPECT_DOUBLE_EQ(app->sound().bank().engine_spec().dynamics, 18.0);
    EXPECT_EQ(app->settings_path(), settings);
    EXPECT_EQ(read_settings(), "{\n  \"sliders\": \"2\",\n  \"version\": 1\n}");
    EXPECT_EQ(app->status(), "");
    EXPECT_FALSE(app->view().box_open());

    // The first engine: the starting preset at the silent output's rate, before
    // the settings' dynamics apply.
    ASSERT_EQ(fakes->builds.size(), 1u);
    // Exactly one engine is built, from the default preset at 48000 Hz with dynamics 0. The engine
    // spec still reports 18, so the settings' dynamics reach the bank after that first build, not
    // through it.
    EXPECT_EQ(fakes->builds[0].params, *program_preset("default"));
    EXPECT_DOUBLE_EQ(fakes->builds[0].rate_hz, 48000.0);
    EXPECT_DOUBLE_EQ(fakes->builds[0].dynamics_db, 0.0);
    EXPECT_EQ(app->view().preset_name, shown_name("default"));
    // Slot 3 carries the shown preset name even though only slot 0 is switched on, as the on array
    // below checks.
    EXPECT_EQ(app->sound().bank().slot(3).name, app->view().preset_name);
    EXPECT_EQ(app->sound().bank().on(), (std::array<bool, 4>{true, false, false, false}));
}

TEST_F(LiveStart, APresetFilesSoundIsNamedByTheFilesStemAsText) {
    struct Case {
        std::string file;
        std::string name;
    };
    const Case cases[] = {
        {"Warm Pad.json", "Warm Pad"},
        {"two.dots.json", "two.dots"},
        {".hidden", ".hidden"},
        {"Caf\xe9.json", "Caf\xef\xbf\xbd"},  // a Latin-1 name from another system
    };
    // Each case writes a preset file that only bases itself on the default, starts from it, and
    // resets the app so the next case starts cleanly. The name comes from the file's stem: a
    // leading dot belongs to the stem, only the last .json is dropped, and a stem that is not
    // valid text still yields a text name.
    for (const Case& c : cases) {
        const fs::path file = scratch / c.file;
        std::ofstream(file) << R"({"base": "default", "params": {}})";
        LiveArgs options = args();
        options.sound.preset_file = file;
        ASSERT_TRUE(start(std::move(options))) << c.name;
        EXPECT_EQ(app->view().preset_name, c.name);
        app.reset();
    }
}

TEST_F(LiveStart, TheSettingsFileChoosesWhatTheCommandLineLeavesOpen) {
    struct Case {
        const char* settings;
        double delay_option_s;
        std::uint8_t sliders;
        double delay_s;
        double dynamics_db;
    };
    // Each case rewrites the settings file and starts with the given option delay. "0", "4" and
    // "x" for sliders fall back to 3, while "+2" reads as 2. The file's delay applies only when
    // the option is the default 0.02, so an option of 0.03 wins over 0.05. A kept delay of 3 is
    // dropped rather than cut to 2. Dynamics "100" is held to 60, "2" gives 6, text that is not a
    // number leaves 18, and a file that is not JSON keeps every default.
    const Case cases[] = {
        {R"({"version": 1})", 0.02, 3, 0.02, 18},
        {R"({"sliders": "+2"})", 0.02, 2, 0.02, 18},
        {R"({"sliders": "0"})", 0.02, 3, 0.02, 18},
        {R"({"sliders": "4"})", 0.02, 3, 0.02, 18},
        {R"({"sliders": "x"})", 0.02, 3, 0.02, 18},
        {R"({"sliders": "1", "delay": "0.05"})", 0.02, 1, 0.05, 18},
        {R"({"delay": "0.05"})", 0.03, 3, 0.03, 18},
        {R"({"delay": "3"})", 0.02, 3, 0.02, 18},
        {R"({"dynamics": "0"})", 0.02, 3, 0.02, 0},
        {R"({"dynamics": "100"})", 0.02, 3, 0.02, 60},
        {R"({"dynamics": "2"})", 0.02, 3, 0.02, 6},
        {R"({"dynamics": "abc"})", 0.02, 3, 0.02, 18},
        {R"(not json)", 0.02, 3, 0.02, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        write_settings(c.settings);
        LiveArgs options = args();
        options.delay = c.delay_option_s;
        ASSERT_TRUE(start(std::move(options)));
        EXPECT_EQ(app->view().sliders, c.sliders);
        EXPECT_DOUBLE_EQ(app->output().delay_s(), c.delay_s);
        EXPECT_DOUBLE_EQ(app->sound().bank().engine_spec().dynamics, c.dynamics_db);
        // A view the file holds stays as it was, even one that cannot be used.
        const std::string held = std::string(c.settings).find("sliders") != std::string::npos
                                     ? std::string(c.settings).substr(13, std::string(c.settings).find('"', 13) - 13)
                                     : std::to_string(c.sliders);
        // The expected value is cut from the raw text, after the 13 characters of {"sliders": ".
        // So {"sliders": "+2"} must still hold "+2" in the file, although the view shows 2. A file
        // without sliders must end up holding the count the view chose, such as "3".
        EXPECT_EQ(setting(settings, "sliders"), held);
        app.reset();
    }
}

TEST_F(LiveStart, TheDelayIsHeldToTwoSecondsAndRaisedToTheModesFloor) {
    struct Case {
        const char* what;
        double delay_option_s;
        const char* settings;
        bool with_settings;
        double delay_s;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // With settings, the delay is raised to 0.02 and held to 2 s, whether it came from the option
    // or from the file. Without a settings file, 0.005 stays as it is, but NaN still becomes 0.02
    // and anything above 2 still becomes 2.
    const Case cases[] = {
        {"a kept delay below the floor is raised", 0.02, R"({"delay": "0.005"})", true, 0.02},
        {"an option below the floor is raised", 0.005, "{}", true, 0.02},
        {"not a number takes the floor", nan, "{}", true, 0.02},
        {"an endless delay is two seconds", inf, "{}", true, 2.0},
        {"so is a million", 1e6, "{}", true, 2.0},
        {"below nothing is the floor", -1.0, "{}", true, 0.02},
        {"without settings not raised", 0.005, "{}", false, 0.005},
        {"without settings not a number is still the floor", nan, "{}", false, 0.02},
        {"without settings still held to two seconds", 1e6, "{}", false, 2.0},
    };
    forget_app_data_folder();  // only the settings file named on the command line is read
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_settings(c.settings);
        LiveArgs options = args();
        options.delay = c.delay_option_s;
        // Dropping the settings path makes this a run without settings, the one kind of run where
        // no floor is applied.
        if (!c.with_settings) options.settings.reset();
        ASSERT_TRUE(start(std::move(options)));
        EXPECT_DOUBLE_EQ(app->output().delay_s(), c.delay_s);
        // The player renders as far ahead (it keeps its own floor in any run).
        EXPECT_EQ(app->output().player().ahead, static_cast<std::uint64_t>(std::max(c.delay_s, 0.02) * 48000.0 + 0.5));
        app.reset();
    }
}

TEST_F(LiveStart, AnExclusiveStartThatFailsLeavesOnlyItsNoticeAndTheRaisedLead) {
    // 960 frames at 48000 Hz is the 20 ms block that the status line below reports.
    devices = player::testing::paced(960);  // the mixer's device takes 20 ms at a time
    // The exclusive opener refuses at once with the device's own message, which the status
    // sentence repeats in parentheses.
    devices.exclusive = tarnvik::exclusive::Device{
        [](std::uint32_t) -> std::expected<tarnvik::exclusive::Opened, std::string> {
            return std::unexpected("Desk Card: in use by another program");
        },
        nullptr};
    LiveArgs options = args();
    options.silent = false;
    options.exclusive = true;
    ASSERT_TRUE(start(std::move(options)));
    // The start still succeeds: it falls back to the shared mixer, keeps the delay at 0.02 and
    // explains why on the status line.
    EXPECT_EQ(app->view().output_mode, OutputMode::Shared);
    EXPECT_DOUBLE_EQ(app->output().delay_s(), 0.02);
    EXPECT_EQ(app->status(),
              "Exclusive mode isn't available (Desk Card: in use by another program). Bellowyn plays "
              "through the system's mixer. paced takes 20 ms of sound at a time, so Bellowyn plays 30 ms after the "
              "keys here instead of 20 (no dropouts).");
    // The engine was built twice: once for the exclusive start, again for the mixer.
    EXPECT_EQ(fakes->builds.size(), 2u);
    // The engine built for the exclusive attempt is torn down before the mixer's engine replaces
    // it.
    EXPECT_TRUE(fakes->builds[0].state->destroyed);
}

TEST_F(LiveStart, ASharedStartThatFailsEndsWithTheMixersSentence) {
    // This opener always fails with "no audio output device". A failed shared start has nothing to
    // fall back to, so start refuses with that message unchanged.
    devices = player::Devices{48000.0, shared_out::Opener([](double, shared_out::DeviceCallback,
                                                                     shared_out::Failed) {
                                  return std::expected<shared_out::Opened, std::string>(
                                      std::unexpected("no audio output device"));
                              })};
    LiveArgs options = args();
    options.silent = false;
    const auto refused = start(std::move(options));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no audio output device");
}

TEST_F(LiveStart, WithoutAnAppDataFolderNothingIsReadOrKept) {
    forget_app_data_folder();
    LiveArgs options = args();
    // With no app data folder and no settings file named, the run keeps 0.005 and the built-in
    // defaults: dynamics 18, three sliders and no MIDI output.
    options.settings.reset();
    options.delay = 0.005;
    ASSERT_TRUE(start(std::move(options)));
    EXPECT_FALSE(app->settings_path().has_value());
    EXPECT_DOUBLE_EQ(app->output().delay_s(), 0.005);  // no floor in a run without settings
    EXPECT_DOUBLE_EQ(app->sound().bank().engine_spec().dynamics, 18.0);
    EXPECT_EQ(app->view().sliders, 3);
    EXPECT_TRUE(app->view().ports.midi_out.empty());
    // Nothing is created under the scratch config folder, so no settings file is written either.
    EXPECT_FALSE(fs::exists(scratch / "config"));
}

TEST_F(LiveStart, RemembersPortsFromTheSettingsUnlessTheCommandLineNamesThem) {
    write_settings(R"({"midi_in": "Keys 61", "midi_out": "Synth", "preset": "default"})");
    ASSERT_TRUE(start());
    // The remembered input goes into midi_in_wanted rather than being taken as an open port.
    EXPECT_EQ(app->view().ports.midi_in_wanted, "Keys 61");  // kept, and waited for
    EXPECT_EQ(app->view().ports.midi_out, "Synth");
    app.reset();
    // A second start that gives --midi-out takes the command line's port over the one the settings
    // remember.
    LiveArgs options = args();
    options.midi_out = "Other";
    ASSERT_TRUE(start(std::move(options)));
    EXPECT_EQ(app->view().ports.midi_out, "Other");
}

TEST_F(LiveStart, RefusalsEndTheStartWithTheirSentence) {
    LiveArgs unknown = args();
    // An unknown preset name refuses before any app exists, and the refusal sentence names the
    // preset.
    unknown.sound.preset = "no such sound";
    const auto refused = start(std::move(unknown));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("no such sound"), std::string::npos) << refused.error();
    EXPECT_EQ(app, nullptr);

    // Setting a refusal on the fakes makes the engine build fail, and start passes that sentence
    // through word for word.
    fakes->refusal = "parameter 'dynamics' = 99 out of range [0, 60]";
    const auto unbuilt = start();
    ASSERT_FALSE(unbuilt);
    EXPECT_EQ(unbuilt.error(), *fakes->refusal);
}

TEST_F(LiveStart, OnlyTheExactSwitchHidesTheHeldKeys) {
    // KEYS_OFF is process-wide, so it is cleared before the cases and again at the end to keep
    // other tests unaffected. Only the exact value "1" turns it on; "01", an empty value, "yes"
    // and "true" do not.
    player::KEYS_OFF.store(false);
    for (const char* value : {"01", "", "yes", "true"}) {
        ::setenv("TARNVIK_TEST_NO_KEYS", value, 1);
        ASSERT_TRUE(start());
        EXPECT_FALSE(player::KEYS_OFF.load()) << '"' << value << '"';
        app.reset();
    }
    ::setenv("TARNVIK_TEST_NO_KEYS", "1", 1);
    ASSERT_TRUE(start());
    EXPECT_TRUE(player::KEYS_OFF.load());
    player::KEYS_OFF.store(false);
}

TEST_F(LiveStart, TheDataHomeHoldsTheRecordings) {
    LiveArgs options = args();
    // With a home given, recordings go into its recordings folder. Without one, home is an empty
    // path and recordings is the bare relative path.
    options.home = scratch / "home";
    ASSERT_TRUE(start(std::move(options)));
    EXPECT_EQ(app->home(), scratch / "home");
    EXPECT_EQ(app->recordings(), scratch / "home" / "recordings");
    app.reset();
    ASSERT_TRUE(start());
    EXPECT_EQ(app->home(), fs::path());
    EXPECT_EQ(app->recordings(), fs::path("recordings"));
}

TEST_F(LiveStart, AHomeInTheFallbackFolderIsNoticed) {
    forget_app_data_folder();  // no HOME: no Documents folder either
    LiveArgs options = args();
    // Pointing home at the fallback folder itself is what brings up the notice, with that folder's
    // path at the end of the sentence.
    options.home = fallback_folder();
    ASSERT_TRUE(start(std::move(options)));
    EXPECT_EQ(app->status(), "The system didn't name your Documents folder, so your presets and recordings are kept in " +
                                    fallback_folder().string() + ".");
}

TEST_F(LiveStart, TheStatusLineGrowsByOneBlankAndLeavingAsksFirst) {
    ASSERT_TRUE(start());
    // Each say appends to the status line, with one space between sentences.
    app->say("One.");
    EXPECT_EQ(app->status(), "One.");
    app->say("Two.");
    EXPECT_EQ(app->status(), "One. Two.");

    app->run_action(act::Help{});  // the question takes the place of the open box
    // ask_quit opens a confirmation that carries then::Quit, so leaving happens only once it is
    // accepted.
    app->ask_quit();
    const LiveView asked = app->view();
    const auto* question = std::get_if<dialog::Confirm>(&asked.box);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->label, "Discard and exit");
    EXPECT_EQ(question->message, "There are unsaved changes. Exit without saving?");
    EXPECT_TRUE(std::holds_alternative<then::Quit>(question->then));
}

// The request is opened once, by the first tick: a file that is not there is refused on the status line.
TEST_F(LiveStart, AVideoAskedForAtStartIsOpenedOnceByTheFirstTick) {
    LiveArgs options = args();
    options.video.make_video = scratch / "song.mid";
    ASSERT_TRUE(start(std::move(options)));
    EXPECT_TRUE(app->video().waiting());
    // Start only records the video request; the first tick takes it up, and the missing MIDI file
    // leaves a refusal on the status line.
    app->tick();
    EXPECT_FALSE(app->video().waiting());
    EXPECT_EQ(app->status(), "That isn't a MIDI file Bellowyn can open: " + (scratch / "song.mid").string() + ".");
    // Clearing the status and then pumping 100 ms shows that no later tick takes up the request
    // again or starts making a video.
    put_status("");
    pump(100ms);
    EXPECT_EQ(app->status(), "");
    EXPECT_FALSE(app->video().making());
}

TEST_F(LiveStart, TheKeyboardPlaysOnItsSlotsLowestChannel) {
    ASSERT_TRUE(start());
    struct Case {
        const char* what;
        std::array<bool, 4> on;
        std::size_t edit_slot;
        std::array<std::uint16_t, 4> masks;
        std::uint8_t channel;
    };
    // The slot that counts is the edited slot if it is on, else the first slot that is on, else
    // the edited slot anyway. The channel is the lowest set bit of that slot's mask, or 0 for an
    // empty mask. So 0xFFFF gives 0 and 1<<9 gives 9. With edited slot 2 off, slot 1's 0x0030
    // gives 4; with no slot on, slot 3's 0x0C00 gives 10.
    const Case cases[] = {
        {"all channels is channel 1", {true, false, false, false}, 0, {0xFFFF, 1, 1, 1}, 0},
        {"only channel 10", {true, false, false, false}, 0, {1u << 9, 0xFFFF, 0xFFFF, 0xFFFF}, 9},
        {"no channel", {true, false, false, false}, 0, {0, 4, 4, 4}, 0},
        {"the edited slot off: the first slot on", {false, true, false, true}, 2, {8, 0x0030, 2, 4}, 4},
        {"no slot on: the edited slot", {false, false, false, false}, 3, {8, 8, 8, 0x0C00}, 10},
    };
    for (const Case& c : cases) {
        Slots sound;
        sound.on = c.on;
        sound.edit_slot = c.edit_slot;
        for (std::size_t s = 0; s < 4; ++s) sound.mix[s].channels = c.masks[s];
        EXPECT_EQ(keyboard_channel(sound), c.channel) << c.what;
    }
    // The tick publishes the channel for the on-screen keys and the take replay.
    app->sound().bank().set_channels(0, 1u << 9);
    pump(33ms);
    EXPECT_EQ(app->sound().bank().keyboard_channel(), 9);
    EXPECT_EQ(app->sound().bank().published_channel()->load(), 9);
}

}  // namespace
}  // namespace tarnvik::live
