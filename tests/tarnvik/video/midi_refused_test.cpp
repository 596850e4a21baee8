/*
 * Tests midi_refused, which gives nullopt for a path it accepts and otherwise the sentence to
 * show, naming the program passed in. The fixture fills a scratch folder with files, a folder, a
 * live link and a dangling link. One test sorts these into accepted and refused, and the other
 * checks the sentences for a network path, a relative path, an empty path and an overlong one.
 */
#include "support/scratch_folder.hpp"
#include "tarnvik/video/make.hpp"

#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace tarnvik::video::make {
namespace midi_refused_test {
namespace fs = std::filesystem;

class MidiRefusedTest : public ::testing::Test {
   protected:
    tarnvik::testing::ScratchFolder scratch{"midi-refused"};
    fs::path folder = scratch.path();
    void SetUp() override {
        // Each file holds only the four bytes MThd.
        for (const char* name : {"a.MID", "b.midi", "a.midi.txt", ".mid", "mid", "song.mId"})
            std::ofstream(folder / name) << "MThd";
        fs::create_directory(folder / "folder.mid");
        fs::create_symlink(folder / "a.MID", folder / "link.mid");
        fs::create_symlink(folder / "missing.mid", folder / "dangling.mid");
    }
};

TEST_F(MidiRefusedTest, AcceptsExistingMidiFilesOnly) {
    // The extension matches in any letter case, and a link to a file counts as that file.
    for (const char* name : {"a.MID", "b.midi", "song.mId", "link.mid"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(midi_refused(folder / name, "Bellowyn"), std::nullopt);
    }
    // A trailing suffix, a bare name, a folder, a dangling link and a missing file all get the
    // same sentence.
    for (const char* name : {"a.midi.txt", ".mid", "mid", "folder.mid", "dangling.mid", "missing.mid"}) {
        SCOPED_TRACE(name);
        const fs::path path = folder / name;
        EXPECT_EQ(midi_refused(path, "Bellowyn"), "That isn't a MIDI file Bellowyn can open: " + path.string() + ".");
    }
    EXPECT_EQ(midi_refused(folder / "a.midi.txt", "Quillo"),
              "That isn't a MIDI file Quillo can open: " + (folder / "a.midi.txt").string() + ".");
}

TEST_F(MidiRefusedTest, NetworkAndUnreadablePathsHaveTheirSentences) {
    const std::string long_path = "/" + std::string(1000, 'a') + ".mid";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"smb://nas/songs/a.mid", "The MIDI file a.mid is on the network. Copy it to this PC first."},
        {"a.mid", "The MIDI file a.mid must be named by its whole path on this PC."},
        {"", "The MIDI file  must be named by its whole path on this PC."},
        {long_path, "The MIDI file " + long_path.substr(1) + " must be named by its whole path on this PC."},
    };
    // Cutting the path to 40 characters keeps the failure message short for the 1006-byte path.
    for (const auto& [path, sentence] : cases) EXPECT_EQ(midi_refused(path, "Bellowyn"), sentence) << path.substr(0, 40);
}

}  // namespace midi_refused_test
}  // namespace tarnvik::video::make
