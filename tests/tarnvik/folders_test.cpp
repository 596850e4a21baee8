#include "tarnvik/folders.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnvik/platform/desktop.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik {
namespace {
namespace fs = std::filesystem;

// A scratch folder and environment per test; both are put back afterwards.
class FoldersTest : public ::testing::Test {
protected:
    fs::path scratch;
    fs::path old_cwd = fs::current_path();
    std::map<std::string, std::optional<std::string>> saved;

    void SetUp() override {
        product::set(product::ORGAN);
        char pattern[] = "/tmp/folders-test-XXXXXX";
        scratch = ::mkdtemp(pattern);
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TARNVIK_HOME", "TMPDIR"}) {
            const char* value = std::getenv(name);
            saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
        fs::create_directories(scratch / "home");
        fs::create_directories(scratch / "work");
        ::setenv("HOME", (scratch / "home").c_str(), 1);
        fs::current_path(scratch / "work");
    }
    // A program file deep in the scratch folder, so the search never meets
    // folders outside it.
    fs::path program() const { return scratch / "a" / "b" / "c" / "d" / "e" / "f" / "bin" / "Bellowyn"; }
    std::optional<fs::path> search() const { return home_from(fs::current_path(), program()); }

    void TearDown() override {
        fs::current_path(old_cwd);
        for (const auto& [name, value] : saved) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        fs::remove_all(scratch);
    }
};

TEST_F(FoldersTest, DocumentsComeFromUserDirsElseTheHomeFolder) {
    EXPECT_EQ(documents_folder(), scratch / "home" / "Documents" / "Bellowyn");
    fs::create_directories(scratch / "home" / ".config");
    std::ofstream(scratch / "home" / ".config" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    EXPECT_EQ(documents_folder(), scratch / "home" / "Papers" / "Bellowyn");
    EXPECT_EQ(desktop::known_folder(desktop::Known::RoamingAppData), scratch / "home" / ".config");
    ::setenv("XDG_CONFIG_HOME", "", 1);  // empty counts as unset
    EXPECT_EQ(desktop::known_folder(desktop::Known::RoamingAppData), scratch / "home" / ".config");
}

// The home folder itself, and a name with a NUL byte (which the system would
// cut short to another folder), are no entry.
TEST_F(FoldersTest, ADocumentsEntryNamingTheHomeFolderOrHoldingANulMeansNoneSet) {
    fs::create_directories(scratch / "home" / ".config");
    using namespace std::string_literals;
    for (const std::string& entry : {"\"$HOME\""s, "\"$HOME/\""s, "\"$HOME//\""s, "\"$HOME/Papers\0/x\""s}) {
        SCOPED_TRACE(entry);
        std::ofstream(scratch / "home" / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=" << entry << "\n";
        EXPECT_EQ(documents_folder(), scratch / "home" / "Documents" / "Bellowyn");
    }
}

TEST_F(FoldersTest, WithoutAHomeTheFallbackServesAndIsAnnounced) {
    ::unsetenv("HOME");
    ::setenv("TMPDIR", scratch.c_str(), 1);
    EXPECT_EQ(documents_folder(), std::nullopt);
    EXPECT_EQ(desktop::known_folder(desktop::Known::RoamingAppData), std::nullopt);
    fs::path fallback = scratch / "Mirelund" / "Bellowyn";
    EXPECT_EQ(fallback_folder(), fallback);
    EXPECT_EQ(user_folder(), fallback);
    // Compared part by part: a trailing or doubled separator is the same folder.
    std::string written = scratch.string() + "//Mirelund/Bellowyn/";
    EXPECT_EQ(fallback_note(written),
              "The system didn't name your Documents folder, so your presets and recordings are kept in " + written + ".");
    EXPECT_EQ(fallback_note(scratch / "elsewhere"), std::nullopt);
    ::setenv("HOME", (scratch / "home").c_str(), 1);
    EXPECT_EQ(fallback_note(fallback), std::nullopt);  // Documents exists again
}

TEST_F(FoldersTest, LocalDataFolderHoldsTheFallback) {
    ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    EXPECT_EQ(fallback_folder(), scratch / "data" / "Mirelund" / "Bellowyn");
}

TEST_F(FoldersTest, ACurrentFolderThatQualifiesIsKept) {
    fs::create_directories(scratch / "work" / "presets");
    EXPECT_EQ(search(), std::nullopt);
    fs::remove(scratch / "work" / "presets");
    fs::create_directories(scratch / "work" / "tests" / "listen");
    EXPECT_EQ(search(), std::nullopt);
}

TEST_F(FoldersTest, TheProgramsFolderOrFourParentsMayBeTheHome) {
    fs::create_directories(scratch / "a" / "b" / "c" / "presets");  // bin, f, e, d, c: the fifth folder
    EXPECT_EQ(search(), scratch / "a" / "b" / "c");
    fs::remove_all(scratch / "a" / "b" / "c" / "presets");
    fs::create_directories(scratch / "a" / "b" / "presets");  // the sixth is too far
    ::setenv("TARNVIK_HOME", (scratch / "named").c_str(), 1);
    EXPECT_EQ(search(), scratch / "named");
}

TEST_F(FoldersTest, TheNamedHomeIsMadeAbsoluteAndGetsItsPresetsFolder) {
    ::setenv("TARNVIK_HOME", "named", 1);
    auto found = search();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, scratch / "work" / "named");
    EXPECT_TRUE(fs::is_directory(scratch / "work" / "named" / "presets"));
}

TEST_F(FoldersTest, AnEmptyNamedHomeIsTheCurrentFolder) {
    ::setenv("TARNVIK_HOME", "", 1);  // set, even though empty: Documents is not looked at
    auto found = search();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, scratch / "work");
    EXPECT_TRUE(fs::is_directory(scratch / "work" / "presets"));
}

TEST_F(FoldersTest, WithoutANamedHomeDocumentsIsUsed) {
    auto found = search();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, scratch / "home" / "Documents" / "Bellowyn");
    EXPECT_TRUE(fs::is_directory(*found / "presets"));
}

// Anyone may make /tmp/presets: a folder that qualifies is the home only when
// it and its presets are the user's own and closed to others.
TEST_F(FoldersTest, AFolderOthersMayWriteOrOwnIsPassedOverAndSaidSo) {
    ::setenv("TARNVIK_HOME", (scratch / "named").c_str(), 1);
    const fs::path work = scratch / "work";
    const fs::path near = scratch / "a" / "b" / "c";  // the fifth folder up from the program
    const fs::perms open_to_all = fs::perms::others_write;
    struct Case {
        const char* name;
        fs::path candidate;  // holds presets
        fs::path changed;    // the candidate or its presets
        bool other_owner;    // else writable by others
        const char* said;
    };
    const Case cases[] = {
        {"current folder writable by others", work, work, false, "is writable by others"},
        {"presets writable by others", near, near / "presets", false, "is writable by others"},
        {"current folder of another user", work, work, true, "belongs to another user"},
        {"presets of another user", near, near / "presets", true, "belongs to another user"},
        {"near folder of another user", near, near, true, "belongs to another user"},
    };
    bool skipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.other_owner && ::geteuid() != 0) {
            skipped = true;  // only root may give a folder away
            continue;
        }
        fs::create_directories(c.candidate / "presets");
        if (c.other_owner) {
            ASSERT_EQ(::chown(c.changed.c_str(), 65534, 65534), 0);
        } else {
            fs::permissions(c.changed, open_to_all, fs::perm_options::add);
        }
        const HomeChoice choice = choose_home(work, program());
        EXPECT_EQ(choice.home, scratch / "named");
        EXPECT_EQ(choice.said,
                  (std::vector<std::string>{
                      "Passed over " + c.candidate.string() + " as the data home: " + c.changed.string() + " " + c.said + ".",
                      "The data home is " + (scratch / "named").string() + ", as TARNVIK_HOME names it."}));
        if (c.other_owner) {
            ASSERT_EQ(::chown(c.changed.c_str(), ::geteuid(), ::getegid()), 0);
        } else {
            fs::permissions(c.changed, open_to_all, fs::perm_options::remove);
        }
        fs::remove_all(c.candidate / "presets");
    }
    // The user's own folder near the program, closed to others, is taken and said.
    fs::create_directories(near / "presets");
    const HomeChoice choice = choose_home(work, program());
    EXPECT_EQ(choice.home, near);
    EXPECT_EQ(choice.said, std::vector<std::string>{"The data home is " + near.string() + ", near the program."});
    if (skipped) GTEST_SKIP() << "another user's folder needs root to make (chown to 65534)";
}

TEST_F(FoldersTest, AHomeThatCannotBeCreatedIsNone) {
    std::ofstream(scratch / "a-file") << "x";
    ::setenv("TARNVIK_HOME", (scratch / "a-file" / "below").c_str(), 1);
    EXPECT_EQ(search(), std::nullopt);
}

}  // namespace
}  // namespace tarnvik
