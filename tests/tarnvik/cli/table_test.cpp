#include "tarnvik/cli/table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tarnvik::cli::parse;
using tarnvik::cli::Parsed;

Parsed run(std::vector<std::string> words) {
    words.insert(words.begin(), "/usr/local/bin/bellowyn-cli");
    return parse(words, "bellowyn-cli");
}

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
    const Parsed none = parse({"/opt/other-name"}, "bellowyn-cli");
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(none.out.empty());
    EXPECT_NE(none.err.find("other-name"), std::string::npos);  // usage names the file started
    const std::string help = run({"--help"}).out;
    std::size_t at = 0;
    for (const char* sub : {"render ", "video ", "play ", "compare ", "send ", "room ", "presets ", "params ",
                            "loudness ", "selections ", "help "}) {
        const std::size_t found = help.find(std::string("\n  ") + sub, at);
        ASSERT_NE(found, std::string::npos) << sub;
        at = found + 1;
    }
}

TEST(CommandTable, RenderDefaultsAndValues) {
    Parsed plain = run({"render", "song.mid", "-o", "song.wav"});
    ASSERT_TRUE(plain.command) << plain.err;
    const auto& args = std::get<tarnvik::RenderArgs>(*plain.command);
    EXPECT_EQ(args.input, "song.mid");
    EXPECT_EQ(args.output, "song.wav");
    EXPECT_EQ(args.threads, 2u);
    EXPECT_EQ(args.rate, 48000u);
    EXPECT_EQ(args.format, tarnvik::Format::F32);
    EXPECT_EQ(args.max_tail, 15.0);
    EXPECT_FALSE(args.channel || args.normalize || args.loudness || args.band_level_db || args.report ||
                 args.load_report);
    EXPECT_EQ(args.sound.preset, "default");

    Parsed full = run({"render", "a.mid", "--output", "b.flac", "--format", "s24", "--channel", "16", "--normalize",
                       "-1", "--loudness", "-14", "--band-level-db", " -6 ", "--max-tail=-5", "--rate", "12345",
                       "--report", "r.json", "--load-report", "l.json", "--threads", "0"});
    ASSERT_TRUE(full.command) << full.err;
    const auto& set = std::get<tarnvik::RenderArgs>(*full.command);
    EXPECT_EQ(set.format, tarnvik::Format::S24);
    EXPECT_EQ(set.channel, 16);
    EXPECT_EQ(set.normalize, -1.0);
    EXPECT_EQ(set.loudness, -14.0);
    EXPECT_EQ(set.band_level_db, -6.0f);
    EXPECT_EQ(set.max_tail, -5.0);
    EXPECT_EQ(set.rate, 12345u);
    EXPECT_EQ(set.report, std::filesystem::path("r.json"));
    EXPECT_EQ(set.load_report, std::filesystem::path("l.json"));
    EXPECT_EQ(set.threads, 0u);
}

TEST(CommandTable, BandLevelCheck) {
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

    Parsed room = run({"room", "--type", "Hall", "--set", "reverb_size=0.5", "--set", "reverb_size=0.7", "-o", "ir.wav"});
    ASSERT_TRUE(room.command) << room.err;
    const auto& r = std::get<tarnvik::RoomArgs>(*room.command);
    EXPECT_EQ(r.kind, "Hall");
    EXPECT_EQ(r.sets, (std::vector<std::string>{"reverb_size=0.5", "reverb_size=0.7"}));
    EXPECT_EQ(r.rate, 48000u);
    EXPECT_EQ(r.seed, 1u);

    Parsed play = run({"play", "--volume", "-6", "--osc-in", "9000"});
    ASSERT_TRUE(play.command) << play.err;
    EXPECT_EQ(std::get<tarnvik::play::PlayArgs>(*play.command).volume, -6.0f);
    EXPECT_EQ(std::get<tarnvik::play::PlayArgs>(*play.command).osc_in, 9000);

    Parsed video = run({"video", "a.mid", "--picture-position", "-50"});
    ASSERT_TRUE(video.command) << video.err;
    EXPECT_EQ(std::get<tarnvik::video::VideoArgs>(*video.command).picture_position, -50);

    Parsed compare = run({"compare"});
    ASSERT_TRUE(compare.command) << compare.err;
    EXPECT_EQ(std::get<tarnvik::compare::CompareArgs>(*compare.command).midi_out, "loopbe");
}

}  // namespace
