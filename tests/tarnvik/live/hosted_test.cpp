// The live state made for a host: its start values, the host's render handed
// out, the window object's shape and sheet, the label, and the data home.
#include <gtest/gtest.h>

#include <fstream>

#include "support/scratch_folder.hpp"
#include "tarnvik/cli/window.hpp"
#include "tarnvik/folders.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/gui.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/live/hosted.hpp"

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;
using hosted::Hosted;

class HostedTest : public testing::LiveHarness {
protected:
    // Setting fakes before any start makes the harness take its engines from FakeBuilds.
    HostedTest() { fakes = std::make_shared<testing::FakeBuilds>(); }
    // A live state started as the plug-in starts it (its start values, the host's rate), made into a Hosted.
    std::expected<hosted::Made, std::string> make_hosted(std::uint32_t rate = 48000) {
        // Starts from the plug-in's own start values, then adds the host's rate and points the
        // data home at the scratch folder, so presets and recordings stay there.
        LiveArgs options = hosted::start_args();
        options.host_rate = rate;
        options.home = scratch;
        if (auto started = start(std::move(options)); !started) return std::unexpected(started.error());
        // adopt takes ownership of the live state, so after this line `app` is empty and the
        // Hosted object owns it; a failed start is passed on as its sentence instead.
        return Hosted::adopt(std::move(app));
    }
};

TEST_F(HostedTest, TheStartAsksForTenMillisecondsAndNoOsc) {
    const LiveArgs start = hosted::start_args();
    EXPECT_EQ(start.delay, 0.01);
    EXPECT_EQ(start.osc_in, 0);
    EXPECT_FALSE(start.host_rate);
    EXPECT_FALSE(start.home);
    // Every other option as the window program's command line leaves it.
    auto parsed = WindowCli::parse({"Quorzel", "--delay", "0.01", "--osc-in", "0"});
    ASSERT_TRUE(parsed) << parsed.error();
    // Comparing whole structs means that any field start_args sets beyond delay and osc_in would
    // fail here.
    EXPECT_TRUE(start == *parsed);
    auto made = make_hosted();
    ASSERT_TRUE(made) << made.error();
    const LiveView view = made->hosted->app().view();
    EXPECT_EQ(view.output_mode, player::OutputMode::Host);
    // 480 frames is the 0.01 s delay at 48000 Hz; the test expects half of that again, 240, on
    // top, for 720 in all.
    EXPECT_EQ(made->render.latency(), 480u + 240u);
    EXPECT_FALSE(made->hosted->live_state().output().player().host) << "the render was taken out of the player";
}

TEST_F(HostedTest, ShapeAndSheet) {
    auto made = make_hosted(44100);
    ASSERT_TRUE(made) << made.error();
    Hosted& h = *made->hosted;
    EXPECT_EQ(h.shape(), 2) << "a host's live state starts with the sliders view 2";
    EXPECT_EQ(h.sheet(), (std::pair<float, float>{1600.0f, 938.0f}));
    // At 44100 Hz the same 0.01 s is 441 frames, and its half rounds down to 220, so the expected
    // latency is 661.
    EXPECT_EQ(made->render.latency(), 441u + 220u);
    // set_shape keeps the shape within 1..3 and returns what it stored: 0 becomes 1, 2 and 3 stay,
    // 7 and 255 become 3, and shape() then reads back the same value.
    for (auto [asked, stored] : std::vector<std::pair<int, int>>{{0, 1}, {2, 2}, {3, 3}, {7, 3}, {255, 3}}) {
        EXPECT_EQ(h.set_shape(static_cast<std::uint8_t>(asked)), stored) << asked;
        EXPECT_EQ(h.shape(), stored);
    }
}

TEST_F(HostedTest, TheLabelReplacesTheOutputLine) {
    auto made = make_hosted();
    ASSERT_TRUE(made) << made.error();
    // Each label replaces the one before it whole rather than being added to it.
    made->hosted->host_said("Host X, 48000 Hz");
    EXPECT_EQ(made->hosted->app().view().host_label, "Host X, 48000 Hz");
    made->hosted->host_said("Host Y, 48000 Hz, largest block 64");
    EXPECT_EQ(made->hosted->app().view().host_label, "Host Y, 48000 Hz, largest block 64");
}

TEST_F(HostedTest, ALiveStateWithoutAHostSideIsRefused) {
    // A plain harness start uses the silent output, which has no host side for adopt to take.
    ASSERT_TRUE(start());
    auto made = Hosted::adopt(std::move(app));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "the player has no host side");
}

// [section] the data home

class HostedHomeTest : public testing::LiveHarness {
protected:
    // Lays out a bundle with the library two folders below Contents and a Resources folder beside
    // that folder, where home.txt is looked for, plus a real folder for home.txt to name.
    void SetUp() override {
        LiveHarness::SetUp();
        library = bundle / "Contents" / "x86_64-linux" / "Bellowyn.so";
        fs::create_directories(library.parent_path());
        fs::create_directories(bundle / "Contents" / "Resources");
        fs::create_directories(named);
        // Unsetting TARNVIK_HOME keeps the machine's own value from deciding a test;
        // set_environment restores it when the test ends.
        set_environment("TARNVIK_HOME", std::nullopt);
    }
    void write_home_text(const std::string& text) {
        std::ofstream(bundle / "Contents" / "Resources" / "home.txt") << text;
    }
    tarnvik::testing::ScratchFolder folders{"hosted-home"};
    fs::path bundle = folders.path() / "Bellowyn.vst3";
    fs::path named = folders.path() / "named home";
    fs::path library;
};

TEST_F(HostedHomeTest, HomeTextNamingAFolder) {
    // Surrounding spaces and the line end are trimmed before the text is taken as a folder.
    write_home_text("  " + named.string() + "\n");
    EXPECT_EQ(hosted::data_home(library), named);
}

TEST_F(HostedHomeTest, HomeTextThatDoesNotQualifyMovesOn) {
    const fs::path link = folders.path() / "link";
    fs::create_directory_symlink(named, link);
    // Once home.txt is refused, the environment decides, so each bad text must land on this value.
    set_environment("TARNVIK_HOME", "/somewhere/else");
    // A missing folder, a symbolic link to a real folder, blank text and a path below the named
    // folder that does not exist are each refused.
    for (const std::string& text : {(folders.path() / "missing").string(), link.string(), std::string("   "),
                                    (named / "no such").string()}) {
        write_home_text(text);
        EXPECT_EQ(hosted::data_home(library), fs::path("/somewhere/else")) << text;
    }
    fs::remove(bundle / "Contents" / "Resources" / "home.txt");
    EXPECT_EQ(hosted::data_home(library), fs::path("/somewhere/else")) << "no home.txt";
    fs::create_directory(bundle / "Contents" / "Resources" / "home.txt");
    EXPECT_EQ(hosted::data_home(library), fs::path("/somewhere/else")) << "home.txt no file";
}

TEST_F(HostedHomeTest, ARelativeNameCountsFromTheCurrentFolder) {
    const fs::path was = fs::current_path();
    // data_home resolves a relative name against the working folder at the time of the call; the
    // old folder is put back before checking, so a failure cannot leave later tests in the scratch
    // folder.
    fs::current_path(folders.path());
    write_home_text("named home");
    const fs::path found = hosted::data_home(library);
    fs::current_path(was);
    EXPECT_EQ(found, folders.path() / "named home");
}

TEST_F(HostedHomeTest, TheEnvironmentThenTheDocumentsFolder) {
    set_environment("TARNVIK_HOME", "");
    EXPECT_EQ(hosted::data_home(library), fs::path("")) << "set, even empty, it is taken as it is";
    set_environment("TARNVIK_HOME", named.string());
    // With no library there is no home.txt to read, so the set environment value answers.
    EXPECT_EQ(hosted::data_home(std::nullopt), named);
    set_environment("TARNVIK_HOME", std::nullopt);
    const std::optional<fs::path> documents = documents_folder();
    // With no home.txt and no variable, the answer is the documents folder when the system names
    // one, and the fallback folder otherwise.
    EXPECT_EQ(hosted::data_home(library), documents ? *documents : fallback_folder());
}

}  // namespace
}  // namespace tarnvik::live
