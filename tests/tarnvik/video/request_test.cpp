// Video requests from the companion program's arguments and from the window
// program's make-video options, and the checks of the words they carry.
#include "tarnvik/video/hand.hpp"
#include "tarnvik/video/request.hpp"

#include "picture_files.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik::video::hand {
namespace request_test {

namespace fs = std::filesystem;
using osc::Arg;

// Every request_sent call below gets this as its sender, and the tests expect it back unchanged as
// the request's reply address.
const platform::udp::Address SENDER{0x7F000001, 52000};

// Turn a plain value into the OSC argument variant, so one case table can mix strings, 32-bit
// integers and floats.
Arg s(std::string v) { return v; }
Arg i(std::int32_t v) { return v; }
Arg f(float v) { return v; }
// Used to pad argument vectors up to the position under test, so the value being checked lands at
// its exact index.
const Arg NOT_GIVEN = osc::Other{};  // read past, holding its place

// Concatenates n copies of piece; with a multi-byte piece, 300 copies are several times 300 bytes
// but 300 characters, which lets the tests tell a character limit from a byte limit.
std::string repeated(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k) out += piece;
    return out;
}

// The choices of a request, or the refusal it carries.
const Choices& choices_of(const Request& r) {
    // Returned when the request holds no Choices, so a failed case still compares against defaults
    // instead of dereferencing null; the EXPECT_NE has already recorded the failure.
    static const Choices none;
    const auto* c = std::get_if<Choices>(&r.choices);
    // The failure message shows the refusal's own sentence when the request was refused; any other
    // alternative is labelled "from the box".
    EXPECT_NE(c, nullptr) << (std::holds_alternative<Refused>(r.choices) ? std::get<Refused>(r.choices).message
                                                                         : "from the box");
    return c ? *c : none;
}
// Returns the refusal's sentence, or the word "accepted", so a case table needs only one string
// column for both outcomes.
std::string refusal_of(const Request& r) {
    const auto* refused = std::get_if<Refused>(&r.choices);
    return refused ? refused->message : "accepted";
}

// A folder with one picture (the checks of a request look at the file, not
// its pixels; a real PNG all the same).
class RequestPicture : public ::testing::Test {
protected:
    // Writes a real 4×4 single-colour PNG at `picture` before each test; `missing` is never
    // written, so it names a file that isn't there in the same folder.
    RequestPicture() {
        picture_files::write_bytes(picture, picture_files::png_bytes(picture_files::Rgba8::flat(4, 4, {200, 40, 40})));
    }
    // Declared before the two paths because members are initialised in declaration order, and both
    // paths are built from scratch.path().
    tarnvik::testing::ScratchFolder scratch{"request"};
    fs::path picture = scratch.path() / "sunset.png";
    fs::path missing = scratch.path() / "gone.png";
};

// [section] the companion's arguments

TEST(RequestSent, OnlyThePathGivesTheBoxsFirstSettings) {
    // With only the MIDI path, the title comes from the file name: "Moon_River.mid" loses its
    // extension and its underscore becomes a space, giving "Moon River".
    const Request r = request_sent(std::vector<Arg>{s("/songs/Moon_River.mid")}, SENDER);
    EXPECT_EQ(r.midi, fs::path("/songs/Moon_River.mid"));
    EXPECT_EQ(r.title, "Moon River");
    EXPECT_EQ(r.scribbane, std::nullopt);
    EXPECT_EQ(r.folder, Folder::Own);
    EXPECT_EQ(choices_of(r), Choices{});  // dark, tall, tag, card and bar on, no picture, 500 and 500
    EXPECT_EQ(r.reply, SENDER);
}

// A title made only of blanks, or one that isn't a string, falls back to the file's name; any
// other title is kept byte for byte, untrimmed, and cut by characters rather than bytes.
TEST(RequestSent, TitleWithWordsKeptAsSentElseTheFilesName) {
    // Two UTF-8 bytes, one character: 300 copies are 600 bytes, and the expected cut to 200
    // characters is 400 bytes.
    const std::string e_acute = "\xC3\xA9";
    struct Case {
        std::string name;
        Arg title;
        std::string expected;
    };
    // In the last case, 199 ASCII letters plus one four-byte character make 203 bytes but exactly
    // 200 characters, and the whole title is kept.
    const std::vector<Case> cases = {
        {"three spaces", s("   "), "Moon River"},
        {"empty", s(""), "Moon River"},
        {"Unicode blanks only", s("\xC2\xA0\xE2\x80\x83\xE3\x80\x80\t\xE2\x80\xA8"), "Moon River"},
        {"a number", i(7), "Moon River"},
        {"spaced words kept untrimmed", s("  Night Song \xE3\x80\x80"), "  Night Song \xE3\x80\x80"},
        {"300 characters cut to 200", s(repeated(e_acute, 300)), repeated(e_acute, 200)},
        {"200 characters kept", s(repeated("a", 199) + "\xF0\x9F\x8E\xB9"), repeated("a", 199) + "\xF0\x9F\x8E\xB9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each title goes in as the second argument, after the MIDI path.
        EXPECT_EQ(request_sent(std::vector<Arg>{s("/songs/Moon_River.mid"), c.title}, SENDER).title, c.expected);
    }
}

// The third argument names the companion only when it is a non-empty string; an empty string or a
// number leaves scribbane empty.
TEST(RequestSent, CompanionOnlyForAStringOfAtLeastOneByte) {
    const auto companion = [](Arg third) {
        return request_sent(std::vector<Arg>{s("/a.mid"), s("A"), third}, SENDER).scribbane;
    };
    EXPECT_EQ(companion(s("")), std::nullopt);
    EXPECT_EQ(companion(i(1)), std::nullopt);
    EXPECT_EQ(companion(s("Scribbane 3")), "Scribbane 3");
}

// A numeric flag is off only when it equals zero, so -0.0 is off and NaN is on, because NaN never
// equals zero. A string or another type counts as not given and keeps the default, which is on.
TEST(RequestSent, FlagsAreNumbersOnUnlessZero) {
    struct Case {
        std::string name;
        Arg value;
        bool on;
    };
    const std::vector<Case> cases = {
        {"0", i(0), false},
        {"0.0", f(0.0f), false},
        {"-0.0", f(-0.0f), false},
        {"1", i(1), true},
        {"-1", i(-1), true},
        {"0.5", f(0.5f), true},
        {"NaN", f(std::numeric_limits<float>::quiet_NaN()), true},
        {"a string is not given", s("off"), true},
        {"another type is not given", NOT_GIVEN, true},
    };
    // The tag line is argument 7, the end card 8, the progress bar 12.
    for (const std::size_t position : {7u, 8u, 12u})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + " at " + std::to_string(position));
            // The vector is exactly `position` long, so the value under test is the last argument
            // and everything before it apart from the path is NOT_GIVEN.
            std::vector<Arg> args(position, NOT_GIVEN);
            args[0] = s("/a.mid");
            // Positions are counted from 1, as in the comment above the loop.
            args[position - 1] = c.value;
            const Choices got = choices_of(request_sent(args, SENDER));
            // Only the flag at the tested position may change; the other two must stay on, which
            // shows that the positions don't leak into each other.
            EXPECT_EQ(got.tag, position == 7 ? c.on : true);
            EXPECT_EQ(got.card, position == 8 ? c.on : true);
            EXPECT_EQ(got.bar, position == 12 ? c.on : true);
        }
}

// Argument 13 is rounded to the nearest integer, with halves going up (249.5 → 250, 249.4 → 249),
// then held to 0..1000; NaN and -∞ give 0, 1e30 gives 1000, and a string leaves the default of
// 500.
TEST(RequestSent, PositionRoundedAndBroughtIntoRangeForTheChosenShape) {
    struct Case {
        std::string name;
        Arg position;
        std::int64_t expected;
    };
    const std::vector<Case> cases = {
        {"1234", i(1234), 1000},
        {"-3", i(-3), 0},
        {"249.5", f(249.5f), 250},
        {"249.4", f(249.4f), 249},
        {"-0.5", f(-0.5f), 0},
        {"NaN", f(std::numeric_limits<float>::quiet_NaN()), 0},
        {"huge", f(1e30f), 1000},
        {"minus huge", f(-std::numeric_limits<float>::infinity()), 0},
        {"a string is not given", s("300"), 500},
    };
    for (const bool landscape : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (landscape ? " wide" : " tall"));
            // Thirteen slots: index 5 is argument 6, the shape, and index 12 is argument 13, the
            // position.
            std::vector<Arg> args(13, NOT_GIVEN);
            args[0] = s("/a.mid");
            args[5] = s(landscape ? "landscape" : "vertical");
            args[12] = c.position;
            const Choices got = choices_of(request_sent(args, SENDER));
            EXPECT_EQ(got.landscape, landscape);
            // In a tall video argument 13 moves position[0], in a landscape one position[1]; the
            // other entry stays at 500.
            EXPECT_EQ(got.position[landscape ? 1 : 0], c.expected);
            EXPECT_EQ(got.position[landscape ? 0 : 1], 500);
        }
}

// Arguments 1 to 13 in order: path, title, companion, second line, colours, shape (any case), tag,
// end card, folder, picture, note colour, progress bar, position. Arguments 14 and 15 change
// nothing.
TEST_F(RequestPicture, EveryArgumentInItsPlaceAndThoseAfterTheThirteenthIgnored) {
    const std::vector<Arg> args = {s("/songs/a.mid"), s("Title"), s("Scribbane"), s("Second"), s("warm"),
                                   s("LandScape"), i(0), f(2.0f), s("Scribbane"), s(picture.string()),
                                   s("#ff8000"), f(0.0f), i(700), s("extra"), i(5)};
    const Request r = request_sent(args, SENDER);
    EXPECT_EQ(r.title, "Title");
    EXPECT_EQ(r.scribbane, "Scribbane");
    EXPECT_EQ(r.folder, Folder::Companion);
    Choices expected;
    expected.second = "Second";
    expected.theme = draw::ThemeName::Warm;
    expected.landscape = true;
    expected.tag = false;
    expected.bar = false;
    expected.picture = picture;
    // "#ff8000" is read as three hex pairs: ff = 255, 80 = 128, 00 = 0.
    expected.note = NoteColour{Way::Picker, {255, 128, 0}};
    expected.position = {500, 700};
    EXPECT_EQ(choices_of(r), expected);
}

// A refusal of the choices is kept as its sentence. The shape and folder sentences show the word
// in lower case. A missing picture is reported ahead of a bad note colour, and a bad note colour
// ahead of a bad shape. A bad folder goes into r.folder as its own error and does not refuse the
// choices.
TEST_F(RequestPicture, RefusalsKeepTheirSentenceAndOnlyTheFirstChoiceIsReported) {
    // Arguments 5 colours, 6 shape, 9 folder, 10 picture, 11 note colour.
    struct Case {
        std::string name;
        std::vector<std::pair<std::size_t, std::string>> words;
        std::string refusal;  // "accepted" when the choices pass
        // Either the folder that was chosen or the folder's own refusal sentence.
        std::expected<Folder, std::string> folder;
    };
    const std::vector<Case> cases = {
        {"colours blue", {{5, "blue"}}, "The video's colors must be Quillo, Warm or Light, not “blue”.", Folder::Own},
        {"shape lowered", {{6, "Wide"}}, "The video's shape must be vertical or landscape, not “wide”.", Folder::Own},
        {"note colour", {{11, "#GG0000"}}, "The video's note color must be colors or #RRGGBB, not “#GG0000”.",
         Folder::Own},
        {"a missing picture", {{10, missing.string()}, {11, "#GG0000"}},
         "The background picture gone.png isn't there any more.", Folder::Own},
        {"a wrong note colour and a wrong shape: the colour",
         {{6, "Wide"}, {11, "#GG0000"}},
         "The video's note color must be colors or #RRGGBB, not “#GG0000”.",
         Folder::Own},
        {"a wrong folder and a wrong shape: both kept, the shape reported first",
         {{6, "Wide"}, {9, "Videos"}},
         "The video's shape must be vertical or landscape, not “wide”.",
         std::unexpected("The video's folder must be scribbane or tarnvik, not “videos”.")},
        {"a wrong folder alone",
         {{9, "Videos"}},
         "accepted",
         std::unexpected("The video's folder must be scribbane or tarnvik, not “videos”.")},
        {"an empty word is not given", {{5, ""}, {6, ""}, {9, ""}, {10, ""}, {11, ""}}, "accepted", Folder::Own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Eleven slots are enough to reach argument 11, the note colour.
        std::vector<Arg> args(11, NOT_GIVEN);
        args[0] = s("/songs/a.mid");
        // Word positions are counted from 1, hence the - 1.
        for (const auto& [position, word] : c.words) args[position - 1] = s(word);
        const Request r = request_sent(args, SENDER);
        EXPECT_EQ(refusal_of(r), c.refusal);
        EXPECT_EQ(r.folder, c.folder);
    }
}

TEST(RequestSent, SecondLineCutTo200Characters) {
    // 300 copies are 1200 bytes; the expected cut keeps 200 characters, which is 800 bytes.
    const std::string keys = "\xF0\x9F\x8E\xB9";  // four bytes, one character
    const Request r = request_sent(std::vector<Arg>{s("/a.mid"), NOT_GIVEN, NOT_GIVEN, s(repeated(keys, 300))}, SENDER);
    EXPECT_EQ(choices_of(r).second, repeated(keys, 200));
}

// [section] the words

TEST(RequestWords, OnOffTakesTheEightWordsInAnyCase) {
    // on_off maps yes, 1, on and true to true, and off, false, 0 and no to false, in any case.
    // Anything else is refused with the word quoted unchanged, including the empty word, a leading
    // space and "10".
    for (const std::string word : {"YES", "1", "On", "true", "TRUE"}) EXPECT_EQ(on_off(word), true) << word;
    for (const std::string word : {"Off", "false", "0", "NO"}) EXPECT_EQ(on_off(word), false) << word;
    for (const std::string word : {"maybe", "", " on", "MAYBE", "10"})
        EXPECT_EQ(on_off(word).error(),
                  "The video's --tag, --end-card and --progress-bar take on or off, not “" + word + "”.")
            << word;
}

// No word, an empty word, or "tarnvik" in any case means the program's own folder; "scribbane" in
// any case means the companion's. The refusal quotes the word in lower case but keeps its spaces,
// so " scribbane" is refused rather than trimmed.
TEST(RequestWords, FolderWordsInAnyCaseAndTheRefusalLowered) {
    EXPECT_EQ(folder_sent(std::nullopt), Folder::Own);
    EXPECT_EQ(folder_sent(""), Folder::Own);
    EXPECT_EQ(folder_sent("TarnVik"), Folder::Own);
    EXPECT_EQ(folder_sent("Scribbane"), Folder::Companion);
    EXPECT_EQ(folder_sent("SCRIBBANE"), Folder::Companion);
    EXPECT_EQ(folder_sent("Videos").error(), "The video's folder must be scribbane or tarnvik, not “videos”.");
    EXPECT_EQ(folder_sent(" scribbane").error(), "The video's folder must be scribbane or tarnvik, not “ scribbane”.");
}

// The note colour word is checked whether or not a picture was sent. A valid word only becomes a
// NoteColour when there is a picture: "#" plus six hex digits, in either case, gives Picker, while
// "colors" in any case or an empty word gives Theme. Without a picture the note stays empty.
TEST_F(RequestPicture, NoteColourOnlyWithAPictureButCheckedWithout) {
    struct Case {
        std::string word;
        std::optional<NoteColour> with_picture;  // none: refused
        bool refused;
    };
    // The Theme way carries black as its colour value.
    const NoteColour orange{Way::Picker, {255, 128, 0}}, theme{Way::Theme, {0, 0, 0}};
    const std::vector<Case> cases = {
        {"#FF8000", orange, false}, {"#ff8000", orange, false}, {"COLORS", theme, false},
        {"colors", theme, false},   {"", theme, false},         {"FF8000", std::nullopt, true},
        {"#FF80", std::nullopt, true}, {"#GG0000", std::nullopt, true}, {"colours", std::nullopt, true},
    };
    for (const Case& c : cases)
        for (const bool with : {false, true}) {
            SCOPED_TRACE(c.word + (with ? " with a picture" : " without"));
            SentChoices sent;
            sent.note = c.word;
            // The picture is sent as a string; the accepted choices hold it as an fs::path.
            if (with) sent.picture = picture.string();
            const auto got = choices_sent(sent);
            if (c.refused) {
                EXPECT_EQ(got.error(), "The video's note color must be colors or #RRGGBB, not “" + c.word + "”.");
            } else {
                ASSERT_TRUE(got.has_value()) << got.error();
                EXPECT_EQ(got->note, with ? c.with_picture : std::nullopt);
                EXPECT_EQ(got->picture, with ? std::optional<fs::path>(picture) : std::nullopt);
            }
        }
}

TEST(RequestWords, ColoursAndShapeWords) {
    const auto theme = [](std::string word) {
        SentChoices sent;
        sent.colours = word;
        const auto got = choices_sent(sent);
        // On a refusal the lambda returns ThemeName(99), a value outside the named themes, so the
        // comparison fails visibly instead of reading an empty expected.
        return got ? got->theme : draw::ThemeName(99);
    };
    // "dark" and "quillo" both name Quillo, and an empty word gives Quillo too.
    EXPECT_EQ(theme("DARK"), draw::ThemeName::Quillo);
    EXPECT_EQ(theme("quillo"), draw::ThemeName::Quillo);
    EXPECT_EQ(theme("wArm"), draw::ThemeName::Warm);
    EXPECT_EQ(theme("Light"), draw::ThemeName::Light);
    EXPECT_EQ(theme(""), draw::ThemeName::Quillo);
    SentChoices blue;
    blue.colours = "Blue";
    // Unlike the shape and folder sentences, the colours refusal quotes the word with its case
    // unchanged, here "Blue".
    EXPECT_EQ(choices_sent(blue).error(), "The video's colors must be Quillo, Warm or Light, not “Blue”.");

    // Shape words are matched in any case.
    SentChoices shape;
    shape.shape = "VERTICAL";
    EXPECT_EQ(choices_sent(shape)->landscape, false);
    shape.shape = "LandScape";
    EXPECT_EQ(choices_sent(shape)->landscape, true);
}

// [section] the window program's options

TEST_F(RequestPicture, MakeVideoOptionsBecomeTheSameRequest) {
    // Without make_video there is no request at all, whatever the other options say.
    MakeVideoArgs none;
    none.shape = "landscape";
    none.reply_port = 9000;
    EXPECT_EQ(none.request(), std::nullopt);

    MakeVideoArgs bare;
    bare.make_video = "/songs/Moon_River.mid";
    // With only the path, the options give the same request as the companion's single argument,
    // except that there is no reply address, since no reply port was set.
    const std::optional<Request> plain = bare.request();
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->midi, fs::path("/songs/Moon_River.mid"));
    EXPECT_EQ(plain->title, "Moon River");
    EXPECT_EQ(plain->scribbane, std::nullopt);
    EXPECT_EQ(plain->folder, Folder::Own);
    EXPECT_EQ(choices_of(*plain), Choices{});
    EXPECT_EQ(plain->reply, std::nullopt);

    // An explicit empty title is kept here. picture_position 5000 is held to 1000 and lands in
    // position[1] because the shape is landscape. reply_port 0 still yields a loopback address
    // with port 0.
    MakeVideoArgs full = bare;
    full.title = "";
    full.second_line = "Live";
    full.colors = "light";
    full.shape = "LANDSCAPE";
    full.folder = "SCRIBBANE";
    full.tag = "Off";
    full.end_card = "YES";
    full.progress_bar = "false";
    full.picture = picture;
    full.picture_position = 5000;
    full.note_color = "#FF8000";
    full.reply_port = 0;
    const std::optional<Request> r = full.request();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->title, "");  // given empty: not the file's name
    EXPECT_EQ(r->scribbane, std::nullopt);
    EXPECT_EQ(r->folder, Folder::Companion);
    EXPECT_EQ(r->reply, (platform::udp::Address{0x7F000001, 0}));
    Choices expected;
    expected.second = "Live";
    expected.theme = draw::ThemeName::Light;
    expected.landscape = true;
    expected.tag = false;
    expected.bar = false;
    expected.picture = picture;
    expected.note = NoteColour{Way::Picker, {255, 128, 0}};
    expected.position = {500, 1000};
    EXPECT_EQ(choices_of(*r), expected);
}

TEST_F(RequestPicture, MakeVideoOptionsTitlesPositionsAndNoteColours) {
    const auto request = [](MakeVideoArgs args) {
        args.make_video = "/songs/a.mid";
        // Dereferences request() directly, because make_video is always set first and the result
        // is therefore expected to be present.
        return *args.request();
    };
    MakeVideoArgs blank;
    blank.title = "   ";
    EXPECT_EQ(request(blank).title, "   ");
    blank.title = repeated("\xC3\xA9", 300);
    EXPECT_EQ(request(blank).title, repeated("\xC3\xA9", 200));

    // Positions are held to 0..1000; the most negative 64-bit value gives 0 rather than wrapping
    // round.
    for (const auto& [given, expected] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {-20, 0}, {5000, 1000}, {250, 250}, {std::numeric_limits<std::int64_t>::min(), 0}}) {
        MakeVideoArgs moved;
        moved.picture_position = given;
        // The default shape is tall, so the option moves position[0] and position[1] stays at 500.
        EXPECT_EQ(choices_of(request(moved)).position, (std::array<std::int64_t, 2>{expected, 500})) << given;
    }

    MakeVideoArgs colour;
    colour.note_color = "#00ff00";
    // A valid note colour without a picture is dropped, but an invalid one is still refused, with
    // or without a picture.
    EXPECT_EQ(choices_of(request(colour)).note, std::nullopt);  // no picture: ignored, not refused
    colour.note_color = "00ff00";
    EXPECT_EQ(refusal_of(request(colour)), "The video's note color must be colors or #RRGGBB, not “00ff00”.");
    colour.picture = picture;
    EXPECT_EQ(refusal_of(request(colour)), "The video's note color must be colors or #RRGGBB, not “00ff00”.");
    colour.note_color = "COLORS";
    EXPECT_EQ(choices_of(request(colour)).note, (NoteColour{Way::Theme, {0, 0, 0}}));
}

// The options' tag, end card and progress bar words are checked first and in that order. Only the
// first bad word is reported, and the later words and the colours aren't looked at. Here an empty
// word is refused, whereas empty companion arguments count as not given.
TEST(MakeVideoRequest, OnOffWordsCheckedFirstAndInOrder) {
    const auto refusal = [](MakeVideoArgs args) {
        args.make_video = "/songs/a.mid";
        return refusal_of(*args.request());
    };
    const std::string maybe = "The video's --tag, --end-card and --progress-bar take on or off, not “maybe”.";
    MakeVideoArgs tag;
    tag.tag = "maybe";
    tag.colors = "blue";
    tag.end_card = "never";
    EXPECT_EQ(refusal(tag), maybe);  // neither the later word nor the colours are looked at

    MakeVideoArgs card;
    card.tag = "On";
    card.end_card = "maybe";
    // The empty progress_bar is also bad, but the end card comes first, so "maybe" is the word
    // reported.
    card.progress_bar = "";
    EXPECT_EQ(refusal(card), maybe);

    MakeVideoArgs bar;
    bar.progress_bar = "";
    EXPECT_EQ(refusal(bar), "The video's --tag, --end-card and --progress-bar take on or off, not “”.");

    MakeVideoArgs shape_and_note;
    shape_and_note.shape = "Wide";
    shape_and_note.note_color = "blue";
    // The note colour refusal wins over the shape one.
    EXPECT_EQ(refusal(shape_and_note), "The video's note color must be colors or #RRGGBB, not “blue”.");

    MakeVideoArgs shape_and_folder;
    shape_and_folder.shape = "Wide";
    shape_and_folder.folder = "Videos";
    shape_and_folder.make_video = "/songs/a.mid";
    const Request r = *shape_and_folder.request();
    // The shape refuses the choices while the folder's refusal is kept separately in r.folder.
    EXPECT_EQ(refusal_of(r), "The video's shape must be vertical or landscape, not “wide”.");
    EXPECT_EQ(r.folder.error(), "The video's folder must be scribbane or tarnvik, not “videos”.");
}

}  // namespace request_test
}  // namespace tarnvik::video::hand
