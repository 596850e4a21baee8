/*
 * Tests for the sound options shared by the render and play commands, with the organ edition
 * selected before each test. Each test gets a CLI11 App from SoundArgs::augment_args and parses a
 * command line into a SoundArgs. The SoundArgs then resolves, in order, the preset, the Space
 * choice, the --set overrides and the curves into Params through params(), or into an engine
 * through engine(). Preset files are written into a per-test scratch folder by the fixture's
 * file() helper. The tests pin down exact refusal sentences, help texts and how layered presets
 * become a mixer.
 */
#include "tarnvik/sound_options.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include "tarnvik/presets.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik/sound_options_parser.hpp"
#include "tarnvik_core/stream/layers.hpp"
#include "tarnvik_core/stream/organ.hpp"
#include "tarnvik_core/stream/pipe.hpp"

namespace tarnvik {
namespace {

using tarnvik_core::params::Params;

class SoundOptions : public ::testing::Test {
protected:
    void SetUp() override {
        // The edition is a global choice; setting it first fixes which presets and help texts the
        // parser offers.
        product::set(product::ORGAN);
        // The folder is named after the running test, so tests never share files; any leftovers
        // from an earlier run are removed before it is recreated.
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("sound-options-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Parses a command line of sound options; fails the test on a parser error.
    SoundArgs parse(std::vector<std::string> args) {
        SoundArgs sound;
        CLI::App command("test");
        SoundArgs::augment_args(command, sound);
        // CLI11's vector overload of parse consumes its arguments from the back, so the list is
        // reversed to keep the command-line order.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        try {
            command.parse(reversed);
        } catch (const CLI::ParseError& error) {
            // The SoundArgs is still returned after a refusal; the test is only marked failed, so
            // later checks run on whatever was parsed.
            ADD_FAILURE() << "refused: " << error.what();
        }
        return sound;
    }

    // The parser's refusal of a command line, or "" when it was taken.
    std::string refusal(std::vector<std::string> args) {
        SoundArgs sound;
        CLI::App command("test");
        SoundArgs::augment_args(command, sound);
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        try {
            command.parse(reversed);
        } catch (const CLI::ParseError& error) {
            // The refusal is CLI11's own message text; it is compared whole in some cases, so its
            // wording matters.
            return error.what();
        }
        return "";
    }

    // Writes text to a file named name in the test's folder and returns the full path for
    // --preset-file. The stream is a temporary, so the file is flushed and closed before the path
    // is used.
    std::string file(const std::string& name, std::string_view text) {
        const auto path = folder_ / name;
        std::ofstream(path) << text;
        return path.string();
    }

    std::filesystem::path folder_;
};

TEST_F(SoundOptions, NoOptionsGiveTheStartingSound) {
    const SoundArgs sound = parse({});
    // With no options, the preset is the key "default", the quality is Final and the seed is 1.
    EXPECT_EQ(sound.preset, "default");
    EXPECT_EQ(sound.quality, Quality::Final);
    EXPECT_EQ(sound.seed, 1u);
    EXPECT_FALSE(sound.verbose);
    EXPECT_FALSE(sound.preset_file);
    auto params = sound.params();
    ASSERT_TRUE(params) << params.error();
    // The Params for no options equal the built-in "default" preset exactly: no Space or override
    // touches them.
    EXPECT_EQ(*params, *program_preset("default"));
    auto engine = sound.engine(*params, 48000.0);
    ASSERT_TRUE(engine) << engine.error();
    // In the organ edition the starting sound builds an OrganEngine.
    EXPECT_NE(dynamic_cast<tarnvik_core::stream::organ::OrganEngine*>(engine->get()), nullptr);
}

TEST_F(SoundOptions, ValuesAsParsed) {
    // A preset's display name is turned into its key: "-p" with the display name gives "default",
    // as does the hyphenated lower-case form. A seed of 2^64 − 1, the largest uint64, is accepted.
    const SoundArgs sound = parse({"-p", "Duvovar Edovi", "--space", "Dry", "--set", "gain=1", "--set", "drive = 0.5",
                                   "--curve", "gain=1,2,3,4,5,6,7,8", "-q", "regular", "--seed",
                                   "18446744073709551615", "-v", "--preset-file", "x.json"});
    EXPECT_EQ(sound.preset, "default");
    EXPECT_EQ(sound.space, "Dry");
    // --set values are kept as typed, spaces around '=' included; they are split only later, by
    // params().
    EXPECT_EQ(sound.sets, (std::vector<std::string>{"gain=1", "drive = 0.5"}));
    EXPECT_EQ(sound.curves, (std::vector<std::string>{"gain=1,2,3,4,5,6,7,8"}));
    EXPECT_EQ(sound.quality, Quality::Regular);
    EXPECT_EQ(sound.seed, 18446744073709551615u);
    EXPECT_TRUE(sound.verbose);
    EXPECT_EQ(sound.preset_file, std::filesystem::path("x.json"));
    EXPECT_EQ(parse({"--preset", "duvovar-edovi"}).preset, "default");
    // A key that is already a preset key passes through unchanged.
    EXPECT_EQ(parse({"--preset", "session-organ"}).preset, "session-organ");
    EXPECT_EQ(parse({"--quality", "draft"}).quality, Quality::Draft);
}

TEST_F(SoundOptions, ParserRefusals) {
    // Every one of these command lines must be refused. It covers a quality in the wrong case or
    // given as a number, and seeds that are signed, past 2^64 − 1, or written in exponent, hex or
    // space-led form. It also covers a repeated flag or preset, and text options whose bytes are
    // not UTF-8.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--quality", "Final"}, {"--quality", "1"}, {"--seed", "-1"}, {"--seed", "+1"},
             {"--seed", "18446744073709551616"}, {"--seed", "1e3"}, {"--seed", "0x10"}, {"--seed", " 5"},
             {"-v", "-v"}, {"--space", "\xff\xfe"},
             {"--set", "gain=\xc0\xaf"}, {"--preset", "\xed\xa0\x80"}, {"--preset", "a", "--preset", "b"}}) {
        // Each case has at least two arguments, so args[1] is always there.
        SCOPED_TRACE(args[0] + " " + args[1]);
        EXPECT_NE(refusal(args), "");
    }
    const std::string quality = refusal({"--quality", "Final"});
    // Refusing a quality lists the accepted spellings, lower case included.
    EXPECT_NE(quality.find("draft"), std::string::npos) << quality;
    EXPECT_NE(quality.find("final"), std::string::npos) << quality;
    // A text option refused for its bytes names UTF-8 in the message.
    EXPECT_NE(refusal({"--space", "\xff"}).find("UTF-8"), std::string::npos);
    EXPECT_EQ(parse({"--seed", "00012"}).seed, 12u);  // decimal, never octal
    // The seed's refusal names both bounds in full.
    EXPECT_EQ(refusal({"--seed", "0x10"}), "--seed: --seed takes a whole number from 0 to 18446744073709551615");
    // A path is bytes: any name is taken.
    EXPECT_EQ(refusal({"--preset-file", "\xff.json"}), "");
}

TEST_F(SoundOptions, HelpCarriesTheFixedTexts) {
    // The help is built from an App carrying only the sound options, so every text it shows comes
    // from augment_args.
    SoundArgs sound;
    CLI::App command("test");
    SoundArgs::augment_args(command, sound);
    // help() renders the whole option list as one string, which is searched for each fixed text.
    const std::string help = command.help();
    // The heading names the group for people; the preset is the edition's own (the organ here).
    for (const char* text : {"Sound selection shared by `render` and `play`", "\nSound:\n",
                             R"(Built-in preset ("Duvovar Edovi" is `default`))", "(see `bellowyn-cli selections`)",
                             "-v,--verbose                Say more",
                             "Regular quality: about a third of the time of final (high quality)",
                             "Seed for randomized variation (tuning scatter, body modes)",
                             "Override a preset parameter (key=value); repeatable", "KNOB=B1,...,B8"})
        EXPECT_NE(help.find(text), std::string::npos) << text << "\n" << help;
    // One pair after each --set: "KEY=VALUE ..." would promise a list.
    EXPECT_EQ(help.find("KEY=VALUE ..."), std::string::npos) << help;
}

// Precedence: the preset, then the Space choice, then the overrides in order,
// then the curves; so an override wins over the Space choice however typed.
TEST_F(SoundOptions, Precedence) {
    // Each case names the one parameter whose final value shows which step won.
    struct Case {
        std::vector<std::string> args;
        const char* knob;
        double value;
    };
    // Preset names match in any letter case. A later --set for the same key wins over an earlier
    // one. A --set wins over --space whichever comes first on the line, because overrides are
    // applied after the Space choice. Setting "room" to 0.5 after the dry space gives
    // reverb_amount 0.5.
    const Case cases[] = {
        {{"--preset", "Back Pew"}, "upper_4", 6.0},
        {{"--preset", "back pew"}, "upper_4", 6.0},
        {{"--preset", "Back Pew", "--set", "upper_4=2"}, "upper_4", 2.0},
        {{"--set", "key_click=0.2", "--set", "key_click=0.9"}, "key_click", 0.9},
        {{"--space", "Concert Hall"}, "reverb_decay", 2.3},
        {{"--space", "Concert Hall", "--set", "reverb_decay=3"}, "reverb_decay", 3.0},
        {{"--set", "reverb_decay=3", "--space", "Concert Hall"}, "reverb_decay", 3.0},
        {{"--preset", "Hymn", "--space", "dry"}, "reverb_amount", 0.0},
        {{"--preset", "Hymn", "--space", "dry", "--set", "room=0.5"}, "reverb_amount", 0.5},
    };
    for (const Case& c : cases) {
        std::string line;
        // Joins the arguments with spaces for the trace only; the parse gets the list itself.
        for (const auto& arg : c.args) line += arg + " ";
        SCOPED_TRACE(line);
        auto params = parse(c.args).params();
        ASSERT_TRUE(params) << params.error();
        // Values are compared exactly. Each expected number is either typed on the line or held by
        // a preset or space, so nothing is computed.
        EXPECT_EQ(params->get(c.knob), c.value);
    }
}

TEST_F(SoundOptions, Refusals) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // One sentence per failure. With several --set options, the first bad one is reported: gain=99
    // is out of [-40, 24] before the unknown "wobble" is reached. A value too large to print, like
    // 1e308, is shown as "more than 24". The curve refusal lists no knobs that take a curve, and
    // an empty path is spelled out as "an empty path".
    const Case cases[] = {
        {{"--preset", "Tuba"}, "unknown preset 'Tuba' (see `bellowyn-cli presets`)"},
        {{"--space", "Moon Base"}, "no space called 'Moon Base' (see `bellowyn-cli selections`)"},
        {{"--set", "gain"}, "expected key=value, got 'gain'"},
        {{"--set", "gain=1", "--set", "gain=99", "--set", "wobble=1"}, "parameter 'gain' = 99 out of range [-40, 24]"},
        {{"--curve", "gain=1,2,3,4,5,6,7,8"}, "'gain' takes no curve (those that do: )"},
        {{"--preset-file", "/nonexistent/x.json"}, "cannot read preset file /nonexistent/x.json: No such file or directory"},
        {{"--preset-file", ""}, "cannot read preset file an empty path: No such file or directory"},
        {{"--set", "gain=1e308"}, "parameter 'gain' = more than 24 out of range [-40, 24]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const SoundArgs sound = parse(c.args);
        auto params = sound.params();
        // The parse itself succeeds in each case; the refusal comes from params().
        ASSERT_FALSE(params);
        EXPECT_EQ(params.error(), c.message);
        // engine() reads the preset file on its own, so a file that cannot be read must fail the
        // same way there, even with empty Params.
        if (c.args[0] == "--preset-file") {  // the engine's road reads the file too
            auto engine = sound.engine(Params(), 48000.0);
            ASSERT_FALSE(engine);
            EXPECT_EQ(engine.error(), c.message);
        }
    }
}

TEST_F(SoundOptions, PresetFileAndItsBase) {
    // One file has no "base" and one names "default"; both set gain to -4.
    const std::string no_base = file("no_base.json", R"({"params": {"gain": -4}})");
    const std::string with_base = file("with_base.json", R"({"base": "default", "params": {"gain": -4}})");

    // A built-in named by --preset is not put under the file: the file reads on the defaults.
    auto over_built_in = parse({"--preset", "Back Pew", "--preset-file", no_base}).params();
    ASSERT_TRUE(over_built_in) << over_built_in.error();
    // The expected set is the parameter table's defaults with gain at -4.
    Params expected;
    ASSERT_TRUE(expected.set("gain", -4));
    EXPECT_EQ(*over_built_in, expected);

    // A --preset that names nothing becomes the base of a file without one.
    auto unknown = parse({"--preset", "Tuba", "--preset-file", no_base}).params();
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown preset 'Tuba' (see `bellowyn-cli presets`)");
    // A file with its own base ignores the unknown --preset name, so no refusal.
    auto based = parse({"--preset", "Tuba", "--preset-file", with_base}).params();
    ASSERT_TRUE(based) << based.error();
    EXPECT_EQ(*based, expected);
    // Without --preset the base is "default" (the table's defaults, not the starting sound).
    auto plain_file = parse({"--preset-file", no_base}).params();
    ASSERT_TRUE(plain_file) << plain_file.error();
    EXPECT_EQ(*plain_file, expected);
}

TEST_F(SoundOptions, LayeredPresetBuildsAMixerWithEveryLayer) {
    // The file has two layers, in slots A and C, with the room in slot C. The C layer is 8 dB
    // down, one octave up, and on channel 2 only.
    const std::string layered = file("layered.json", R"({"room": "C", "layers": [
        {"slot": "A", "level": -1, "params": {"engine": 1}},
        {"slot": "C", "level": -8, "octave": 1, "channels": [2], "params": {"engine": 1}}]})");
    // The --set of engine = 2 is applied after the file, so it replaces engine = 1 in every layer.
    const SoundArgs sound = parse({"--preset-file", layered, "--set", "engine=2"});
    auto chosen = sound.chosen();
    ASSERT_TRUE(chosen) << chosen.error();
    // chosen() yields a present value whose layered flag is set, because the file has "layers".
    ASSERT_TRUE(chosen->has_value());
    EXPECT_TRUE(chosen->value().layered);

    auto engine = sound.engine(Params(), 48000.0);
    ASSERT_TRUE(engine) << engine.error();
    // A layered preset's engine is a LayerMix; the cast fails for any other engine.
    auto* mix = dynamic_cast<tarnvik_core::stream::layers::LayerMix*>(engine->get());
    ASSERT_NE(mix, nullptr);
    // Slots A and C are letters 0 and 2, so the mask has bits 0 and 2 (0b101), and the room in
    // slot C is slot 2.
    EXPECT_EQ(mix->room_mask, 0b101);
    EXPECT_EQ(mix->room_slot, 2u);
    for (std::size_t slot : {0u, 2u}) {
        SCOPED_TRACE(slot);
        const auto& layer = mix->layer(slot);
        ASSERT_TRUE(layer.has_value());
        // The override reached every layer: both play the pipe organ.
        EXPECT_NE(dynamic_cast<tarnvik_core::stream::pipe::PipeEngine*>(layer->engine.get()), nullptr);
    }
    // Slot B was not in the file, so it stays empty.
    EXPECT_FALSE(mix->layer(1).has_value());
    EXPECT_EQ(mix->layer(2)->settings.level_db, -8.0f);
    EXPECT_EQ(mix->layer(2)->settings.octave, 1);
    // Channel 2 is bit 1, 0x0002, so channels count from 1. A layer without "channels" gets all
    // sixteen bits, 0xFFFF.
    EXPECT_EQ(mix->layer(2)->settings.channels, 0x0002);
    EXPECT_EQ(mix->layer(0)->settings.channels, 0xFFFF);

    // The parameter set of a layered preset is its first layer's.
    auto params = sound.params();
    ASSERT_TRUE(params) << params.error();
    // engine = 2 here shows that the override reached the first layer's parameter set, which
    // params() returns.
    EXPECT_EQ(params->get("engine"), 2.0);
}

}  // namespace
}  // namespace tarnvik
