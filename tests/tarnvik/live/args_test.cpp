/*
 * Tests the window's command-line parsing through WindowCli::parse, with a helper that puts a
 * program path in front of the words as the first argument. Parsed values land in a LiveArgs
 * record. Every refusal, and the help and version text as well, comes back as the error side of
 * the expected. The cases cover the defaults, how values are read, which values are accepted or
 * refused, the wording and order of the messages, and where --preset goes when a video is asked
 * for at start.
 */
#include "tarnvik/live/args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnvik/product.hpp"

namespace tarnvik {
namespace {

class WindowArgs : public ::testing::Test {
protected:
    // The edition is process-wide state, so it is set before each test to keep every parse, and
    // the help text checked below, under the organ edition.
    void SetUp() override { product::set(product::ORGAN); }

    static std::expected<live::LiveArgs, std::string> run(std::vector<std::string> words) {
        // The parser expects the program path first, as in argv; tests pass only the words that
        // follow it.
        words.insert(words.begin(), "/usr/bin/Bellowyn");
        return WindowCli::parse(words);
    }
    static std::string shown(const std::vector<std::string>& words) {
        // Joins the words, each followed by a space, only to name a failing case in its message.
        std::string line;
        for (const auto& word : words) line += word + " ";
        return line;
    }
};

TEST_F(WindowArgs, NoArgumentsGiveTheDefaults) {
    const auto args = run({});
    ASSERT_TRUE(args) << args.error();
    EXPECT_FALSE(args->file);
    EXPECT_FALSE(args->midi_in);
    EXPECT_FALSE(args->midi_out);
    // With no words the delay is 0.02 s and the OSC listener port is 9323; every optional field
    // stays empty and the preset is "default".
    EXPECT_EQ(args->delay, 0.02);
    EXPECT_EQ(args->osc_in, 9323);
    EXPECT_FALSE(args->silent);
    EXPECT_FALSE(args->exclusive);
    EXPECT_FALSE(args->settings);
    EXPECT_FALSE(args->video.make_video);
    EXPECT_FALSE(args->home);
    EXPECT_FALSE(args->host_rate);
    EXPECT_EQ(args->sound.preset, "default");
}

TEST_F(WindowArgs, ValuesAreReadIntoTheRecord) {
    // --title with an empty value is accepted and kept empty, and the --picture-position=-20 form
    // carries a negative number as its value.
    const auto args = run({"song.mid", "--midi-in", "Keys", "--delay", "2e-2", "--osc-in", "0", "--silent",
                           "--exclusive", "--midi-out", "Synth", "--settings", "/tmp/s.json", "--seed", "7",
                           "--make-video", "/m/song.mid", "--title", "", "--picture-position=-20", "--reply-port",
                           "9000"});
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(args->file, std::filesystem::path("song.mid"));
    EXPECT_EQ(args->midi_in, "Keys");
    EXPECT_EQ(args->delay, 0.02);  // counts as the default
    EXPECT_EQ(args->osc_in, 0);    // the listener stays off
    EXPECT_TRUE(args->silent);
    EXPECT_TRUE(args->exclusive);
    EXPECT_EQ(args->midi_out, "Synth");
    EXPECT_EQ(args->settings, std::filesystem::path("/tmp/s.json"));
    EXPECT_EQ(args->sound.seed, 7u);
    EXPECT_EQ(args->video.make_video, std::filesystem::path("/m/song.mid"));
    EXPECT_EQ(args->video.title, "");
    EXPECT_EQ(args->video.picture_position, -20);
    EXPECT_EQ(args->video.reply_port, 9000);
    EXPECT_FALSE(args->video.colors);
}

TEST_F(WindowArgs, AcceptsAndRefusesValues) {
    struct Case {
        std::vector<std::string> words;
        bool accepted;
    };
    // Port values must be decimal whole numbers from 0 to 65535. The delay must be a finite number
    // that is not negative. Port names must be valid text, while paths need not be. --title and
    // --picture need --make-video, and an empty video or picture path is refused.
    // 9223372036854775808 is one past the largest signed 64-bit value. An option given twice is
    // refused.
    const Case cases[] = {
        {{"--osc-in", "65535"}, true},
        {{"--osc-in", "70000"}, false},
        {{"--osc-in", "-1"}, false},
        {{"--osc-in", "0x10"}, false},
        {{"--osc-in", "1.5"}, false},
        {{"--delay", "0.05"}, true},
        {{"--delay", "fast"}, false},
        {{"--delay", "nan"}, false},  // would reach the player as its lead
        {{"--delay", "inf"}, false},
        {{"--delay", "-0.01"}, false},
        {{"--delay"}, false},
        {{"a.mid", "b.mid"}, false},
        {{"--no-such-option"}, false},
        {{"--picture-color", "x.png"}, false},
        {{"--midi-in", "\xff\xfe"}, false},
        {{"--midi-out", "Caf\xc3\xa9"}, true},
        {{"--settings", "\xff.json"}, true},  // paths need not be text
        {{"--shape", "landscape", "--reply-port", "9000"}, true},
        {{"--title", "Song"}, false},  // only with --make-video
        {{"--picture", "/p.png"}, false},
        {{"--make-video", ""}, false},
        {{"--make-video", "/s.mid", "--picture", ""}, false},
        {{"--make-video", "/s.mid", "--picture-position", "9223372036854775808"}, false},
        {{"--make-video", "/s.mid", "--tag", "maybe"}, true},  // words are checked with the request
        {{"--make-video", "/s.mid", "--picture-position", "-20"}, true},
        {{"--reply-port", "65536"}, false},
        {{"--osc-in", "1", "--osc-in", "2"}, false},
    };
    for (const Case& c : cases) {
        const auto args = run(c.words);
        EXPECT_EQ(args.has_value(), c.accepted) << shown(c.words) << (args ? "" : args.error());
        if (!args) {
            // Every refusal, whatever its cause, begins with "error: ".
            EXPECT_TRUE(args.error().starts_with("error: ")) << shown(c.words) << args.error();
        }
    }
}

TEST_F(WindowArgs, RefusalsSayWhatTheOptionTakes) {
    // The first line of each message says what the option takes or why it was refused, and ends in
    // a newline before whatever follows.
    EXPECT_TRUE(run({"--osc-in", "70000"}).error().starts_with("error: --osc-in takes a whole number from 0 to 65535\n"));
    EXPECT_TRUE(run({"--title", "x"}).error().starts_with("error: --title is taken only with --make-video\n"));
    EXPECT_TRUE(run({"a.mid", "b.mid"}).error().starts_with("error: Bellowyn does not take 'b.mid'"));
}

TEST_F(WindowArgs, HelpShowsTheWindowsDescriptionAndTheOptionsInOrder) {
    // Help yields no record: it comes back as the error text. That text must describe the window,
    // leave out the shared sound-selection paragraph and name the settings file's default place.
    const auto help = run({"--help"});
    ASSERT_FALSE(help);
    const std::string& text = help.error();
    EXPECT_NE(text.find("The player in a window of its own"), std::string::npos) << text;
    EXPECT_EQ(text.find("Sound selection shared by"), std::string::npos) << text;
    EXPECT_NE(text.find("--preset"), std::string::npos);
    EXPECT_NE(text.find("the system's mixer"), std::string::npos);
    EXPECT_NE(text.find("(the system's exclusive mode)"), std::string::npos);
    EXPECT_NE(text.find("~/.config/Mirelund/Bellowyn/settings.json"), std::string::npos);
    EXPECT_NE(text.find("--settings FILE"), std::string::npos) << text;
    const char* order[] = {"--midi-in", "--delay", "--osc-in", "--silent", "--exclusive",
                           "--midi-out", "--settings", "--make-video", "--title", "--reply-port"};
    // Each option is searched for from where the previous one was found, so finding all ten shows
    // they appear in this order.
    std::size_t at = 0;
    for (const char* option : order) {
        const std::size_t found = text.find(option, at);
        ASSERT_NE(found, std::string::npos) << option << " out of order in\n" << text;
        at = found;
    }
}

TEST_F(WindowArgs, AVideoMadeAtStartTakesTheTypedPresetAndTheWindowStartsOnItsOwn) {
    // With --make-video, --preset goes to the video request and the window's own sound stays
    // "default". Without it, the window takes the preset. A video asked for without --preset
    // leaves its preset unset.
    const auto with_video = run({"--make-video", "song.mid", "--preset", "Back Pew"});
    ASSERT_TRUE(with_video) << with_video.error();
    EXPECT_EQ(with_video->video.preset, "Back Pew");
    EXPECT_EQ(with_video->sound.preset, "default");

    const auto alone = run({"--preset", "Back Pew"});
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_EQ(alone->video.preset, std::nullopt);
    EXPECT_NE(alone->sound.preset, "default");

    const auto unasked = run({"--make-video", "song.mid"});
    ASSERT_TRUE(unasked) << unasked.error();
    EXPECT_EQ(unasked->video.preset, std::nullopt);
}

TEST_F(WindowArgs, VersionIsOneZeroZero) {
    // Version, like help, comes back on the error side, starting with the name and version number.
    const auto version = run({"--version"});
    ASSERT_FALSE(version);
    EXPECT_TRUE(version.error().starts_with("Bellowyn 1.0.0")) << version.error();
}

}  // namespace
}  // namespace tarnvik
