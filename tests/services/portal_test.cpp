// The file box against a desktop portal of our own on the test services'
// session bus: it answers OpenFile as told and writes down what it was asked.
// Without it the helper stand-in on PATH answers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tarnvik/browse.hpp"
#include "tarnvik/platform/dbus.hpp"
#include "tarnvik/platform/portal.hpp"

namespace tarnvik::browse {
namespace {

namespace fs = std::filesystem;
namespace dbus = platform::dbus;

// The bus name the fake portal claims for each test; while a fake holds it, the file box's
// OpenFile calls reach the fake, and a Leave fake gives it up in the middle of a request.
constexpr const char* DESKTOP = "org.freedesktop.portal.Desktop";

// What the portal was asked.
struct Asked {
    std::string parent_window;
    std::string title;
    dbus::Dict options;
    // Built from the caller's unique bus name and its handle_token, or from "none" when no token
    // came, so two requests can be told apart by their paths.
    std::string request_path;
};

// A portal that answers every OpenFile with `code` and `uris`, or that leaves
// the bus instead of answering.
class FakePortal {
public:
    // Answer emits the Response signal on the request path before the method returns; Leave never
    // emits one and instead releases the name once a request has been recorded.
    enum class Then { Answer, Leave };

    FakePortal(std::uint32_t code, dbus::Strings uris, Then then = Then::Answer)
        : code_(code), uris_(std::move(uris)), then_(then) {}
    // stop_ is set first so that run() stops within one 10 ms processing round and the join
    // returns.
    ~FakePortal() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        // Released before the connection closes, so the next test finds no portal.
        if (bus_) (void)bus_->release_name(DESKTOP);
    }

    ::testing::AssertionResult start() {
        auto bus = dbus::open(dbus::Bus::Session);
        if (!bus) return ::testing::AssertionFailure() << bus.error();
        bus_.emplace(std::move(*bus));
        // Fails when *owner is false, that is, when the name is already held, so a real portal or
        // a leftover fake makes start() fail instead of serving beside it.
        auto owner = bus_->request_name(DESKTOP, 4);
        if (!owner || !*owner) return ::testing::AssertionFailure() << "the portal's name is taken";
        auto served = bus_->serve("/org/freedesktop/portal/desktop", "org.freedesktop.portal.FileChooser", "OpenFile",
                                  [this](dbus::Reply& args) { return open_file(args); });
        if (!served) return ::testing::AssertionFailure() << served.error();
        // The thread starts last, so a start() that fails leaves nothing joinable for the
        // destructor.
        thread_ = std::thread([this] { run(); });
        return ::testing::AssertionSuccess();
    }

    // Returns a copy under the mutex, because open_file writes asked_ on the bus thread while the
    // test thread reads it; it stays empty until the first OpenFile arrives.
    std::optional<Asked> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    // Reads the three arguments in order (parent window, title, options); if any of them cannot be
    // read, the error string is returned in place of a reply.
    std::expected<std::vector<dbus::Value>, std::string> open_file(dbus::Reply& args) {
        Asked asked;
        auto parent = args.read<std::string>();
        auto title = args.read<std::string>();
        auto options = args.read<dbus::Dict>();
        if (!parent || !title || !options) return std::unexpected("unreadable arguments");
        asked.parent_window = *parent;
        asked.title = *title;
        asked.options = *options;
        const std::string* token = options->find<std::string>("handle_token");
        asked.request_path = platform::portal::request_path(args.sender(), token ? *token : "none");
        {
            std::lock_guard lock(mutex_);
            asked_ = asked;
        }
        // Answered even before the method's reply: a portal may be that quick,
        // and only a caller already watching the answer's path sees it.
        if (then_ == Then::Answer) {
            dbus::Dict results;
            results.entries.emplace_back("uris", uris_);
            (void)bus_->emit({asked.request_path, "org.freedesktop.portal.Request", "Response"}, {code_, results});
        }
        // The reply is the request's object path, the path on which the caller watches for the
        // Response.
        return std::vector<dbus::Value>{dbus::ObjectPath{asked.request_path}};
    }

    // Loops until the destructor sets stop_ or until process() returns false.
    void run() {
        bool left = false;
        while (!stop_ && bus_->process(std::chrono::milliseconds(10))) {
            // Checks asked() so the name is released only after a request is on record, and `left`
            // keeps it to one release; the caller then sees the portal go away without any
            // Response.
            if (then_ == Then::Leave && !left && asked()) {
                left = true;
                (void)bus_->release_name(DESKTOP);
            }
        }
    }

    // Sent unchanged in every Response, together with uris_.
    std::uint32_t code_;
    dbus::Strings uris_;
    Then then_;
    std::optional<dbus::Connection> bus_;
    // Atomic because the test thread sets it and the bus thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards asked_ only.
    std::mutex mutex_;
    std::optional<Asked> asked_;
};

class PortalBox : public ::testing::Test {
protected:
    fs::path scratch;
    fs::path song;
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";

    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        char pattern[] = "/tmp/portal-test-XXXXXX";
        // mkdtemp replaces the XXXXXX in pattern itself and creates the folder.
        scratch = ::mkdtemp(pattern);
        // The space and the percent sign make the first case's URI escaped: my%20song%20100%25.mid
        // must decode to this name.
        song = scratch / "my song 100%.mid";
        std::ofstream(song) << "MThd";
        std::ofstream(scratch / "helper.mid") << "MThd";
        // The helper stand-in: notes that it ran and answers helper.mid.
        fs::create_directories(scratch / "bin");
        const fs::path fake = scratch / "bin" / "zenity";
        // Streaming a path writes it quoted, so the shell reads each path as one word; the script
        // marks that it ran and prints helper.mid.
        std::ofstream(fake) << "#!/bin/sh\ntouch " << (scratch / "helper-ran") << "\necho " << (scratch / "helper.mid")
                            << "\n";
        // Owner read, write and execute, so the script can be found on PATH and run.
        fs::permissions(fake, fs::perms::owner_all);
        ::setenv("PATH", ((scratch / "bin").string() + ":" + old_path).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", old_path.c_str(), 1);
        if (!scratch.empty()) fs::remove_all(scratch);
    }
    Kind kind() const { return Kind{scratch, {MIDI_FILTERS.begin(), MIDI_FILTERS.end()}, "Open MIDI", {}}; }
    bool helper_ran() const { return fs::exists(scratch / "helper-ran"); }
};

// A portal that took the request has the last word: its file, a cancel as
// none, and its failure in its own words, never read as a cancel.
TEST_F(PortalBox, ThePortalsAnswerStandsAndIsCheckedAsAFile) {
    const std::string folder_uri = "file://" + scratch.string();
    using Answer = std::expected<std::optional<fs::path>, std::string>;
    // Builds the error form of Answer from a sentence.
    const auto failed = [](const char* sentence) { return Answer(std::unexpect, sentence); };
    struct Case {
        const char* what;
        std::uint32_t code;
        dbus::Strings uris;
        FakePortal::Then then;
        Answer answer;
    };
    // When the answer names a file, only the first URI counts. The folder case and the gone-file
    // case come back as none, not as an error, because each answer is checked as an existing file.
    const Case cases[] = {
        {"chosen, escaped", 0, {folder_uri + "/my%20song%20100%25.mid", folder_uri + "/helper.mid"},
         FakePortal::Then::Answer, song},
        {"cancelled", 1, {}, FakePortal::Then::Answer, std::nullopt},
        {"failed", 2, {}, FakePortal::Then::Answer, failed("The desktop portal's file box failed (response 2).")},
        {"left before answering", 0, {}, FakePortal::Then::Leave,
         failed("The desktop portal left before its file box answered.")},
        {"chosen, no file named", 0, {}, FakePortal::Then::Answer,
         failed("The desktop portal's file box answered without a file.")},
        {"not a local file", 0, {"https://example.org/a.mid"}, FakePortal::Then::Answer,
         failed("The file box answered \"https://example.org/a.mid\", which is not a local file.")},
        {"a folder", 0, {folder_uri}, FakePortal::Then::Answer, std::nullopt},
        {"a file that is gone", 0, {folder_uri + "/gone.mid"}, FakePortal::Then::Answer, std::nullopt},
    };
    // Each case gets a new portal, and each one is destroyed at the end of its pass, releasing the
    // name before the next case claims it.
    for (const Case& c : cases) {
        FakePortal portal(c.code, c.uris, c.then);
        ASSERT_TRUE(portal.start()) << c.what;
        EXPECT_EQ(ask(kind()), c.answer) << c.what;
        EXPECT_FALSE(helper_ran()) << c.what << ": a portal that took the request has the last word";
        // Shows the request went to the fake, not around it.
        ASSERT_TRUE(portal.asked()) << c.what;
    }
}

TEST_F(PortalBox, ThePortalIsToldTheTitleFiltersFolderAndWindow) {
    std::string first_request;
    {
        FakePortal portal(1, {});
        ASSERT_TRUE(portal.start());
        Kind asked_for = kind();
        // Sent to the portal without any change.
        asked_for.parent_window = "x11:1a00004";
        EXPECT_EQ(ask(asked_for).value(), std::nullopt);
        const std::optional<Asked> asked = portal.asked();
        ASSERT_TRUE(asked);
        first_request = asked->request_path;
        EXPECT_EQ(asked->title, "Open MIDI");
        EXPECT_EQ(asked->parent_window, "x11:1a00004");
        const dbus::Dict& options = asked->options;
        ASSERT_NE(options.find<std::string>("handle_token"), nullptr);
        ASSERT_NE(options.find<bool>("multiple"), nullptr);
        EXPECT_FALSE(*options.find<bool>("multiple"));
        ASSERT_NE(options.find<bool>("modal"), nullptr);
        EXPECT_TRUE(*options.find<bool>("modal"));
        ASSERT_NE(options.find<dbus::FileFilters>("filters"), nullptr);
        EXPECT_EQ(*options.find<dbus::FileFilters>("filters"),
                  (dbus::FileFilters{{"MIDI files", {{0, "*.mid"}, {0, "*.midi"}, {0, "*.MID"}, {0, "*.MIDI"}}}, {"All files", {{0, "*"}}}}));
        ASSERT_NE(options.find<dbus::Bytes>("current_folder"), nullptr);
        // The folder is expected as the path's raw bytes with a trailing zero byte.
        dbus::Bytes folder(scratch.native().begin(), scratch.native().end());
        folder.push_back(0);
        EXPECT_EQ(*options.find<dbus::Bytes>("current_folder"), folder);
    }
    // Each request has a token, and so an answer path, of its own.
    FakePortal portal(1, {});
    // The first portal was destroyed at the end of the block above, so its name is free again
    // here.
    ASSERT_TRUE(portal.start());
    EXPECT_EQ(ask(kind()).value(), std::nullopt);
    ASSERT_TRUE(portal.asked());
    EXPECT_NE(portal.asked()->request_path, first_request);
    // The parent window is left unset here, and so the modal option is left out.
    EXPECT_EQ(portal.asked()->options.find<bool>("modal"), nullptr);  // no window, no modal box
}

TEST_F(PortalBox, WithoutAPortalTheHelperAnswers) {
    EXPECT_EQ(ask(kind()).value(), scratch / "helper.mid");
    EXPECT_TRUE(helper_ran());
}

TEST_F(PortalBox, APortalThatLeavesBeforeAnsweringIsAFailureOfTheReachedPortal) {
    FakePortal portal(0, {}, FakePortal::Then::Leave);
    ASSERT_TRUE(portal.start());
    // Called directly so that the error's reached flag can be checked: it is true here because the
    // portal took the request before it left.
    const auto answer = platform::portal::open_file({"Open MIDI", {}, std::nullopt, ""});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().reached);
    EXPECT_EQ(answer.error().sentence, "The desktop portal left before its file box answered.");
    EXPECT_FALSE(helper_ran());
}

}  // namespace
}  // namespace tarnvik::browse
