// Saving and deleting the user's presets through the live-state harness: the
// file name made from a typed name, the exact bytes written, the overwrite
// question, a write that fails for want of space, and deleting into "deleted".
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/live/save_preset.hpp"
#include "tarnvik/platform/write_whole.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;
using testing::FakeBuilds;
using testing::LiveHarness;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(PresetFileName, KeepsWhatEveryFileSystemAccepts) {
    const std::pair<std::string, std::string> cases[] = {
        {"Warm: pad?", "Warm pad"},
        {"a/b\\c*d\"e<f>g|h", "abcdefgh"},
        {"Ending.", "Ending"},
        {"Dots . .", "Dots"},
        {"tab\there", "tabhere"},
        {"con", "con preset"},
        {"Lpt7", "Lpt7 preset"},
        {"COM", "COM"},
        {"CONSOLE", "CONSOLE"},
        {"Orgel für Anna", "Orgel für Anna"},
    };
    for (const auto& [typed, file] : cases) EXPECT_EQ(preset_file_name(typed), file) << typed;
}

class SavePresets : public LiveHarness {
protected:
    void SetUp() override {
        LiveHarness::SetUp();
        fakes = std::make_shared<FakeBuilds>();
        ASSERT_TRUE(start_in(scratch / "home"));
        settle();
        folder = app->home() / "presets";
    }

    // Types the name into the name box and presses OK; with `question`, OK on
    // the overwrite question too when the box asks it.
    void save_as(const std::string& name, std::optional<std::string> question = std::nullopt) {
        app->run_action(act::SavePreset{});
        app->run_action(act::TypeName{.name = name});
        app->confirm_dialog();
        if (question && name_box() != nullptr && name_box()->question) app->confirm_dialog();
    }
    // The name box as the window sees it now; none when another box or none is open.
    const dialog::SavePreset* name_box() const {
        seen = app->view();
        return std::get_if<dialog::SavePreset>(&seen.box);
    }
    mutable LiveView seen;
    // A knob on the first panel and a value of it that is not its default.
    static std::pair<std::string_view, double> some_knob() {
        const std::string_view name = knob_display::PANELS[0].names[0];
        const auto& spec = tarnvik_core::params::SPECS[*tarnvik_core::params::Params::index(name)];
        return {name, spec.default_value == spec.max ? spec.min : spec.max};
    }

    fs::path folder;
};

TEST_F(SavePresets, RefusedNamesKeepTheBoxOpenWithTheText) {
    const std::string long_name = "Give the preset a name of 1–100 characters with a letter or a number in it.";
    const std::string turned = "Give the preset a name without direction controls: they can make it show as another name.";
    const std::pair<std::string, std::string> cases[] = {
        {"   ", "Type a name for the preset first."},
        {"** ? **", long_name},
        {repeated("a", 101), long_name},
        // 100 four-byte characters: 400 bytes, more than one file name may hold.
        {repeated("\U0001D49C", 100), "Give the preset a shorter name: this one is too long for a file name."},
        // Direction controls would make "Loop\u202Enoj.exe" show as "Loopexe.json".
        {"Loop\u202Enoj.exe", turned},
        {"\u2067Organ", turned},
        {"Organ\u200F", turned},
        {"Or\u061Cgan", turned},
        {"Or\u200Egan", turned},
    };
    for (const auto& [typed, status] : cases) {
        save_as(typed, typed);
        EXPECT_EQ(app->status(), status) << typed;
        ASSERT_NE(name_box(), nullptr) << typed;
        EXPECT_EQ(name_box()->name, typed);
        EXPECT_FALSE(name_box()->question.has_value());
    }
    EXPECT_FALSE(fs::exists(folder) && !fs::is_empty(folder));

    save_as(repeated("a", 100));
    EXPECT_EQ(name_box(), nullptr);
    EXPECT_TRUE(fs::exists(folder / (repeated("a", 100) + ".json")));
}

TEST_F(SavePresets, ASingleSoundIsWrittenSortedIndentedWithoutAFinalLineBreak) {
    const auto [knob, value] = some_knob();
    app->sound().bank().push_undo();
    app->sound().knobs().set_knob_to(knob, value, false);
    ASSERT_EQ(app->sound().bank().edited().get(knob), value);
    ASSERT_TRUE(app->sound().bank().changed());

    save_as("  My: sound.  ");
    const fs::path file = folder / "My sound.json";
    const std::string text = read_file(file);
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(text.starts_with("{\n  \"base\": \"default\",\n  \"params\": {\n    \"")) << text.substr(0, 80);
    EXPECT_TRUE(text.ends_with("\n  }\n}")) << text.substr(text.size() - 20);
    auto read = load_preset_layers(file, "default");
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->layered);
    EXPECT_EQ(read->layers.front().params, app->sound().bank().edited());

    EXPECT_EQ(app->status(), "Preset saved: My sound.");
    EXPECT_EQ(app->view().preset_name, "My sound");
    EXPECT_FALSE(app->sound().bank().changed());
    ASSERT_TRUE(app->presets().opened());
    EXPECT_EQ(app->presets().opened()->id, "file:" + file.native());
    EXPECT_NE(read_settings().find("\"file:" + file.native() + "\""), std::string::npos);
}

TEST_F(SavePresets, LayersAreWrittenPerSlotThatIsOn) {
    app->sound().bank().toggle_layer(2);
    settle();
    app->sound().bank().set_mix(2, {-3.5f, 12.5f, (1u << 0) | (1u << 9), -1});
    const auto [knob, value] = some_knob();
    tarnvik_core::params::Params c_sound = app->sound().bank().slot(2).edited;
    ASSERT_TRUE(c_sound.set(knob, value));
    app->sound().bank().set_sound(2, std::move(c_sound));

    save_as("Both");
    const std::string text = read_file(folder / "Both.json");
    EXPECT_TRUE(text.starts_with("{\n  \"base\": \"default\",\n  \"layers\": [\n    {\n      \"base\": \"default\",\n"
                                 "      \"channels\": \"all\",\n      \"delay\": 0.0,\n      \"level\": 0.0,\n"
                                 "      \"octave\": 0,\n      \"params\": {\n"))
        << text.substr(0, 300);
    EXPECT_NE(text.find("      \"base\": \"default\",\n      \"channels\": [\n        1,\n        10\n      ],\n"
                        "      \"delay\": 12.5,\n      \"level\": -3.5,\n      \"octave\": -1,\n"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("\n      },\n      \"slot\": \"C\"\n    }\n  ],\n  \"room\": \"A\"\n}"))
        << text.substr(text.size() - 80);

    EXPECT_EQ(app->status(), "Preset saved: Both (layers A and C).");
    EXPECT_EQ(app->sound().bank().slot(2).loaded, app->sound().bank().slot(2).edited);
    EXPECT_EQ(app->sound().bank().slot(2).name, "Both");
    EXPECT_FALSE(app->view().unsaved);
}

TEST_F(SavePresets, ANameInAnotherCaseAsksThenTakesTheNewSpelling) {
    save_as("mine");
    ASSERT_TRUE(fs::exists(folder / "mine.json"));

    save_as("Mine");
    ASSERT_NE(name_box(), nullptr);
    EXPECT_EQ(name_box()->question, "Mine");
    EXPECT_FALSE(fs::exists(folder / "Mine.json"));

    app->confirm_dialog();  // OK on the question
    EXPECT_EQ(name_box(), nullptr);
    EXPECT_TRUE(fs::exists(folder / "Mine.json"));
    EXPECT_FALSE(fs::exists(folder / "mine.json"));
    EXPECT_EQ(app->status(), "Preset saved: Mine.");
}

TEST_F(SavePresets, AWriteThatFailsKeepsTheOldFileOfEitherSpelling) {
    fs::create_directories(folder);
    const std::string old_text = "{\"base\": \"default\"}";
    std::ofstream(folder / "keep.json") << old_text;

    // The child may write no file larger than a few bytes (which binds root too).
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const rlimit small{16, 16};
        ::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(3);
        save_as("Keep", "Keep");
        const bool said = app->status().starts_with("The preset could not be saved: ") &&
                          app->status().find("File too large") != std::string::npos && app->status().ends_with(".");
        ::_exit(said ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(read_file(folder / "keep.json"), old_text);
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"keep.json"});
}

TEST_F(SavePresets, DeletingMovesIntoDeletedUnderANameNotTaken) {
    app->run_action(act::DeletePreset{});  // the starting preset
    EXPECT_EQ(app->status(), "A built-in preset can't be deleted. Only your own presets can.");
    EXPECT_FALSE(app->view().box_open());

    for (const char* kept : {"Twice.json", "Twice_2.json"}) {
        save_as("Twice");
        app->run_action(act::DeletePreset{});
        ASSERT_TRUE(app->view().box_open());
        const LiveView asked = app->view();
        const auto* question = std::get_if<dialog::Confirm>(&asked.box);
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->message, "Delete the preset “Twice”?");
        app->confirm_dialog();
        EXPECT_EQ(app->status(), "Preset deleted: Twice.");
        EXPECT_FALSE(fs::exists(folder / "Twice.json"));
        EXPECT_TRUE(fs::exists(folder / "deleted" / kept)) << kept;
    }
    // The sound that came from the file stays, and can be saved again.
    EXPECT_EQ(app->view().preset_name, "Twice");
    EXPECT_EQ(preset_files(app->home()), std::vector<fs::path>{});

    // A name that fills a file name's 255 bytes gives way to its number, a whole character at a time.
    const std::string wide = repeated("\U0001D49C", 62);  // 248 bytes
    const std::string longest = wide + "\u00e9";           // 250 bytes, and ".json"
    for (const std::string& kept : {longest + ".json", wide + "_2.json"}) {
        save_as(longest);
        app->run_action(act::DeletePreset{});
        app->confirm_dialog();
        EXPECT_EQ(app->status(), "Preset deleted: " + longest + ".");
        EXPECT_TRUE(fs::exists(folder / "deleted" / kept)) << kept.size();
    }
}

// The preset's name in the presets folder is the program's own: whatever stands
// there that is not a regular file is refused, and nothing outside changes.
TEST_F(SavePresets, ANameThatIsNotARegularFileIsRefusedAndNothingOutsideChanges) {
    const fs::path outside = scratch / "outside";
    fs::create_directories(outside);
    fs::create_directories(folder);
    std::ofstream(outside / "victim") << "keep me";
    fs::create_symlink(outside / "victim", folder / "Link.json");
    fs::create_symlink(outside / "made" / "x.json", folder / "Dangling.json");
    ASSERT_EQ(::mkfifo((folder / "Fifo.json").c_str(), 0666), 0);
    for (const char* name : {"Link", "Dangling", "Fifo"}) {
        SCOPED_TRACE(name);
        const fs::path target = folder / (std::string(name) + ".json");
        // Should the save open the FIFO, a reader comes after 5 s so that the check fails instead of hanging.
        std::atomic<bool> done = false;
        std::thread watchdog([&] {
            for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (done) return;
            const int fd = ::open((folder / "Fifo.json").c_str(), O_RDONLY | O_NONBLOCK);
            ::fcntl(fd, F_SETFL, 0);
            char chunk[4096];
            while (::read(fd, chunk, sizeof chunk) > 0) {}
            ::close(fd);
        });
        save_as(name, name);  // the overwrite question already answered
        done = true;
        watchdog.join();
        EXPECT_EQ(app->status(), "The preset could not be saved: " + target.string() + ": not a regular file.");
    }
    EXPECT_EQ(read_file(outside / "victim"), "keep me");
    EXPECT_FALSE(fs::exists(outside / "made"));
    EXPECT_TRUE(fs::is_symlink(folder / "Link.json"));
    EXPECT_TRUE(fs::is_symlink(folder / "Dangling.json"));
    EXPECT_TRUE(fs::is_fifo(folder / "Fifo.json"));
}

TEST_F(SavePresets, ADeletedFolderThatIsALinkIsRefused) {
    const fs::path outside = scratch / "outside";
    fs::create_directories(outside);
    save_as("Gone");
    fs::create_symlink(outside, folder / "deleted");
    app->run_action(act::DeletePreset{});
    app->confirm_dialog();
    EXPECT_EQ(app->status(),
              "The preset Gone could not be deleted: " + (folder / "deleted").string() + ": not a folder.");
    EXPECT_TRUE(fs::exists(folder / "Gone.json"));
    EXPECT_TRUE(fs::is_empty(outside));
}

// Gives `path` a last write `age_s` seconds ago.
void set_age_s(const fs::path& path, double age_s) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::duration_cast<fs::file_time_type::duration>(
                                                                      std::chrono::duration<double>(age_s)));
}

// A save killed midway leaves its part file; the next save of that name, and
// the next start once it is stale, sweep it, while a living writer's part file
// stays. A start takes only the part files of what the program saves in each
// folder: another program's beside the settings file stay.
TEST_F(SavePresets, PartFilesOfKilledSavesAreSweptAndLiveOnesKept) {
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    fs::create_directories(folder);
    const std::string dead = "." + std::to_string(gone) + "-" + std::to_string(gone) + ".part";
    const std::string live = "." + std::to_string(::getpid()) + "-1.part";
    for (const std::string& name : {"Loop.json" + dead, "Loop.json" + live})
        std::ofstream(folder / name) << "{\"base\": \"def";

    save_as("Loop");
    EXPECT_EQ(app->status(), "Preset saved: Loop.");
    EXPECT_FALSE(fs::exists(folder / ("Loop.json" + dead)));
    EXPECT_TRUE(fs::exists(folder / ("Loop.json" + live)));

    const fs::path recordings = app->recordings();
    const fs::path beside = settings.parent_path();
    fs::create_directories(recordings);
    const double stale = static_cast<double>(platform::STALE_SECONDS);
    struct Case {
        fs::path file;
        double age_s;
        bool goes;  // at the next start
    };
    const Case cases[] = {
        {folder / ("Other.json" + dead), stale, true},
        {folder / ("Loop.json" + live), 5000.0, false},
        {folder / ("Fresh.json" + dead), stale - 10.0, false},  // its writer may be at work elsewhere
        {folder / ("notes.txt" + dead), 5000.0, false},
        {beside / (settings.filename().string() + dead), stale, true},
        {beside / "notes.txt.4000000-1.part", 5000.0, false},  // another program's
        {beside / ("other.json" + dead), 5000.0, false},
        {recordings / ("take.flac" + dead), stale, true},
        {recordings / ("take.mid" + dead), stale, true},
        {recordings / ("clip.wav" + dead), 5000.0, false},
    };
    for (const Case& c : cases) {
        std::ofstream(c.file) << "{";
        set_age_s(c.file, c.age_s);
    }
    app.reset();
    ASSERT_TRUE(start_in(scratch / "home"));
    for (const Case& c : cases) EXPECT_EQ(fs::exists(c.file), !c.goes) << c.file;
}

}  // namespace
}  // namespace tarnvik::live
