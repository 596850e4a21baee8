// The file and colour boxes: where the MIDI file box opens and what it is
// titled, over scratch folders; and the helper it runs, stood in for by a
// script on PATH that writes down its arguments and answers as told.
#include "tarnvik/browse.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace tarnvik::browse {
namespace {
namespace fs = std::filesystem;

class Browse : public ::testing::Test {
protected:
    fs::path scratch;
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::optional<std::string> old_bus;

    void SetUp() override {
        char pattern[] = "/tmp/browse-test-XXXXXX";
        scratch = ::mkdtemp(pattern);
        // No session bus, so no desktop portal: the helper stand-in answers.
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_bus = bus;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (scratch / "no-bus").string()).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", old_path.c_str(), 1);
        if (old_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", old_bus->c_str(), 1);
        else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        fs::remove_all(scratch);
    }
    fs::path folders(std::initializer_list<const char*> names, const fs::path& under) const {
        for (const char* name : names) fs::create_directories(under / name);
        return under;
    }
    // The helper stand-in: records its arguments, prints `printed`, ends with `status`.
    void fake_helper(const std::string& printed, int status) {
        fs::create_directories(scratch / "bin");
        const fs::path fake = scratch / "bin" / "zenity";
        std::ofstream(scratch / "answer") << printed << "\n";
        std::ofstream(fake) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << (scratch / "args")
                            << "\ncat " << (scratch / "answer") << "\nexit " << status << "\n";
        fs::permissions(fake, fs::perms::owner_all);
        ::setenv("PATH", ((scratch / "bin").string() + ":" + old_path).c_str(), 1);
    }
    std::string recorded() const {
        std::ifstream in(scratch / "args");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
};

TEST_F(Browse, TheNewestSongsAreInTheLargestNumberedFolder) {
    struct Case {
        std::initializer_list<const char*> names;
        std::optional<std::uint32_t> picked;
    };
    const Case cases[] = {
        {{"9", "10", "+10"}, 10},
        {{"4294967296", "7"}, 7},           // the first does not fit 32 bits
        {{"2024-06", "v2", "notes", "-3"}, std::nullopt},
        {{"0612", "99"}, 612},
        {{"4294967295", "1"}, 4294967295u},
    };
    for (const Case& c : cases) {
        const fs::path archive = scratch / "archive";
        fs::remove_all(archive);
        folders(c.names, archive);
        std::ofstream(archive / "12") << "a file, not a folder";
        const std::optional<fs::path> newest = newest_songs(archive);
        ASSERT_EQ(newest.has_value(), c.picked.has_value()) << *c.names.begin();
        if (!newest) continue;
        std::string name = newest->filename().string();
        if (name.starts_with('+')) name.erase(0, 1);
        EXPECT_EQ(std::stoull(name), *c.picked) << *c.names.begin();
    }
    EXPECT_FALSE(newest_songs(scratch / "missing"));
}

TEST_F(Browse, TheMidiBoxOpensWhereTheSongsAreAndSaysSo) {
    const fs::path current = folders({"here"}, scratch) / "here";
    const fs::path archive = scratch / "docs" / "Scribbane" / "midi_archive";
    const fs::path loaded_folder = folders({"songs"}, scratch) / "songs";
    const fs::path loaded = loaded_folder / "a.mid";

    // No archive, no file loaded: the current folder.
    Kind kind = midi_file_kind(std::nullopt, std::nullopt, archive, current);
    EXPECT_EQ(kind.start_folder, current);
    EXPECT_EQ(kind.title, "Open MIDI");
    ASSERT_EQ(kind.filters.size(), 2u);
    EXPECT_EQ(kind.filters[0].pattern, "*.mid;*.midi;*.MID;*.MIDI");

    // No archive: the loaded file's folder.
    kind = midi_file_kind(scratch / "gone", loaded, archive, current);
    EXPECT_EQ(kind.start_folder, loaded_folder);

    // An archive without numbered folders: the archive itself.
    folders({"notes"}, archive);
    kind = midi_file_kind(scratch / "gone", loaded, archive, current);
    EXPECT_EQ(kind.start_folder, archive);
    EXPECT_EQ(kind.title, "Open MIDI: Scribbane songs");

    // A gone remembered folder and 2023, 2024, notes: the newest year.
    folders({"2023", "2024"}, archive);
    kind = midi_file_kind(scratch / "gone", loaded, archive, current);
    EXPECT_EQ(kind.start_folder, archive / "2024");
    EXPECT_EQ(kind.title, "Open MIDI: Scribbane songs, 2024");

    // ... and within it the newest numbered folder.
    folders({"0612", "0301"}, archive / "2024");
    kind = midi_file_kind(std::nullopt, std::nullopt, archive, current);
    EXPECT_EQ(kind.start_folder, archive / "2024" / "0612");
    EXPECT_EQ(kind.title, "Open MIDI: Scribbane songs, 2024/0612");

    // A remembered folder that exists wins; outside the archive the title is plain.
    kind = midi_file_kind(loaded_folder, std::nullopt, archive, current);
    EXPECT_EQ(kind.start_folder, loaded_folder);
    EXPECT_EQ(kind.title, "Open MIDI");
    kind = midi_file_kind(archive / "2023", std::nullopt, archive, current);
    EXPECT_EQ(kind.title, "Open MIDI: Scribbane songs, 2023");

    // Nothing at all: no start folder.
    EXPECT_FALSE(midi_file_kind(std::nullopt, std::nullopt, scratch / "none", fs::path()).start_folder);
}

TEST_F(Browse, TheFileBoxAnswersOnlyAnExistingFile) {
    const fs::path song = scratch / "song with 'quotes' $(x).mid";
    std::ofstream(song) << "MThd";
    Kind kind{scratch, {MIDI_FILTERS.begin(), MIDI_FILTERS.end()}, "Open MIDI", {}};

    fake_helper(song.string(), 0);
    EXPECT_EQ(ask(kind).value_or(std::nullopt), song);
    EXPECT_EQ(recorded(), "--file-selection\n--title=Open MIDI\n--filename=" + scratch.string() +
                              "/\n--file-filter=MIDI files | *.mid *.midi *.MID *.MIDI\n--file-filter=All files | *\n");

    // Answered, with nothing chosen.
    const auto none = [&] {
        const auto asked = ask(kind);
        return asked.has_value() && !asked->has_value();
    };
    fake_helper(song.string(), 1);  // cancelled
    EXPECT_TRUE(none());
    fake_helper(scratch.string(), 0);  // a folder is no file
    EXPECT_TRUE(none());
    fake_helper((scratch / "missing.mid").string(), 0);
    EXPECT_TRUE(none());
    // Neither a portal nor the helper: said, never taken for a cancel.
    ::setenv("PATH", (scratch / "empty").c_str(), 1);
    const auto no_box = ask(kind);
    ASSERT_FALSE(no_box);
    EXPECT_EQ(no_box.error(), "No file box could be shown: a desktop portal or zenity gives one.");
}

TEST_F(Browse, TheAnswerComesFromTheBoxsJob) {
    const fs::path song = scratch / "a.mid";
    std::ofstream(song) << "MThd";
    fake_helper(song.string(), 0);
    FileAnswer answer = open_box(Kind{std::nullopt, {}, "Pick", {}});
    std::optional<FileAnswer::End> got;
    for (int i = 0; i < 500 && !(got = answer.poll()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, song);

    // Without a box to show, the job ends in that failure.
    ::setenv("PATH", (scratch / "empty").c_str(), 1);
    answer = open_box(Kind{std::nullopt, {}, "Pick", {}});
    got.reset();
    for (int i = 0; i < 500 && !(got = answer.poll()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, FileAnswer::End(std::unexpect, std::string(NO_FILE_BOX)));
}

TEST_F(Browse, DroppingABoxStillOpenDoesNotWaitForTheUser) {
    // The helper stays open until the test lets it go, after the drop: a drop
    // that waited for it would never return.
    fake_helper("rgb(1,2,3)", 0);
    const fs::path fake = scratch / "bin" / "zenity";
    std::ofstream(fake) << "#!/bin/sh\ntouch " << (scratch / "started") << ".$$\nwhile [ ! -e " << (scratch / "go")
                        << " ]; do sleep 0.01; done\ntouch " << (scratch / "ended") << ".$$\n";
    { ColourAnswer dropped = colour({0, 0, 0}); }
    { FileAnswer dropped = open_box(Kind{}); }
    // Both helpers run before the next test changes what the helper is.
    const auto count = [&](std::string_view marker) {
        int found = 0;
        for (const auto& entry : fs::directory_iterator(scratch)) found += entry.path().filename().string().starts_with(marker);
        return found;
    };
    for (int i = 0; i < 2000 && count("started.") < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(count("started."), 2);
    std::ofstream(scratch / "go") << "";
    // And both end before the scratch folder (and the go-ahead in it) goes.
    for (int i = 0; i < 2000 && count("ended.") < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST_F(Browse, TheColourBoxStartsOnTheColourAndReadsTheChoice) {
    fake_helper("rgb(255,128,0)", 0);
    EXPECT_EQ(ask_colour({255, 128, 0}).value_or(std::nullopt), (Colour{255, 128, 0}));
    EXPECT_NE(recorded().find("--color=rgb(255,128,0)\n"), std::string::npos) << recorded();
    fake_helper("rgb(255,128,0)", 1);
    const auto cancelled = ask_colour({255, 128, 0});
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);
    ::setenv("PATH", (scratch / "empty").c_str(), 1);
    const auto no_box = ask_colour({255, 128, 0});
    ASSERT_FALSE(no_box);
    EXPECT_EQ(no_box.error(), "No colour box could be shown: zenity gives one.");

    struct Case {
        const char* printed;
        std::optional<Colour> read;
    };
    const Case cases[] = {
        {"rgba(1,2,3,0.5)", Colour{1, 2, 3}}, {"#0a0B10", Colour{10, 11, 16}}, {"rgb(256,0,0)", std::nullopt},
        {"rgb(1,2)", std::nullopt},           {"", std::nullopt},               {"#12345", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_colour(c.printed), c.read) << c.printed;
}

}  // namespace
}  // namespace tarnvik::browse
