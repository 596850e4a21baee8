/*
 * Exercises tarnvik::cli::parse, which turns an argument list into a Parsed result. That result
 * holds either a command record in a variant (RenderArgs, RoomArgs, SendArgs and the like) or no
 * command, together with an exit status and text for standard output and standard error. The run
 * helper adds a program path as the first word, as a started process would receive it. The tests
 * cover help and version, each command's defaults and accepted values, strict whole-number and
 * bounded real-number parsing, the wording of each refusal, suggestions for mistyped commands and
 * the layout of render's help.
 */
#include "tarnvik/cli/table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tarnvik::cli::parse;
using tarnvik::cli::Parsed;

// parse is given the command name separately, so the first word here is only the path the program
// was started from.
Parsed run(std::vector<std::string> words) {
    words.insert(words.begin(), "/usr/local/bin/bellowyn-cli");
    return parse(words, "bellowyn-cli");
}

// A parse that ends at once gives no command. Help and version give status 0 with text on out, and
// anything refused gives status 2 with text on err. --version after a command is refused.
TEST(CommandTable, HelpVersionAndRefusalsEndWithTheirStatus) {
    struct Case {
        std::vector<std::string> words;
        int status;
        bool has_out;
    };
    const Case cases[] = {
        {{"--version"}, 0, true},
        {{"-V"}, 0, true},
        {{"--help"}, 0, true},
        {{"help"}, 0, true},
        {{"help", "render"}, 0, true},
        {{"render", "--help"}, 0, true},
        {{"frobnicate"}, 2, false},
        {{"help", "frobnicate"}, 2, false},
        {{"render", "song.mid"}, 2, false},              // no --output
        {{"render", "-o", "x.wav"}, 2, false},           // no INPUT
        {{"render", "a.mid", "-o", "x.wav", "--format", "S24"}, 2, false},
        {{"render", "a.mid", "-o", "x.wav", "--channel", "0"}, 2, false},
        {{"render", "a.mid", "-o", "x.wav", "--channel", "17"}, 2, false},
        {{"render", "a.mid", "-o", "x.wav", "--rate", "48000", "--rate", "44100"}, 2, false},
        {{"render", "a.mid", "-o", "x.wav", "--max-tail", "-5"}, 2, false},
        {{"render", "a.mid", "-o", "x.wav", "--max-tail=-5"}, 2, false},
        {{"render", "a.mid", "-o", "x.wav", "--normalize", "nan"}, 2, false},
        {{"render", "a.mid", "-o", "x.wav", "--loudness", "inf"}, 2, false},
        {{"render", "a.mid", "-o", "x.wav", "--threads", "-1"}, 2, false},
        {{"play", "--delay", "-1"}, 2, false},
        {{"video", "a.mid", "--note-color", "#ff0000"}, 2, false},  // needs --picture
        {{"play", "--version"}, 2, false},
    };
    for (const Case& c : cases) {
        const Parsed parsed = run(c.words);
        std::string shown;
        for (const auto& w : c.words) shown += w + " ";
        EXPECT_FALSE(parsed.command.has_value()) << shown;
        EXPECT_EQ(parsed.status, c.status) << shown << parsed.err;
        EXPECT_EQ(!parsed.out.empty(), c.has_out) << shown;
        if (c.status == 2) {
            EXPECT_FALSE(parsed.err.empty()) << shown;
        }
    }
}

TEST(CommandTable, VersionLineAndTheHelpListing) {
    EXPECT_EQ(run({"--version"}).out, "bellowyn-cli 1.0.0 (build eb603e3)\n");
    // With no command word at all, the parse still refuses with status 2 and writes nothing to
    // out.
    const Parsed none = parse({"/opt/other-name"}, "bellowyn-cli");
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(none.out.empty());
    EXPECT_NE(none.err.find("other-name"), std::string::npos);  // usage names the file started
    const std::string help = run({"--help"}).out;
    std::size_t at = 0;
    // Each command must appear on a line indented by two spaces, found after the previous one, so
    // the listing's order is checked as well as its contents.
    for (const char* sub : {"render ", "video ", "play ", "compare ", "send ", "room ", "presets ", "params ",
                            "loudness ", "selections ", "help "}) {
        const std::size_t found = help.find(std::string("\n  ") + sub, at);
        ASSERT_NE(found, std::string::npos) << sub;
        at = found + 1;
    }
}

TEST(CommandTable, RenderDefaultsAndValues) {
    // With only input and output given, the record shows the defaults: two threads, 48000 Hz,
    // 32-bit float, a 15 s tail cap and the 'default' preset, with every optional setting unset.
    Parsed plain = run({"render", "song.mid", "-o", "song.wav"});
    ASSERT_TRUE(plain.command) << plain.err;
    const auto& args = std::get<tarnvik::RenderArgs>(*plain.command);
    EXPECT_EQ(args.input, "song.mid");
    EXPECT_EQ(args.output, "song.wav");
    EXPECT_EQ(args.threads, 2u);
    EXPECT_EQ(args.rate, 48000u);
    EXPECT_EQ(args.format, tarnvik::audio_out::Format::F32);
    EXPECT_EQ(args.max_tail, 15.0);
    EXPECT_FALSE(args.channel || args.normalize || args.loudness || args.band_level_db || args.report ||
                 args.load_report);
    EXPECT_EQ(args.sound.preset, "default");

    // This accepts long and short spellings, the --name=value form, a lowercase format and a band
    // level padded with spaces. Channel 16 is the top of the accepted range, and threads 0 is
    // allowed.
    Parsed full = run({"render", "a.mid", "--output", "b.flac", "--format", "s24", "--channel", "16", "--normalize",
                       "-1", "--loudness", "-14", "--band-level-db", " -6 ", "--max-tail=0.5", "--rate", "12345",
                       "--report", "r.json", "--load-report", "l.json", "--threads", "0"});
    ASSERT_TRUE(full.command) << full.err;
    const auto& set = std::get<tarnvik::RenderArgs>(*full.command);
    EXPECT_EQ(set.format, tarnvik::audio_out::Format::S24);
    EXPECT_EQ(set.channel, 16);
    EXPECT_EQ(set.normalize, -1.0);
    EXPECT_EQ(set.loudness, -14.0);
    EXPECT_EQ(set.band_level_db, -6.0f);
    EXPECT_EQ(set.max_tail, 0.5);
    EXPECT_EQ(set.rate, 12345u);
    EXPECT_EQ(set.report, std::filesystem::path("r.json"));
    EXPECT_EQ(set.load_report, std::filesystem::path("l.json"));
    EXPECT_EQ(set.threads, 0u);
}

TEST(CommandTable, BandLevelCheck) {
    // The range -60 to +12 dB includes both ends. NaN is named as such in the refusal, and a
    // non-number is quoted back.
    const std::pair<std::string, std::string> refused[] = {
        {"-60.5", "-60.5 dB is outside -60 to +12"},
        {"12.01", "12.01 dB is outside -60 to +12"},
        {"13", "13 dB is outside -60 to +12"},
        {"nan", "NaN dB is outside -60 to +12"},
        {"loud", "\"loud\" is not a number of dB"},
    };
    for (const auto& [text, message] : refused) {
        auto value = tarnvik::band_level_db(text);
        ASSERT_FALSE(value) << text;
        EXPECT_EQ(value.error(), message);
    }
    EXPECT_EQ(tarnvik::band_level_db("-60"), -60.0f);
    EXPECT_EQ(tarnvik::band_level_db("0"), 0.0f);
    // Surrounding spaces are trimmed here, unlike whole-number options, where ' 5' is refused.
    EXPECT_EQ(tarnvik::band_level_db(" 12 "), 12.0f);
}

TEST(CommandTable, ListingAndOtherRecords) {
    Parsed loudness = run({"loudness", "--to", "-14", "a.flac", "b.wav"});
    ASSERT_TRUE(loudness.command) << loudness.err;
    const auto& l = std::get<tarnvik::LoudnessArgs>(*loudness.command);
    EXPECT_EQ(l.to, -14.0);
    EXPECT_EQ(l.files, (std::vector<std::filesystem::path>{"a.flac", "b.wav"}));
    EXPECT_FALSE(l.json);

    Parsed json_only = run({"loudness", "--json"});
    ASSERT_TRUE(json_only.command);
    EXPECT_TRUE(std::get<tarnvik::LoudnessArgs>(*json_only.command).files.empty());
    EXPECT_TRUE(std::get<tarnvik::LoudnessArgs>(*json_only.command).json);

    EXPECT_FALSE(std::get<tarnvik::PresetsArgs>(*run({"presets"}).command).json);
    EXPECT_TRUE(std::get<tarnvik::PresetsArgs>(*run({"presets", "--json"}).command).json);

    // --set may be repeated, and both values are kept in the order given, whereas --rate refuses a
    // second use.
    Parsed room = run({"room", "--type", "Hall", "--set", "reverb_size=0.5", "--set", "reverb_size=0.7", "-o", "ir.wav"});
    ASSERT_TRUE(room.command) << room.err;
    const auto& r = std::get<tarnvik::RoomArgs>(*room.command);
    EXPECT_EQ(r.kind, "Hall");
    EXPECT_EQ(r.sets, (std::vector<std::string>{"reverb_size=0.5", "reverb_size=0.7"}));
    EXPECT_EQ(r.rate, 48000u);
    EXPECT_EQ(r.seed, 1u);

    // -6 is taken as the value of --volume, not as an option.
    Parsed play = run({"play", "--volume", "-6", "--osc-in", "9000"});
    ASSERT_TRUE(play.command) << play.err;
    EXPECT_EQ(std::get<tarnvik::play::PlayArgs>(*play.command).volume, -6.0f);
    EXPECT_EQ(std::get<tarnvik::play::PlayArgs>(*play.command).osc_in, 9000);

    Parsed video = run({"video", "a.mid", "--picture-position", "-50"});
    ASSERT_TRUE(video.command) << video.err;
    EXPECT_EQ(std::get<tarnvik::video::VideoArgs>(*video.command).picture_position, -50);

    // Both compare and send default their MIDI port to Midi Through.
    Parsed compare = run({"compare"});
    ASSERT_TRUE(compare.command) << compare.err;
    EXPECT_EQ(std::get<tarnvik::compare::CompareArgs>(*compare.command).midi_out, "Midi Through");

    Parsed send = run({"send", "a.mid"});
    ASSERT_TRUE(send.command) << send.err;
    EXPECT_EQ(std::get<tarnvik::midiout::SendArgs>(*send.command).port, "Midi Through");
}

// The first line of the error stream.
std::string first_line(const Parsed& parsed) { return parsed.err.substr(0, parsed.err.find('\n')); }

// Whole numbers are plain decimal digits within the option's type; what an
// option takes is said in the tool's words, never the parser's.
TEST(CommandTable, WholeNumbersAreStrict) {
    // The rate bound is the largest 32-bit unsigned value and the seed bound the largest 64-bit
    // one, and the messages quote both in full.
    const std::string rate = "error: --rate takes a whole number from 1 to 4294967295";
    const std::string seed = "error: --seed takes a whole number from 0 to 18446744073709551615";
    struct Case {
        std::vector<std::string> words;
        std::string error;  // empty: taken
    };
    // Hex, a sign, spaces on either side, exponents and fractions are all refused, while leading
    // zeros are accepted, so 00012 gives 12. -0 is refused for the unsigned seed but accepted for
    // the signed picture position.
    const Case cases[] = {
        {{"render", "a.mid", "-o", "x.wav", "--rate", "0x10"}, rate},
        {{"render", "a.mid", "-o", "x.wav", "--rate", "+5"}, rate},
        {{"render", "a.mid", "-o", "x.wav", "--rate", " 5"}, rate},
        {{"render", "a.mid", "-o", "x.wav", "--rate", "5 "}, rate},
        {{"render", "a.mid", "-o", "x.wav", "--rate", "4294967296"}, rate},
        {{"render", "a.mid", "-o", "x.wav", "--rate", "0"}, rate},
        {{"render", "a.mid", "-o", "x.wav", "--rate", "00012"}, ""},
        {{"render", "a.mid", "-o", "x.wav", "--seed", "18446744073709551616"}, seed},
        {{"render", "a.mid", "-o", "x.wav", "--seed=-0"}, seed},
        {{"render", "a.mid", "-o", "x.wav", "--threads", "1.5"},
         "error: --threads takes a whole number from 0 to 18446744073709551615"},
        {{"render", "a.mid", "-o", "x.wav", "--channel", "abc"}, "error: --channel takes a whole number from 1 to 16"},
        {{"room", "-o", "x.wav", "--seed", "18446744073709551616"}, seed},
        {{"room", "-o", "x.wav", "--rate", "1e5"}, rate},
        {{"play", "--osc-in", "65536"}, "error: --osc-in takes a whole number from 0 to 65535"},
        {{"video", "a.mid", "--picture-position", "-0"}, ""},
        {{"video", "a.mid", "--picture-position", "9223372036854775808"},
         "error: --picture-position takes a whole number from -9223372036854775808 to 9223372036854775807"},
    };
    for (const Case& c : cases) {
        const Parsed parsed = run(c.words);
        // The trace names each case by its last two words, which are usually the option and its
        // value.
        SCOPED_TRACE(c.words[c.words.size() - 2] + " " + c.words.back());
        if (c.error.empty()) {
            EXPECT_TRUE(parsed.command) << parsed.err;
            continue;
        }
        // Every refused case must give status 2 as well as the exact first line.
        EXPECT_EQ(parsed.status, 2);
        EXPECT_EQ(first_line(parsed), c.error);
    }
    EXPECT_EQ(std::get<tarnvik::RenderArgs>(*run({"render", "a", "-o", "b", "--rate", "00012"}).command).rate, 12u);
    // The top seed value itself is accepted; it is one below the refused 18446744073709551616.
    EXPECT_EQ(std::get<tarnvik::RoomArgs>(*run({"room", "-o", "b", "--seed", "18446744073709551615"}).command).seed,
              18446744073709551615u);
    EXPECT_EQ(std::get<tarnvik::play::PlayArgs>(*run({"play", "--osc-in", "0"}).command).osc_in, 0);
}

// Numbers that would break the output are bounded: a level of 1e308 dB
// writes infinities, a tail of days a file no one wants.
TEST(CommandTable, LevelsAndLengthsAreBounded) {
    struct Case {
        std::vector<std::string> words;
        std::string error;  // empty: taken
    };
    // The bounds include their ends: 24 and -100 are accepted, while 24.001 and -100.5 are
    // refused. NaN and infinities fall outside every range.
    const std::string normalize = "error: --normalize takes a number of dB from -100 to 24";
    const std::string loudness = "error: --loudness takes a number of LUFS from -100 to 0";
    const std::string tail = "error: --max-tail takes a number of seconds from 0 to 3600";
    const Case cases[] = {
        {{"--normalize", "1e308"}, normalize}, {{"--normalize", "24.001"}, normalize},
        {{"--normalize=-100.5"}, normalize},   {{"--normalize", "nan"}, normalize},
        {{"--normalize", "24"}, ""},           {{"--normalize=-100"}, ""},
        {{"--loudness", "0.1"}, loudness},     {{"--loudness=-1e300"}, loudness},
        {{"--loudness", "inf"}, loudness},     {{"--loudness", "-14"}, ""},
        {{"--max-tail=-1"}, tail},             {{"--max-tail", "3600.5"}, tail},
        {{"--max-tail", "abc"}, tail},         {{"--max-tail", "3600"}, ""},
        {{"--band-level-db", "24"}, "error: --band-level-db: 24 dB is outside -60 to +12"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"render", "a.mid", "-o", "x.wav"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const Parsed parsed = run(words);
        SCOPED_TRACE(words.back());
        if (c.error.empty()) {
            EXPECT_TRUE(parsed.command) << parsed.err;
        } else {
            EXPECT_EQ(first_line(parsed), c.error);
        }
    }
    // The --to option of loudness shares the -100 to 0 LUFS range of --loudness, so 1 is refused
    // and -100 is accepted.
    EXPECT_EQ(first_line(run({"loudness", "--to", "1", "a.wav"})), "error: --to takes a number of LUFS from -100 to 0");
    EXPECT_EQ(std::get<tarnvik::LoudnessArgs>(*run({"loudness", "--to", "-100"}).command).to, -100.0);
    // Unbounded numbers are still finite: an infinite delay or length never ends.
    for (const char* option : {"--delay", "--duration", "--volume"})
        for (const char* value : {"inf", "-inf", "nan"})
            EXPECT_FALSE(run({"play", std::string(option) + "=" + value}).command) << option << " " << value;
}

// The parser's own texts ("Could not convert: ...", "At Most 1 required but
// received 2") never reach the user: each refusal is a sentence of the tool's.
TEST(CommandTable, RefusalsAreSentencesOfTheTool) {
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    // Only the first line of err is compared, so whatever follows it is left unchecked. A repeated
    // -v is reported under its long name, --verbose.
    const Case cases[] = {
        {{"render"}, "error: render needs INPUT"},
        {{"render", "a.mid"}, "error: render needs --output"},
        {{"render", "a.mid", "-o", "x.wav", "--rate"}, "error: --rate needs a value"},
        {{"render", "a.mid", "-o", "x.wav", "--rate", "1", "--rate", "2"}, "error: --rate is given more than once"},
        {{"render", "a.mid", "-o", "x.wav", "-v", "-v"}, "error: --verbose is given more than once"},
        {{"presets", "--json", "--json"}, "error: --json is given more than once"},
        {{"presets", "--json=maybe"}, "error: --json does not take 'maybe'"},
        {{"render", "a.mid", "b.mid", "-o", "x.wav"}, "error: render does not take 'b.mid' (one argument too many)"},
        {{"render", "a.mid", "-o", "x.wav", "--bogus"}, "error: render has no option --bogus"},
        {{"render", "a.mid", "-o", "x.wav", "--format", "S24"}, "error: --format takes f32, s24 or s16"},
        {{"render", "a.mid", "-o", "x.wav", "--quality", "best"}, "error: --quality takes draft, regular or final"},
        {{"video", "a.mid", "--note-color", "#ff0000"}, "error: --note-color is taken only with --picture"},
        {{"-x"}, "error: a command is needed: render, video, play, compare, send, room, presets, params, loudness, "
                 "selections, help"},
    };
    for (const Case& c : cases) {
        const Parsed parsed = run(c.words);
        EXPECT_EQ(parsed.status, 2);
        EXPECT_EQ(first_line(parsed), c.error);
    }
}

TEST(CommandTable, AnUnknownCommandSuggestsTheClosest) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"rendr"}, "error: no command 'rendr' (did you mean 'render'?)\n"},
        {{"lodnes", "a.wav"}, "error: no command 'lodnes' (did you mean 'loudness'?)\n"},
        {{"Room"}, "error: no command 'Room' (did you mean 'room'?)\n"},
        {{"help", "selection"}, "error: no command 'selection' (did you mean 'selections'?)\n"},
        {{"frobnicate"}, "error: no command 'frobnicate' (the commands: render, video, play, compare, send, room, "
                         "presets, params, loudness, selections, help)\n"},
        {{"\x1b[2J"}, "error: no command '\\u{1b}[2J' (the commands: render, video, play, compare, send, room, "
                      "presets, params, loudness, selections, help)\n"},
    };
    for (const auto& [words, error] : cases) {
        const Parsed parsed = run(words);
        EXPECT_FALSE(parsed.command);
        EXPECT_EQ(parsed.status, 2);
        EXPECT_EQ(parsed.err, error);
    }
}

// In the render help the sound options follow --output under "Sound", and
// every option has a help line.
TEST(CommandTable, RenderHelpLayout) {
    // Comparing the positions checks that --output comes before the Sound heading, that the preset
    // option follows it, and that --threads sits under Rendering.
    const std::string help = run({"render", "--help"}).out;
    const std::size_t output = help.find("-o,--output");
    const std::size_t sound = help.find("\nSound:\n");
    const std::size_t preset = help.find("-p,--preset");
    const std::size_t rendering = help.find("\nRendering:\n");
    const std::size_t threads = help.find("--threads");
    ASSERT_NE(rendering, std::string::npos) << help;
    EXPECT_TRUE(output < sound && sound < preset && preset < rendering && rendering < threads) << help;
    // The internal record name must not show up in the help.
    EXPECT_EQ(help.find("SoundArgs"), std::string::npos);
    // A line longer than 30 characters shows that the option carries a description after its name.
    for (const char* option : {"-v,--verbose", "--format FORMAT=f32"}) {
        const std::size_t at = help.find(option);
        ASSERT_NE(at, std::string::npos) << option;
        const std::string line = help.substr(at, help.find('\n', at) - at);
        EXPECT_GT(line.size(), 30u) << line;
    }
    // The --format help also has to explain that a FLAC file has 16 bits with s16.
    EXPECT_NE(help.find("FLAC file has 16 bits with s16"), std::string::npos) << help;
}

}  // namespace
