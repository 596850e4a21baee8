#include "tarnvik/folders.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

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

TEST_F(FoldersTest, ADocumentsEntryNamingTheHomeFolderMeansNoneSet) {
    fs::create_directories(scratch / "home" / ".config");
    for (const char* entry : {"\"$HOME\"", "\"$HOME/\"", "\"$HOME//\""}) {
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

TEST_F(FoldersTest, AHomeThatCannotBeCreatedIsNone) {
    std::ofstream(scratch / "a-file") << "x";
    ::setenv("TARNVIK_HOME", (scratch / "a-file" / "below").c_str(), 1);
    EXPECT_EQ(search(), std::nullopt);
}

}  // namespace
}  // namespace tarnvik
