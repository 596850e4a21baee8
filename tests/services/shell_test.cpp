// The desktop services against the test services (scripts/services): a file
// manager of ours on the session bus, and the clipboard of a window on Xvfb.
#include "tarnvik/platform/shell.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/fake_opener.hpp"
#include "tarnvik/platform/dbus.hpp"
#include "tarnvik/platform/spawn.hpp"
#include "tarnvik/platform/window.hpp"

namespace tarnvik::desktop {
namespace {
namespace fs = std::filesystem;
namespace dbus = platform::dbus;
using namespace std::chrono_literals;

// A recording in a scratch folder, and a stand-in opener on PATH.
class ShowInFolder : public ::testing::Test {
protected:
    fs::path scratch;
    fs::path take;
    std::optional<testing::FakeOpener> opener;

    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        char pattern[] = "/tmp/show-test-XXXXXX";
        // mkdtemp fills in the X's of `pattern` in place, which is why it is a writable array;
        // canonical resolves any symlink in the temporary folder's path, so the URI expected in
        // the first test is built from the same path the code under test sees.
        scratch = fs::canonical(::mkdtemp(pattern));
        // The space and the ampersand in the folder and file names make the URI checked later
        // carry percent escapes (%20, %26).
        take = scratch / "Takes & mixes" / "take 1.flac";
        fs::create_directories(take.parent_path());
        std::ofstream(take) << "x";
        opener.emplace(scratch);
    }
    void TearDown() override {
        // The opener is dropped before the scratch folder it was given is removed.
        opener.reset();
        // A skipped SetUp leaves `scratch` empty, so nothing is removed.
        if (!scratch.empty()) fs::remove_all(scratch);
    }
};

TEST_F(ShowInFolder, AsksTheFileManagerForTheFileSelected) {
    auto manager = dbus::open(dbus::Bus::Session);
    ASSERT_TRUE(manager) << manager.error();
    // Owning the well-known name routes show_in_folder's ShowItems call to this connection.
    ASSERT_EQ(manager->request_name("org.freedesktop.FileManager1", 4), true);
    std::optional<std::pair<dbus::Strings, std::string>> asked;
    ASSERT_TRUE(manager->serve("/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
                               [&](dbus::Reply& args) -> std::expected<std::vector<dbus::Value>, std::string> {
                                   // Arguments are read in their order on the bus, a string array
                                   // and then a string; if either is missing, an error goes back
                                   // as the reply and `asked` stays empty.
                                   auto uris = args.read<dbus::Strings>();
                                   auto startup = args.read<std::string>();
                                   if (!uris || !startup) return std::unexpected(std::string("bad arguments"));
                                   asked.emplace(*uris, *startup);
                                   return std::vector<dbus::Value>{};
                               }));

    ASSERT_TRUE(show_in_folder(take));
    // The handler runs only inside process, so the bus is pumped up to 100 times at 100 ms each,
    // about 10 s, stopping once a call has been recorded.
    for (int i = 0; i < 100 && !asked; ++i) ASSERT_TRUE(manager->process(100ms));
    ASSERT_TRUE(asked) << "the file manager was not asked";
    EXPECT_EQ(asked->first, dbus::Strings{"file://" + scratch.string() + "/Takes%20%26%20mixes/take%201.flac"});
    EXPECT_EQ(asked->second, "");
    // Time for a wrongly started fallback to reach the opener before it is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(opener->called());  // no fallback after a success
}

// Nothing in this test owns the file manager's name, so the D-Bus call fails and the folder is
// opened instead.
TEST_F(ShowInFolder, WithoutAFileManagerOpensTheFolderInstead) {
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(show_in_folder(take));
    const std::string folder = opener->calls();
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The opener's calls give one line per path opened, here only the folder.
    EXPECT_EQ(folder, take.parent_path().string() + "\n");
    EXPECT_TRUE(said.starts_with("Show in the file manager: org.freedesktop.FileManager1.ShowItems failed: ")) << said;
    EXPECT_TRUE(said.ends_with("; opening its folder instead\n")) << said;
}

// The clipboard, and the name a file box is given as its parent, belong to the
// window open on this thread.
TEST(ClipboardOfTheWindow, KeepsLineFeedsAsTheyAre) {
    if (std::getenv("TARNVIK_SERVICES") == nullptr || std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs scripts/services";
    const std::string text = "first line\nsecond line\n";
    EXPECT_EQ(platform::window_handle(), "") << "no window is open yet";
    auto window =
        platform::Window::open([](const platform::Display&) { return platform::WindowLook{"clipboard", 200.0, 100.0, {}, {}, {}}; });
    ASSERT_TRUE(window) << window.error();
    const std::string handle = platform::window_handle();
    EXPECT_EQ(handle, window->handle());
    // A handle is "x11:" followed by at least one more character.
    EXPECT_TRUE(handle.starts_with("x11:") && handle.size() > 4) << handle;
    const auto copied = copy(text);
    ASSERT_TRUE(copied) << copied.error();

    // Another program reads it while this window answers for it.
    std::optional<platform::Finished> read_back;
    std::atomic<bool> done{false};
    // xclip blocks until the owning window answers its request, and that happens only while this
    // thread runs frames, so it reads on another thread.
    std::thread reader([&] {
        read_back = platform::run_and_read({"xclip", "-o", "-selection", "clipboard"});
        done = true;
    });
    // Up to 100 frames of at most 100 ms each, stopping as soon as xclip returns.
    for (int frame = 0; !done && frame < 100; ++frame) {  // 10 s at most
        window->begin_frame(100ms);
        window->end_frame();
    }
    reader.join();
    ASSERT_TRUE(read_back) << "xclip could not be started";
    EXPECT_EQ(read_back->status, 0);
    EXPECT_EQ(read_back->output, text);

    window->close();
    EXPECT_EQ(platform::window_handle(), "") << "the window has closed";
    // Once the window has closed, copying fails with this exact message.
    EXPECT_EQ(copy(text), std::unexpected(std::string("the clipboard: no window is open")));
}

}  // namespace
}  // namespace tarnvik::desktop
