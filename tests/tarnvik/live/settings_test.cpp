/*
 * Tests the settings store: keep_setting writes one key with a string value into a JSON file,
 * setting reads one back, and usual_settings_path gives the file's usual place. Each test gets a
 * fresh temporary folder in SetUp, removed in TearDown, with the file two folder levels below it,
 * so the first write has to create those folders. The checks compare the written text byte for
 * byte: members sorted, two-space indent, a version member, unknown members kept. Files that are
 * not regular, too large, too deep or not writable are left as they were, and standard error gets
 * one line saying why.
 */
#include "tarnvik/live/settings.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tarnvik/product.hpp"

namespace tarnvik::live {
namespace {
namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
protected:
    fs::path scratch;
    fs::path file;

    void SetUp() override {
        product::set(product::ORGAN);
        // mkdtemp replaces the six X's in place, so the pattern has to be a writable array and not
        // a string literal.
        char pattern[] = "/tmp/settings-test-XXXXXX";
        scratch = ::mkdtemp(pattern);
        // Neither folder exists yet, so the first keep_setting has to make both.
        file = scratch / "Mirelund" / "Bellowyn" / "settings.json";
    }
    // remove_all also takes away the folders, FIFOs and links that the tests leave behind.
    void TearDown() override { fs::remove_all(scratch); }

    void write(const std::string& text) {
        fs::create_directories(file.parent_path());
        // Binary mode writes the text exactly as given; the temporary stream is flushed and closed
        // at the end of the statement, before any read.
        std::ofstream(file, std::ios::binary) << text;
    }
    std::string read() const {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // keep_setting, with what it said on standard error.
    std::string keep(std::string_view key, std::string_view value) {
        ::testing::internal::CaptureStderr();
        // Capturing starts before the call, so whatever keep_setting prints ends up in the
        // returned string instead of the terminal.
        keep_setting(file, key, value);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(SettingsFile, FirstWriteMakesTheFoldersAndTwoMembersInThePrettyForm) {
    // While the file does not exist yet, the reader gives nullopt and not an error.
    EXPECT_EQ(setting(file, "sliders"), std::nullopt);
    EXPECT_EQ(keep("sliders", "2"), "");
    // The version member is added as the number 1, and the text ends at the closing brace with no
    // newline.
    EXPECT_EQ(read(), "{\n  \"sliders\": \"2\",\n  \"version\": 1\n}");
    EXPECT_EQ(setting(file, "sliders"), "2");
}

TEST_F(SettingsFile, MembersAreSortedAndUnknownOnesSurvive) {
    write(R"({"version": 1, "sliders": "3", "dynamics": 24, "extra": {"a": [1, 2]}, "empty": ""})");
    EXPECT_EQ(keep("delay", "0.050"), "");
    EXPECT_EQ(read(),
              "{\n  \"delay\": \"0.050\",\n  \"dynamics\": 24,\n  \"empty\": \"\",\n  \"extra\": {\n    \"a\": [\n"
              "      1,\n      2\n    ]\n  },\n  \"sliders\": \"3\",\n  \"version\": 1\n}");
    EXPECT_EQ(setting(file, "dynamics"), std::nullopt);  // a number is not a setting
    EXPECT_EQ(setting(file, "extra"), std::nullopt);
    // An empty string is still a string value, so it reads back as a setting.
    EXPECT_EQ(setting(file, "empty"), "");
    EXPECT_EQ(setting(file, "missing"), std::nullopt);
    // Keeping a key whose member holds a number replaces it with the string, which then reads
    // back.
    keep("dynamics", "18");
    EXPECT_EQ(setting(file, "dynamics"), "18");
}

TEST_F(SettingsFile, TouchCurvesAreKeptPerKeyboardName) {
    keep("touch:Keys 61", "0.5 1");
    EXPECT_EQ(setting(file, "touch:Keys 61"), "0.5 1");
    EXPECT_NE(read().find("\"touch:Keys 61\": \"0.5 1\""), std::string::npos);
}

TEST_F(SettingsFile, ContentThatIsNoObjectIsReplaced) {
    // Plain words, an array, a lone string, a string with a byte that is not UTF-8, and an empty
    // file are each treated as holding no object.
    for (const char* text : {"hello", "[1, 2]", "\"text\"", "{\"a\": \"\xff\"}", ""}) {
        write(text);
        EXPECT_EQ(setting(file, "preset"), std::nullopt) << text;
        EXPECT_EQ(keep("preset", "default"), "") << text;
        EXPECT_EQ(read(), "{\n  \"preset\": \"default\",\n  \"version\": 1\n}") << text;
    }
}

TEST_F(SettingsFile, OnlyAPositiveWholeVersionIsKept) {
    struct Case {
        const char* version;
        const char* written;
    };
    // Only a positive whole number is kept, up to the largest unsigned 64-bit value; zero,
    // negatives, fractions, strings and null are written as 1.
    const Case cases[] = {{"2", "2"}, {"1", "1"}, {"0", "1"}, {"-1", "1"}, {"1.5", "1"}, {"\"1\"", "1"},
                          {"null", "1"}, {"18446744073709551615", "18446744073709551615"}};
    for (const Case& c : cases) {
        write(std::string("{\"version\": ") + c.version + "}");
        keep("output", "shared");
        EXPECT_EQ(read(), std::string("{\n  \"output\": \"shared\",\n  \"version\": ") + c.written + "\n}")
            << c.version;
    }
}

TEST_F(SettingsFile, TextThatIsNotUtf8IsWrittenWithReplacements) {
    // The bytes 0xFF and 0xFE are not valid UTF-8, so each is replaced by EF BF BD, the UTF-8 form
    // of U+FFFD.
    EXPECT_EQ(keep("midi_in", "Port \xff\xfe"), "");
    EXPECT_EQ(setting(file, "midi_in"), "Port \xEF\xBF\xBD\xEF\xBF\xBD");
    // 0xC3 starts a two-byte sequence but nothing follows it, so the key itself is stored with the
    // replacement character and has to be read back under that key.
    EXPECT_EQ(keep("touch:\xc3", "1"), "");
    EXPECT_EQ(setting(file, "touch:\xEF\xBF\xBD"), "1");
}

TEST_F(SettingsFile, AReadErrorOtherThanMissingWritesNothingAndSaysSoOnce) {
    // A folder where the file should be.
    fs::create_directories(file);
    const std::string said = keep("preset", "default");
    EXPECT_EQ(said, "settings " + file.string() + ": not a regular file\n");
    EXPECT_TRUE(fs::is_directory(file));
    // The folder stays empty, so nothing was written inside it.
    EXPECT_TRUE(fs::is_empty(file));
    EXPECT_EQ(setting(file, "preset"), std::nullopt);
    fs::remove(file);

    // A FIFO: read without blocking and refused, left as it is.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(keep("preset", "default"), "settings " + file.string() + ": not a regular file\n");
    EXPECT_TRUE(fs::is_fifo(file));
    fs::remove(file);

    // A file larger than the most a settings file holds: the old choices stay.
    const std::string big = "{\"preset\": \"mine\", \"pad\": \"" + std::string(MOST_SETTINGS_BYTES, 'x') + "\"}";
    write(big);
    EXPECT_NE(keep("preset", "default").find("larger than"), std::string::npos);
    EXPECT_EQ(read(), big);
}

// A file the program cannot keep as it would write it is left byte for byte,
// and one line says why: deep nesting (which the pretty form would blow up
// with the square of its depth) and a rewrite past the size the reader takes.
TEST_F(SettingsFile, AFileItCannotKeepIsLeftAsItWasAndSaysSo) {
    // The outer object counts as one level, so nested(8, "1") is nine levels deep, one more than
    // the eight that are allowed.
    auto nested = [](std::size_t depth, std::string_view inner) {
        return "{\"preset\": \"mine\", \"x\": " + std::string(depth, '[') + std::string(inner) + std::string(depth, ']') + "}";
    };
    std::string wide;  // a list eight deep whose pretty form passes the limit
    // Inside nested(7, wide) the ones sit eight levels deep; pretty-printed, each takes a 16-space
    // indent plus "1,\n", about 19 bytes, so 100,000 of them come to about 1.9 MB, even though the
    // compact form is about 200 KB.
    for (int i = 0; i < 100000; ++i) wide += i == 0 ? "1" : ",1";
    const std::string deep_said = ": it nests values more than 8 deep, so it is left as it was\n";
    struct Case {
        const char* name;
        std::string text;
        std::string said;  // after "settings {path}"
    };
    const Case cases[] = {
        {"1,000 deep", nested(1000, ""), deep_said},
        {"100,000 deep", nested(100000, ""), deep_said},
        {"nine deep", nested(8, "1"), deep_said},
        {"deep in an object", "{\"x\": " + std::string(5000, '{') + std::string(5000, '}') + "}", deep_said},
        {"grows past the limit", nested(7, wide), ": it would grow larger than 1 MiB, so it is left as it was\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.text);
        EXPECT_EQ(keep("preset", "default"), "settings " + file.string() + c.said);
        EXPECT_EQ(read(), c.text);
        // The reader refuses the deep files too, but it still reads "mine" from the one that only
        // grows too large when pretty-printed.
        EXPECT_EQ(setting(file, "preset"), c.said == deep_said ? std::nullopt : std::optional<std::string>("mine"));
    }
    // Brackets inside strings are text, and eight deep is kept.
    write("{\"x\": \"" + std::string(100, '[') + "\", \"y\": " + std::string(7, '[') + "\"\\\"]]\"" +
          std::string(7, ']') + "}");
    // The hundred brackets inside a string do not count, and "y" is the object plus seven arrays,
    // eight levels, so the file is rewritten.
    EXPECT_EQ(keep("preset", "default"), "");
    EXPECT_EQ(setting(file, "preset"), "default");
    EXPECT_NE(read().find("\"\\\"]]\""), std::string::npos);
}

TEST_F(SettingsFile, AFileThatIsNotRegularIsNeverWrittenThrough) {
    const fs::path elsewhere = scratch / "elsewhere.json";
    std::ofstream(elsewhere) << R"({"preset": "mine"})";
    fs::create_directories(file.parent_path());
    fs::create_symlink(elsewhere, file);
    // The link is refused and not followed, so its target keeps the old content.
    EXPECT_EQ(keep("preset", "default"), "settings " + file.string() + ": not a regular file\n");
    EXPECT_TRUE(fs::is_symlink(file));
    std::ifstream in(elsewhere);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"preset": "mine"})");
}

TEST_F(SettingsFile, AFailedWriteSaysSoAndKeepsTheOldFile) {
    // A file nobody may write is refused by the writer, even for root.
    write(R"({"preset": "mine", "version": 1})");
    fs::permissions(file, fs::perms::owner_read);
    const std::string said = keep("preset", "default");
    EXPECT_TRUE(said.starts_with("settings " + file.string() + ": ")) << said;
    // The message is exactly one line, and its newline is the last character.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    EXPECT_EQ(setting(file, "preset"), "mine");
}

TEST_F(SettingsFile, TheUsualPlaceIsUnderTheConfigFolder) {
    const char* old_config = std::getenv("XDG_CONFIG_HOME");
    // The value is copied, since setenv may overwrite the string getenv returned; EXPECT_EQ does
    // not return, so the restore below always runs.
    const std::optional<std::string> saved = old_config ? std::optional<std::string>(old_config) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", scratch.c_str(), 1);
    EXPECT_EQ(usual_settings_path(), file);
    if (saved) ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tarnvik::live
