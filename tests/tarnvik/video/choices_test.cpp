// The remembered video choices: what of a file is read, how a write merges
// with what other programs wrote, the written form byte for byte, and the
// per-picture memory.
#include "tarnvik/video/choices.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scratch_folder.hpp"

namespace tarnvik::video::hand {
namespace choices_test {

namespace fs = std::filesystem;
using nlohmann::json;

// Parses text as JSON and hands it to Choices::read. json::parse throws on malformed text, so each
// case must be valid JSON.
Choices read_text(const std::string& text) { return Choices::read(json::parse(text)); }

// Shorthand for a per-picture entry, taking the tall position before the wide one.
Kept kept(Way way, text::Rgb colour, std::int64_t tall, std::int64_t wide) {
    return Kept{.way = way, .colour = colour, .position_tall = tall, .position_wide = wide};
}

// The exact bytes keep_at writes for a default Choices. Keys are sorted, the indent is two spaces,
// and there is no trailing newline. It also fixes the defaults: version 1, theme Quillo, landscape
// off, tag, card and bar on, no note and no picture.
constexpr const char* DEFAULT_FILE = R"({
  "bar": true,
  "card": true,
  "colours": {},
  "landscape": false,
  "note": null,
  "picture": null,
  "second": "",
  "tag": true,
  "theme": "Quillo",
  "version": 1
})";

// [reading]

struct ReadCase {
    const char* name;
    const char* text;
    // Starts from a default Choices and sets only the fields the text should change, so every
    // other field must come out at its default.
    std::function<void(Choices&)> expected;  // applied to the default choices
};

TEST(ChoicesRead, TakesWhatFitsAndEachUnfitKeyCostsOnlyItself) {
    // Only the key with the wrong type is dropped; its neighbours are still taken. The version
    // must be a whole number written without a decimal point or exponent, so 0 and 7 are kept but
    // -1, 1.5, 1e1 and "1" are not. Theme and way names match case exactly. A colour must be three
    // whole numbers from 0 to 255. Keys that are not recognised are ignored.
    const ReadCase cases[] = {
        {"empty object", "{}", [](Choices&) {}},
        {"unfit flag beside a fit one", R"({"landscape": 1, "tag": false})", [](Choices& c) { c.tag = false; }},
        {"version 7", R"({"version": 7})", [](Choices& c) { c.version = 7; }},
        {"version 0", R"({"version": 0})", [](Choices& c) { c.version = 0; }},
        {"version -1", R"({"version": -1, "second": "me"})", [](Choices& c) { c.second = "me"; }},
        {"version 1.5", R"({"version": 1.5, "card": false})", [](Choices& c) { c.card = false; }},
        {"version 1e1", R"({"version": 1e1})", [](Choices&) {}},
        {"version text", R"({"version": "1", "bar": false})", [](Choices& c) { c.bar = false; }},
        {"theme in lower case", R"({"theme": "warm"})", [](Choices&) {}},
        {"theme Warm", R"({"theme": "Warm"})", [](Choices& c) { c.theme = draw::ThemeName::Warm; }},
        {"theme Light", R"({"theme": "Light", "landscape": true})",
         [](Choices& c) {
             c.theme = draw::ThemeName::Light;
             c.landscape = true;
         }},
        {"note without colour", R"({"note": {"way": "Picker"}, "second": "x"})", [](Choices& c) { c.second = "x"; }},
        {"note with an extra key", R"({"note": {"way": "Picker", "colour": [1, 2, 3], "x": 0}})",
         [](Choices& c) { c.note = NoteColour{Way::Picker, {1, 2, 3}}; }},
        {"note with a lower-case way", R"({"note": {"way": "picker", "colour": [1, 2, 3]}})", [](Choices&) {}},
        {"note with a colour of 1.0", R"({"note": {"way": "Theme", "colour": [1.0, 2, 3]}})", [](Choices&) {}},
        {"note with four colour bytes", R"({"note": {"way": "Theme", "colour": [1, 2, 3, 4]}})", [](Choices&) {}},
        {"note null", R"({"note": null})", [](Choices&) {}},
        {"unfit note beside a picture", R"({"note": 5, "picture": "/pictures/a.png"})",
         [](Choices& c) { c.picture = "/pictures/a.png"; }},
        {"picture a number", R"({"picture": 3, "second": "y"})", [](Choices& c) { c.second = "y"; }},
        {"unknown keys", R"({"later": {"a": [1]}, "tag": false})", [](Choices& c) { c.tag = false; }},
        {"colours not an object", R"({"colours": [1], "bar": false})", [](Choices& c) { c.bar = false; }},
        {"colours with unfit entries",
         R"({"colours": {"a": {"way": "Picker", "colour": [300, 0, 0]}, "b": {"colour": [1, 2, 3]},
                         "c": {"way": "Eyedropper", "colour": [4, 5, 6], "position_tall": 1001, "more": 1}},
             "second": "z"})",
         [](Choices& c) {
             // Entry a has 300 in its colour and b has no way, so both are dropped. c is taken
             // with its extra key ignored: position_tall 1001 is clamped to 1000, and the missing
             // wide position becomes 500.
             c.colours["c"] = kept(Way::Eyedropper, {4, 5, 6}, 1000, 500);
             c.second = "z";
         }},
        {"every key", R"({"version": 2, "second": "Anna", "theme": "Warm", "tag": false, "card": false,
                          "bar": false, "landscape": true, "picture": "/p.png",
                          "note": {"way": "Theme", "colour": [0, 0, 255]},
                          "colours": {"/p.png": {"way": "Picker", "colour": [255, 0, 0],
                                                 "position_tall": 10, "position_wide": 990}}})",
         [](Choices& c) {
             c.version = 2;
             c.second = "Anna";
             c.theme = draw::ThemeName::Warm;
             c.tag = c.card = c.bar = false;
             c.landscape = true;
             c.picture = "/p.png";
             c.note = NoteColour{Way::Theme, {0, 0, 255}};
             c.colours["/p.png"] = kept(Way::Picker, {255, 0, 0}, 10, 990);
         }},
    };
    for (const auto& row : cases) {
        Choices expected;
        row.expected(expected);
        // Choices compares with ==, so any stray field read from a row fails the check.
        EXPECT_EQ(read_text(row.text), expected) << row.name;
    }
}

TEST(ChoicesRead, PositionsAreRoundedHalvesAwayAndClamped) {
    // Numbers are rounded half away from zero, then clamped to [0, 1000]: 249.5 becomes 250, and
    // -0.5 rounds to -1, then clamps to 0. Values that are not numbers, such as text, null or an
    // array, fall back to the middle, 500. Huge values clamp to the nearest end.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"1001", 1000}, {"-5", 0},     {"249.5", 250}, {"249.4", 249},  {"-0.5", 0},
        {"\"x\"", 500}, {"null", 500}, {"0", 0},       {"1000", 1000}, {"18446744073709551615", 1000},
        {"-9223372036854775808", 0},   {"1e300", 1000}, {"[1]", 500},
    };
    for (const auto& [value, expected] : cases) {
        const auto choices = read_text(std::string(R"({"colours": {"k": {"way": "Picker", "colour": [1, 2, 3],
            "position_tall": )") + value + "}}}");
        ASSERT_EQ(choices.colours.count("k"), 1u) << value;
        EXPECT_EQ(choices.colours.at("k").position_tall, expected) << value;
        // The wide position is never given, so it is always the middle.
        EXPECT_EQ(choices.colours.at("k").position_wide, 500) << value;  // missing
    }
}

TEST(ChoicesRead, AnyObjectLeavesPositionsAtTheMiddleAndNothingTouched) {
    // position and touched are not read from the file even when present: they start at the middle
    // and empty on every read.
    const auto choices = read_text(R"({"position": [1, 2], "touched": ["a"]})");
    EXPECT_EQ(choices.position, (std::array<std::int64_t, 2>{500, 500}));
    EXPECT_TRUE(choices.touched.empty());
    // A top-level value that is not an object reads as the default Choices.
    EXPECT_EQ(Choices::read(json::array()), Choices{});
}

// [the per-picture memory]

TEST(ChoicesMemory, KeepForPictureStoresOnlyWithAPictureAndANoteColour) {
    Choices choices;
    choices.note = NoteColour{Way::Picker, {1, 2, 3}};
    // With a note but no picture, there is no key to store under.
    choices.keep_for_picture();  // no picture
    EXPECT_TRUE(choices.colours.empty());

    choices.picture = "/pictures/a.png";
    choices.note.reset();
    choices.touched.insert("/pictures/other.png");
    choices.keep_for_picture();  // no note colour
    EXPECT_TRUE(choices.colours.empty());
    // Nothing stored means nothing marked: touched keeps only what it already held.
    EXPECT_EQ(choices.touched, std::set<std::string>{"/pictures/other.png"});

    choices.note = NoteColour{Way::Eyedropper, {7, 8, 9}};
    choices.position = {120, 880};
    // An entry stores the note's way and colour with the current position, keyed by the picture.
    choices.keep_for_picture();
    choices.position = {130, 870};
    choices.keep_for_picture();  // replaces the earlier entry
    EXPECT_EQ(choices.colours, (std::map<std::string, Kept>{{"/pictures/a.png", kept(Way::Eyedropper, {7, 8, 9}, 130, 870)}}));
    // Each stored picture is added to touched; a save uses this set to decide which entries are
    // this value's own.
    EXPECT_EQ(choices.touched, (std::set<std::string>{"/pictures/a.png", "/pictures/other.png"}));
}

TEST(ChoicesMemory, BringBackRestoresTheEntryOrClears) {
    Choices choices;
    choices.colours["/pictures/a.png"] = kept(Way::Picker, {1, 2, 3}, 100, 900);
    choices.note = NoteColour{Way::Theme, {9, 9, 9}};
    choices.position = {10, 20};

    // With no picture, bring_back clears the note and puts the position back at the middle.
    choices.bring_back();  // no picture
    EXPECT_EQ(choices.note, std::nullopt);
    EXPECT_EQ(choices.position, (std::array<std::int64_t, 2>{500, 500}));

    choices.picture = "/pictures/a.png";
    choices.bring_back();
    // A picture with an entry gets back its way, colour and both positions.
    EXPECT_EQ(choices.note, (NoteColour{Way::Picker, {1, 2, 3}}));
    EXPECT_EQ(choices.position, (std::array<std::int64_t, 2>{100, 900}));

    // Keys are compared byte for byte, so a change of letter case finds no entry, and the note and
    // position are cleared again.
    choices.picture = "/pictures/A.png";  // another spelling is another key
    choices.bring_back();
    EXPECT_EQ(choices.note, std::nullopt);
    EXPECT_EQ(choices.position, (std::array<std::int64_t, 2>{500, 500}));
    // bring_back never marks a picture as touched; only keep_for_picture does.
    EXPECT_TRUE(choices.touched.empty());
}

TEST(ChoicesMemory, APictureKeyShowsBytesThatAreNotUtf8AsReplacement) {
    // Each byte that is not UTF-8 becomes U+FFFD, written as EF BF BD. Valid UTF-8, including
    // backslash-separated paths, is kept as it is.
    EXPECT_EQ(picture_key("/p/\xff" "a.png"), "/p/\xEF\xBF\xBD" "a.png");
    EXPECT_EQ(picture_key("C:\\Pictures\\\xC3\xA9t\xC3\xA9.JPG"), "C:\\Pictures\\\xC3\xA9t\xC3\xA9.JPG");
}

// [the file]

class ChoicesFile : public ::testing::Test {
protected:
    tarnvik::testing::ScratchFolder scratch{"choices"};
    // The file sits in a subfolder that does not exist yet, so keep_at must create it.
    fs::path file = scratch.path() / "Mirelund" / "video.json";

    void write(const std::string& text) const {
        fs::create_directories(file.parent_path());
        // Binary mode writes the text byte for byte, with no newline translation.
        std::ofstream(file, std::ios::binary) << text;
    }
    std::string read() const {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    json read_json() const { return json::parse(read()); }
    // keep_at, with what it said on standard error.
    std::string keep(const Choices& choices) const {
        ::testing::internal::CaptureStderr();
        // An empty capture means keep_at had nothing to complain about.
        choices.keep_at(file);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(ChoicesFile, TheDefaultChoicesAreWrittenByteForByte) {
    // The first save creates the folder and the file and says nothing.
    EXPECT_EQ(keep(Choices{}), "");
    EXPECT_EQ(read(), DEFAULT_FILE);
    // Reading the file back gives the default Choices, so the written defaults round-trip.
    EXPECT_EQ(Choices::remembered(file), Choices{});
}

TEST_F(ChoicesFile, EveryFieldIsWrittenSortedWithOnlyTheEscapesJsonNeeds) {
    // Keys "B" and "b" are sorted by byte value, so the upper-case key is written first. Only the
    // quote, the tab and backslashes are escaped; non-ASCII characters are written as raw UTF-8.
    Choices choices;
    choices.version = 1;
    choices.second = "Zo\xC3\xAB \"live\"\t";
    choices.theme = draw::ThemeName::Light;
    choices.tag = false;
    choices.landscape = true;
    choices.picture = "C:\\Bilder\\\xC3\xA9t\xC3\xA9.png";
    choices.note = NoteColour{Way::Eyedropper, {255, 0, 16}};
    choices.colours["b"] = kept(Way::Theme, {0, 0, 0}, 0, 1000);
    choices.colours["B"] = kept(Way::Picker, {1, 2, 3}, 250, 750);
    EXPECT_EQ(keep(choices), "");
    EXPECT_EQ(read(), R"({
  "bar": true,
  "card": true,
  "colours": {
    "B": {
      "colour": [
        1,
        2,
        3
      ],
      "position_tall": 250,
      "position_wide": 750,
      "way": "Picker"
    },
    "b": {
      "colour": [
        0,
        0,
        0
      ],
      "position_tall": 0,
      "position_wide": 1000,
      "way": "Theme"
    }
  },
  "landscape": true,
  "note": {
    "colour": [
      255,
      0,
      16
    ],
    "way": "Eyedropper"
  },
  "picture": "C:\\Bilder\\été.png",
  "second": "Zoë \"live\"\t",
  "tag": false,
  "theme": "Light",
  "version": 1
})");
    EXPECT_EQ(Choices::remembered(file), choices);  // what is written reads back
}

TEST_F(ChoicesFile, UnfitEntriesAndUnknownKeysSurviveAWrite) {
    // The file holds an entry with an unknown way, a well-formed entry, an unknown top-level key,
    // a tag of the wrong type and version 3.
    write(R"({"colours": {"bad": {"way": "Nope", "colour": [1, 2, 3], "note": "mine"},
                          "good": {"way": "Picker", "colour": [4, 5, 6]}},
             "later": {"a": [1, 2.5, null]}, "tag": "maybe", "version": 3})");
    // Reading drops "bad" and the wrong-typed tag, but the save merges with what is on disk, so
    // those keys stay in the file.
    Choices choices = Choices::remembered(file);
    choices.picture = "new";
    choices.note = NoteColour{Way::Theme, {7, 7, 7}};
    choices.keep_for_picture();
    EXPECT_EQ(keep(choices), "");
    const json written = read_json();
    EXPECT_EQ(written["colours"]["bad"], json::parse(R"({"way": "Nope", "colour": [1, 2, 3], "note": "mine"})"));
    // The entry this value holds is written out whole, so the positions it lacked come back filled
    // in at 500.
    EXPECT_EQ(written["colours"]["good"],
              json::parse(R"({"way": "Picker", "colour": [4, 5, 6], "position_tall": 500, "position_wide": 500})"));
    EXPECT_EQ(written["colours"]["new"]["way"], "Theme");
    EXPECT_EQ(written["later"], json::parse(R"({"a": [1, 2.5, null]})"));
    // The file's "maybe" is replaced by this value's default true.
    EXPECT_EQ(written["tag"], true);  // a recognised key is this value's own
    EXPECT_EQ(written["version"], 3);
}

TEST_F(ChoicesFile, TheFilesVersionIsKeptWhenItIsAWholeNumberOfAtLeastOne) {
    // A file version that is a whole number of at least 1 is kept. Zero, negative, fractional,
    // text or missing versions become 1. The value's own version 9 is never used while a file
    // exists.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {R"({"version": 7})", 7}, {R"({"version": 1})", 1},   {R"({"version": 0})", 1},
        {R"({"version": -2})", 1}, {R"({"version": 1.5})", 1}, {R"({"version": "3"})", 1},
        {R"({})", 1},
    };
    for (const auto& [text, expected] : cases) {
        write(text);
        Choices choices;
        choices.version = 9;  // only written when there is no file to merge with
        EXPECT_EQ(keep(choices), "") << text;
        EXPECT_EQ(read_json()["version"], expected) << text;
    }
    // With no file to merge with, the value's own version is written.
    fs::remove(file);
    Choices choices;
    choices.version = 9;
    keep(choices);
    EXPECT_EQ(read_json()["version"], 9);
}

TEST_F(ChoicesFile, TwoValuesStoringTwoPicturesBothSurvive) {
    // Both values are opened from the same file, which does not exist yet, before either one
    // saves.
    Choices first = Choices::for_box(file);
    Choices second = Choices::for_box(file);
    first.picture = "/pictures/a.png";
    first.note = NoteColour{Way::Picker, {1, 0, 0}};
    first.keep_for_picture();
    second.picture = "/pictures/b.png";
    second.note = NoteColour{Way::Eyedropper, {0, 2, 0}};
    second.position = {3, 4};
    second.keep_for_picture();
    keep(first);
    // The second save merges with the first one's file. Its touched set holds only b.png, so
    // a.png's entry survives.
    keep(second);
    const auto read_back = Choices::remembered(file);
    EXPECT_EQ(read_back.colours, (std::map<std::string, Kept>{
                                     {"/pictures/a.png", kept(Way::Picker, {1, 0, 0}, 500, 500)},
                                     {"/pictures/b.png", kept(Way::Eyedropper, {0, 2, 0}, 3, 4)},
                                 }));
    // A single field like picture is not merged: the last save wins.
    EXPECT_EQ(read_back.picture, fs::path("/pictures/b.png"));  // the last writer's own field
}

TEST_F(ChoicesFile, AnEntryAnotherProgramChangedMeanwhileSurvivesUnlessThisValueStoredIt) {
    // Stores entries for A and B, then writes them as the starting file.
    Choices start;
    start.picture = "A";
    start.note = NoteColour{Way::Picker, {1, 1, 1}};
    start.keep_for_picture();
    start.picture = "B";
    start.keep_for_picture();
    keep(start);

    // Opened from the starting file. Its own copies of A and B are older than what the other
    // program writes next.
    Choices mine = Choices::for_box(file);  // opened before the other program wrote
    Choices other = Choices::for_box(file);
    other.picture = "A";
    other.note = NoteColour{Way::Eyedropper, {2, 2, 2}};
    other.keep_for_picture();
    other.picture = "B";
    other.keep_for_picture();
    // The other program rewrites both A and B with Eyedropper 2, 2, 2.
    keep(other);

    mine.picture = "B";
    mine.note = NoteColour{Way::Theme, {3, 3, 3}};
    mine.keep_for_picture();  // touches B only
    // The save takes B from this value because B is in its touched set. A comes from the file as
    // the other program left it.
    keep(mine);
    const auto read_back = Choices::remembered(file);
    EXPECT_EQ(read_back.colours.at("A"), kept(Way::Eyedropper, {2, 2, 2}, 500, 500));
    EXPECT_EQ(read_back.colours.at("B"), kept(Way::Theme, {3, 3, 3}, 500, 500));
}

TEST_F(ChoicesFile, APicturePathThatIsNotUtf8WritesNothing) {
    Choices choices;
    choices.picture = fs::path(std::string("/pictures/\xff.png"));
    // A picture path that is not UTF-8 cannot be written as JSON text, so the save is skipped
    // without a message and no file is made.
    EXPECT_EQ(keep(choices), "");
    EXPECT_FALSE(fs::exists(file));
    write(R"({"second": "before"})");
    keep(choices);
    // An existing file is also left byte for byte as it was.
    EXPECT_EQ(read(), R"({"second": "before"})");
}

TEST_F(ChoicesFile, AFileThatIsNoChoicesObjectIsWrittenAfresh) {
    // Empty text, non-JSON, a top-level array or string, bytes that are not UTF-8, and unclosed
    // JSON are all treated as no choices.
    for (const char* text : {"", "hello", "[1, 2]", "\"text\"", "{\"a\": \"\xff\"}", "{\"a\": 1"}) {
        write(text);
        Choices choices;
        choices.version = 4;
        // remembered gives the defaults for such a file, and the save then overwrites it with this
        // value as if there were no file.
        EXPECT_EQ(Choices::remembered(file), Choices{}) << text;
        EXPECT_EQ(keep(choices), "") << text;
        json expected = json::parse(DEFAULT_FILE);
        expected["version"] = 4;
        EXPECT_EQ(read_json(), expected) << text;
    }
}

// A file there that cannot be read is never written over: the write would drop
// every picture another program remembered.
TEST_F(ChoicesFile, AFileThatCannotBeReadIsLeftAsItWas) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;
    };
    // Each case leaves something at the file's path that cannot be read as choices. The size limit
    // is 16 << 20 = 16777216 bytes, and the file is made one byte longer. The nesting case has
    // eight arrays inside the root object.
    const Case cases[] = {
        {"a folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }, "not a regular file"},
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "not a regular file"},
        {"larger than 16 MiB",
         [](const fs::path& f) {
             std::ofstream(f) << "{}";
             fs::resize_file(f, (std::uintmax_t{16} << 20) + 1);
         },
         "the file is larger than 16 MiB"},
        {"nested deep",
         [](const fs::path& f) { std::ofstream(f) << R"({"a": [[[[[[[[1]]]]]]]], "colours": {}})"; },
         "it nests values more than 8 deep, so it is left as it was"},
    };
    for (const auto& row : cases) {
        // A fresh folder for every row, so one row's leftovers cannot affect the next.
        fs::remove_all(scratch.path() / "Mirelund");
        fs::create_directories(file.parent_path());
        row.make(file);
        const auto before = fs::status(file).type();
        // The type and size recorded here show afterwards that the save touched nothing. Folders
        // and FIFOs have no size, so 0 is used for them.
        const auto size = fs::is_regular_file(file) ? fs::file_size(file) : 0;
        EXPECT_EQ(Choices::remembered(file), Choices{}) << row.name;
        // The refusal is one line on standard error, naming the file and the reason.
        EXPECT_EQ(keep(Choices{}), "video choices " + file.string() + ": " + row.reason + "\n") << row.name;
        EXPECT_EQ(fs::status(file).type(), before) << row.name;
        if (fs::is_regular_file(file)) {
            EXPECT_EQ(fs::file_size(file), size) << row.name;
        }
        // The folder must hold only the file, so no temporary file is left behind.
        EXPECT_EQ(tarnvik::testing::names_in(file.parent_path()), std::vector<std::string>{"video.json"}) << row.name;
    }
}

TEST_F(ChoicesFile, AFileWithoutReadPermissionIsLeftAsItWas) {
    // As root every file can be read, so the refusal this test expects could not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file; the folder and FIFO cases stand in";
    write(R"({"colours": {"A": {"way": "Picker", "colour": [1, 2, 3]}}})");
    fs::permissions(file, fs::perms::none);
    const std::string said = keep(Choices{});
    // Permissions are restored before the checks so that read() can open the file again.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(said.starts_with("video choices " + file.string() + ": ")) << said;
    EXPECT_EQ(read(), R"({"colours": {"A": {"way": "Picker", "colour": [1, 2, 3]}}})");
}

TEST_F(ChoicesFile, AFailedWriteSaysOneLineAndKeepsTheOldFile) {
    // A link in the file's place is refused by the writer (the file is read through it).
    const fs::path elsewhere = scratch.path() / "elsewhere.json";
    std::ofstream(elsewhere) << R"({"second": "theirs"})";
    fs::create_directories(file.parent_path());
    // The link points at a real choices file, so reading through the link succeeds; the save still
    // refuses, because the path is not a regular file.
    fs::create_symlink(elsewhere, file);
    EXPECT_EQ(keep(Choices{}), "video choices " + file.string() + ": not a regular file\n");
    EXPECT_TRUE(fs::is_symlink(file));
    // The link and its target both stay unchanged.
    EXPECT_EQ(read(), R"({"second": "theirs"})");
}

TEST_F(ChoicesFile, TheBoxOpensWithTheFilesNoteColourOverThePicturesEntry) {
    // An entry for /p.png with its own note colour and positions, used in the first two files
    // below.
    const char* entry = R"("colours": {"/p.png": {"way": "Eyedropper", "colour": [9, 9, 9],
                                                   "position_tall": 100, "position_wide": 900}})";
    write(std::string(R"({"picture": "/p.png", "note": {"way": "Picker", "colour": [1, 2, 3]}, )") + entry + "}");
    Choices opened = Choices::for_box(file);
    // for_box keeps the file's own note over the picture's entry, but takes the position from the
    // entry.
    EXPECT_EQ(opened.note, (NoteColour{Way::Picker, {1, 2, 3}}));
    EXPECT_EQ(opened.position, (std::array<std::int64_t, 2>{100, 900}));

    write(std::string(R"({"picture": "/p.png", "note": null, )") + entry + "}");
    opened = Choices::for_box(file);
    // With a null note, for_box brings back the entry's note as well.
    EXPECT_EQ(opened.note, (NoteColour{Way::Eyedropper, {9, 9, 9}}));
    EXPECT_EQ(opened.position, (std::array<std::int64_t, 2>{100, 900}));

    write(R"({"picture": "/q.png", "note": {"way": "Picker", "colour": [1, 2, 3]}})");
    opened = Choices::for_box(file);
    EXPECT_EQ(opened.note, (NoteColour{Way::Picker, {1, 2, 3}}));
    // A picture with no entry keeps the file's note and puts the position at the middle.
    EXPECT_EQ(opened.position, (std::array<std::int64_t, 2>{500, 500}));

    // With no file at all, or a path that does not exist, the result is the default Choices.
    EXPECT_EQ(Choices::for_box(std::nullopt), Choices{});
    EXPECT_EQ(Choices::remembered(scratch.path() / "missing.json"), Choices{});
}

TEST_F(ChoicesFile, TheFileLivesInTheMakersFolderUnderTheConfigFolder) {
    // The variable is saved so that later tests see the environment as it was.
    const char* old_config = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> saved = old_config ? std::optional<std::string>(old_config) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", scratch.path().c_str(), 1);
    // With XDG_CONFIG_HOME set to the scratch folder, choices_file must resolve to the fixture's
    // path.
    const auto found = choices_file();
    Choices choices;
    choices.second = "via keep";
    // keep() with no path saves to choices_file().
    choices.keep();
    // The environment is restored before any check, so a failed check cannot leave it changed.
    if (saved) ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(found, file);
    EXPECT_EQ(Choices::remembered(file).second, "via keep");
}

}  // namespace choices_test
}  // namespace tarnvik::video::hand
