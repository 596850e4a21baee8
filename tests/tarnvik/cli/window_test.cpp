/*
 * Tests how the windowed player's command line is read by WindowCli::parse. Each test passes a
 * word list through the fixture's run helper. It then checks either the returned LiveArgs record
 * or the error text. Help and version text also come back on the error side, so a result without a
 * value is not always a refusal. The cases cover defaults, fields filled from values, accepted and
 * refused values, help order and exact wording, how --preset is routed when a video is made, and
 * the version line.
 */
#include "tarnvik/cli/window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnvik/product.hpp"
#include "tarnvik/version.hpp"

namespace tarnvik {
namespace {

// Fixture shared by every test below: SetUp fixes the product before each test, and the two static
// helpers build the parser's input and the failure messages.
class WindowArgs : public ::testing::Test {
protected:
    // Runs before every test, so each parse sees the ORGAN product no matter which tests ran
    // earlier.
    void SetUp() override { product::set(product::ORGAN); }

    // Takes the words by value because it changes its own copy, leaving the caller's list as
    // written for shown().
    static std::expected<live::LiveArgs, std::string> run(std::vector<std::string> words) {
        // The parser reads a whole argv, program path first, so the path is put in front and the
        // test's words begin at the second slot.
        words.insert(words.begin(), "/usr/bin/Bellowyn");
        return WindowCli::parse(words);
    }
    // Joins the words for failure messages, each followed by a space: {"--osc-in", "1"} gives
    // "--osc-in 1 ", and an empty list gives an empty string.
    static std::string shown(const std::vector<std::string>& words) {
        std::string line;
        for (const auto& word : words) line += word + " ";
        return line;
    }
};

// With only the program path, every optional field stays unset and every valued field holds its
// default.
TEST_F(WindowArgs, NoArgumentsGiveTheDefaults) {
    const auto args = run({});
    ASSERT_TRUE(args) << args.error();
    EXPECT_FALSE(args->file);
    EXPECT_FALSE(args->midi_in);
    EXPECT_FALSE(args->midi_out);
    // An exact double comparison is fine here because the default and the literal are the same
    // constant.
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
    // The joined form --picture-position=-20 keeps the negative number attached to its option, and
    // --title takes an empty value even though --make-video refuses one.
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
    // The seed goes into the sound record, while the video options land in args->video.
    EXPECT_EQ(args->sound.seed, 7u);
    EXPECT_EQ(args->video.make_video, std::filesystem::path("/m/song.mid"));
    EXPECT_EQ(args->video.title, "");
    EXPECT_EQ(args->video.picture_position, -20);
    EXPECT_EQ(args->video.reply_port, 9000);
    // --colors was not given, so that optional stays empty even though a video was asked for.
    EXPECT_FALSE(args->video.colors);
}

// Only checks whether each word list is accepted, plus the shared "error: " prefix on refusals;
// the exact wording is checked in RefusalsSayWhatTheOptionTakes.
TEST_F(WindowArgs, AcceptsAndRefusesValues) {
    struct Case {
        std::vector<std::string> words;
        bool accepted;
    };
    // Edges per option: --osc-in accepts 65535 but refuses 70000, -1, hex and fractions.
    // --reply-port refuses 65536. 9223372036854775808 is one past the largest 64-bit signed value.
    // A repeated --osc-in is refused. --tag maybe passes here because the parse does not check its
    // word.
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
        // On a mismatch the message shows the words and, for a refusal, the parser's text.
        EXPECT_EQ(args.has_value(), c.accepted) << shown(c.words) << (args ? "" : args.error());
        // Every refusal in the table must open with "error: ", whatever the cause.
        if (!args) {
            EXPECT_TRUE(args.error().starts_with("error: ")) << shown(c.words) << args.error();
        }
    }
}

// Help is returned as the error side, so a missing value is the expected outcome here.
TEST_F(WindowArgs, HelpShowsTheWindowsDescriptionAndTheOptionsInOrder) {
    const auto help = run({"--help"});
    ASSERT_FALSE(help);
    const std::string& text = help.error();
    EXPECT_NE(text.find("The player in a window of its own"), std::string::npos) << text;
    // The description of the shared sound section must not appear; only the window's own
    // description does.
    EXPECT_EQ(text.find("Sound selection shared by"), std::string::npos) << text;
    EXPECT_NE(text.find("--preset"), std::string::npos);
    EXPECT_NE(text.find("the system's mixer"), std::string::npos);
    EXPECT_NE(text.find("(the system's exclusive mode)"), std::string::npos);
    EXPECT_NE(text.find("~/.config/Mirelund/Bellowyn/settings.json"), std::string::npos);
    EXPECT_NE(text.find("--settings FILE"), std::string::npos) << text;
    const char* order[] = {"--midi-in", "--delay", "--osc-in", "--silent", "--exclusive",
                           "--midi-out", "--settings", "--make-video", "--title", "--reply-port"};
    // Each option is searched from where the previous one was found, so the loop fails if any
    // option appears only before the one listed ahead of it.
    std::size_t at = 0;
    for (const char* option : order) {
        const std::size_t found = text.find(option, at);
        ASSERT_NE(found, std::string::npos) << option << " out of order in\n" << text;
        at = found;
    }
}

// Three runs show where --preset lands. With --make-video it fills video.preset and leaves the
// sound preset at "default". Without a video it changes the sound preset and video.preset stays
// empty. With a video but no --preset, video.preset also stays empty.
TEST_F(WindowArgs, AVideoMadeAtStartTakesTheTypedPresetAndTheWindowStartsOnItsOwn) {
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

// Each refusal, word for word: the option in the program's own sentence, then
// the usage line and the hint.
TEST_F(WindowArgs, RefusalsSayWhatTheOptionTakes) {
    // The tail the parser adds after every refusal sentence; the full expected text is "error: ",
    // then the sentence, then this.
    const std::string usage = "\n\nUsage: Bellowyn [OPTIONS] [FILE]\n\nFor more information, try '--help'.\n";
    struct Case {
        std::vector<std::string> words;
        std::string sentence;
    };
    // Short forms are reported by their long names: -p as --preset, and -vv as a repeated
    // --verbose. A word after "--" still counts as a second FILE. --colors is named before --tag
    // because it comes first.
    const Case cases[] = {
        {{"--osc-in", "70000"}, "--osc-in takes a whole number from 0 to 65535"},
        {{"--osc-in", "0x10"}, "--osc-in takes a whole number from 0 to 65535"},
        {{"--delay", "nan"}, "--delay takes a number of seconds from 0 to 2"},
        {{"--make-video", "s.mid", "--picture-position", "x"},
         "--picture-position takes a whole number from -9223372036854775808 to 9223372036854775807"},
        {{"--midi-in", "\xff\xfe"}, "--midi-in takes UTF-8 text"},
        {{"--make-video", ""}, "--make-video takes a path, not an empty text"},
        {{"--space", "\xff"}, "--space: invalid UTF-8 in the value"},
        {{"--quality", "Final"}, "--quality takes draft, regular or final"},
        {{"--delay"}, "--delay needs a value"},
        {{"-p"}, "--preset needs a value"},
        {{"--osc-in", "1", "--osc-in", "2"}, "--osc-in is given more than once"},
        {{"-vv"}, "--verbose is given more than once"},
        {{"--silent=maybe"}, "--silent does not take 'maybe'"},
        {{"a.mid", "b.mid"}, "Bellowyn does not take 'b.mid' (one argument too many)"},
        {{"a.mid", "--", "b.mid"}, "Bellowyn does not take 'b.mid' (one argument too many)"},
        {{"--picture-color", "x.png"}, "Bellowyn has no option --picture-color"},
        {{"--title", "x"}, "--title is taken only with --make-video"},
        {{"--colors", "x", "--tag", "y"}, "--colors is taken only with --make-video"},
    };
    // ASSERT stops at the first accepted case, since reading error() from a result that holds a
    // value would be invalid.
    for (const Case& c : cases) {
        const auto args = run(c.words);
        ASSERT_FALSE(args) << shown(c.words);
        // Compares the whole text, so any change in wording, spacing or the usage tail fails this
        // case.
        EXPECT_EQ(args.error(), "error: " + c.sentence + usage) << shown(c.words);
    }
}

// The help word for word, as the columns of the parser's help lay it out.
TEST_F(WindowArgs, HelpReadsWordForWord) {
    const std::string help =
        "The player in a window of its own\n"
        "Usage: Bellowyn [OPTIONS] [FILE]\n"
        "\n"
        "Positionals:\n"
        "  FILE FILE                   MIDI file to start playing\n"
        "\n"
        "Options:\n"
        "  -h,--help                   Print help\n"
        "  --midi-in MIDI_IN           MIDI input port to listen to at start (substring of its name); `m` changes "
        "it\n"
        "  --delay DELAY=0.02          Seconds between a note arriving and being heard (render-ahead buffer); 20 ms, "
        "the shortest the player takes through the system's mixer (no gaps there on busy songs)\n"
        "  --osc-in OSC_IN=9323        UDP port on this machine to listen on for OSC notes and pedals (docs/osc.md); "
        "0 = off\n"
        "  --silent                    Render but send the audio nowhere (testing)\n"
        "  --exclusive                 Take the sound card for this program alone (the system's exclusive mode): what "
        "is played is heard sooner and the delay goes down to 15 ms, but no other program sounds on that device while "
        "the player runs\n"
        "  --midi-out MIDI_OUT         MIDI output port (its name, or part of it) chosen first in the MIDI out list, "
        "where a file's notes go instead of to the engine, for another instrument to play (else the one chosen last "
        "time)\n"
        "  --settings FILE             Keep the choices made between runs (MIDI in and out, the output, the delay, "
        "the volume, the preset) in this file instead of the usual one (`~/.config/Mirelund/Bellowyn/settings.json`, "
        "under `$XDG_CONFIG_HOME` when it is set): a test copy started beside the installed one then leaves the "
        "installed one's choices as they were (a test build once put a tester's preset back to the default). None in "
        "a host\n"
        "  --make-video FILE           Make a song video of this MIDI file (Scribbane's Make video\u2026)\n"
        "  --title TITLE Needs: --make-video\n"
        "                              The video's title (with --make-video)\n"
        "  --second-line SECOND_LINE Needs: --make-video\n"
        "                              The line under the title (with --make-video)\n"
        "  --colors COLORS Needs: --make-video\n"
        "                              The colors: Quillo, Warm or Light (with --make-video)\n"
        "  --shape SHAPE               vertical or landscape (with --make-video or --picture-color)\n"
        "  --folder FOLDER Needs: --make-video\n"
        "                              Where the video is saved: scribbane (Documents/Scribbane/videos) or tarnvik "
        "(Documents/Tarnvik/videos, the first) (with --make-video)\n"
        "  --tag TAG Needs: --make-video\n"
        "                              The \"Made with\" line along the bottom: on or off (with --make-video)\n"
        "  --end-card END_CARD Needs: --make-video\n"
        "                              The end card: on or off (with --make-video)\n"
        "  --progress-bar PROGRESS_BAR Needs: --make-video\n"
        "                              The progress bar under the title: on or off (with --make-video)\n"
        "  --picture FILE Needs: --make-video\n"
        "                              A JPEG or PNG picture behind the falling notes, by its whole path (with "
        "--make-video)\n"
        "  --picture-position 0..1000 Needs: --make-video\n"
        "                              Which part of the picture the video shows, 0 to 1000 along the cropped "
        "direction (0 the left or top edge, 500 the middle, as when left out; out of range: clamped) (with "
        "--make-video)\n"
        "  --note-color #RRGGBB Needs: --make-video\n"
        "                              The falling notes' and lit keys' colour with a picture: #RRGGBB, or colors "
        "(the theme's, as when left out) (with --make-video)\n"
        "  --reply-port REPLY_PORT     Send the video's news (/tq/video), or the picture's colour "
        "(/tq/picture_color), to this UDP port on 127.0.0.1 (with --make-video or --picture-color)\n"
        "  -V,--version                Print version\n"
        "\n"
        "\n"
        "Sound:\n"
        "  -p,--preset PRESET=default  Built-in preset (\"Duvovar Edovi\" is `default`)\n"
        "  --preset-file PRESET_FILE   Preset file (JSON: {\"base\": \"<preset>\", \"params\": {\"name\": value, "
        "...}}); applied after --preset (or the file's base) and before --set\n"
        "  --space SPACE               A choice of the Space list (see `bellowyn-cli selections`): sets the reverb. "
        "Applied after the preset and before --set\n"
        "  --set KEY=VALUE             Override a preset parameter (key=value); repeatable\n"
        "  --curve KNOB=B1,...,B8      A knob's curve along the keyboard: eight bars, on C1 to C8, each the knob's "
        "shift on the keys there (no knob of the synthesizer takes one: kept for the command line's form)\n"
        "  -q,--quality QUALITY=final  [possible values: draft, regular (Regular quality: about a third of the time "
        "of final (high quality)), final]\n"
        "  --seed SEED=1               Seed for randomized variation (tuning scatter, body modes)\n"
        "  -v,--verbose                Say more on standard error: ignored MIDI events, the band level's limiting, "
        "and the notes, length, speed and peak of the render\n"
        "\n";
    // -h after an unknown option still yields the help text, not the unknown-option refusal.
    const std::vector<std::string> asked[] = {{"--help"}, {"-h"}, {"--no-such-option", "-h"}};
    for (const std::vector<std::string>& words : asked) {
        const auto shown_help = run(words);
        ASSERT_FALSE(shown_help);
        EXPECT_EQ(shown_help.error(), help) << shown(words);
    }
    // -V also returns through the error side, as version_line for this name followed by one
    // newline.
    const auto version = run({"-V"});
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error(), std::string(version_line("Bellowyn")) + "\n");
}

// The long form --version is checked only by its prefix, so text after "Bellowyn 1.0.0" may vary.
TEST_F(WindowArgs, VersionIsOneZeroZero) {
    const auto version = run({"--version"});
    ASSERT_FALSE(version);
    EXPECT_TRUE(version.error().starts_with("Bellowyn 1.0.0")) << version.error();
}

}  // namespace
}  // namespace tarnvik
