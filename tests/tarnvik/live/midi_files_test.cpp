// The rows of the Open MIDI file list over a small data home beside a
// companion program's folders.
#include "tarnvik/live/midi_files.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;

class MidiFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so each test gets its own folder; TearDown removes it
        // with everything below it.
        char pattern[] = "/tmp/midi-files-XXXXXX";
        root = ::mkdtemp(pattern);
        home = root / "home";
        fs::create_directories(home);
    }
    void TearDown() override { fs::remove_all(root); }

    // An empty file, written `age_s` seconds before a fixed instant.
    fs::path file(const fs::path& path, int age_s = 0) {
        fs::create_directories(path.parent_path());
        // The temporary stream creates the empty file and closes it at the end of the statement,
        // so the file exists before its time is set.
        std::ofstream{path};
        fs::last_write_time(path, base - std::chrono::seconds(age_s));
        return path;
    }
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (const auto& row : midi_file_rows(home)) out.push_back(row.label);
        return out;
    }

    fs::path root;
    fs::path home;
    fs::path companion() const { return home / ".." / "scribbane"; }
    // One instant for the whole test, so the ages are exact offsets from one another.
    const fs::file_time_type base = fs::file_time_type::clock::now();
};

TEST_F(MidiFiles, ListsBrowseTheTestFilesTheListeningSetAndTheArchiveInThatOrder) {
    file(home / "tests" / "listen" / "b.mid");
    file(home / "tests" / "listen" / "a.mid");
    file(home / "tests" / "listen" / "upper.MID");
    file(home / "tests" / "listen" / "long.midi");
    file(home / "tests" / "listen" / ".mid");
    file(home / "tests" / "listen" / "deeper" / "not_direct.mid");
    file(companion() / "listening_set" / "z" / "song.mid");
    file(companion() / "listening_set" / "hymn.mid");
    file(companion() / "midi_archive" / "take.mid");

    const auto rows = midi_file_rows(home);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].key, "browse");
    EXPECT_EQ(rows[1].key, (home / "tests" / "listen" / "a.mid").string());
    // From tests/listen only its direct files ending in lowercase .mid with a name before the
    // extension appear, sorted by name; the listening set is read through its subfolders, and the
    // archive comes last.
    EXPECT_EQ(labels(), (std::vector<std::string>{"Browse for MIDI…", "test   a", "test   b", "Keys   hymn",
                                                  "Keys   song", "newest take"}));
    // The selection lands on the first test file here, and on the browse row for a home that does
    // not exist.
    EXPECT_EQ(midi_file_list(home).selected, 1u);
    EXPECT_EQ(midi_file_list(root / "nowhere").selected, 0u);
}

TEST_F(MidiFiles, TheArchiveGivesItsTwelveNewestLatestFirst) {
    // Ages from 100 down to 81 seconds make s19 the newest; twelve are kept, s19 down to s08, and
    // with the browse row that makes 13.
    for (int i = 0; i < 20; ++i) file(companion() / "midi_archive" / fmt::format("s{:02}.mid", i), 100 - i);
    const auto got = labels();
    ASSERT_EQ(got.size(), 13u);
    EXPECT_EQ(got[1], "newest s19");
    EXPECT_EQ(got[12], "newest s08");
}

TEST_F(MidiFiles, TheWalkGoesThreeLevelsDownAndNeverThroughALink) {
    const fs::path set = companion() / "listening_set";
    file(set / "1" / "2" / "3" / "three_down.mid");
    file(set / "1" / "2" / "3" / "4" / "four_down.mid");
    file(root / "elsewhere" / "linked.mid");
    fs::create_directories(set);
    fs::create_directory_symlink(root / "elsewhere", set / "link");
    fs::create_symlink(root / "elsewhere" / "linked.mid", set / "file_link.mid");

    std::vector<FoundFile> found;
    walk_midi_files(set, found);
    std::vector<std::string> names;
    for (const auto& f : found) names.push_back(f.path.filename().string());
    std::ranges::sort(names);
    // Three folders down is still walked and four is not; the linked folder is not entered, but a
    // link to a single file is listed under its own name.
    EXPECT_EQ(names, (std::vector<std::string>{"file_link.mid", "three_down.mid"}));
}

}  // namespace
}  // namespace tarnvik::live
