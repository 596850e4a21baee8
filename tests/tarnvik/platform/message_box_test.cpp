/*
 * Checks that say() writes a title and text to standard error and, when a display variable is set,
 * also passes them to the box program found on PATH. It also checks that a fatal error after
 * windowed() shows a box titled with the edition. SetUp puts a shell script under that program's
 * name first on PATH. The script appends each argument, one per line, to an args file in the
 * scratch folder, and recorded() reads that file back. TearDown restores PATH and deletes the
 * folder, so each test starts with no record.
 */
#include "tarnvik/platform/message_box.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tarnvik/product.hpp"
#include "tarnvik_core/fatal.hpp"

namespace tarnvik {
namespace {
namespace fs = std::filesystem;

// A stand-in for the desktop's box program that writes down its arguments.
class MessageBoxTest : public ::testing::Test {
protected:
    fs::path scratch;
    // Saved when the fixture is built, before SetUp prepends the scratch folder, so TearDown can
    // put it back; an unset PATH is kept as an empty one.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    void SetUp() override {
        char pattern[] = "/tmp/box-test-XXXXXX";
        scratch = ::mkdtemp(pattern);
        fs::path fake = scratch / "zenity";
        // The script appends, so several boxes in one test pile up in one file. If no box ran, the
        // file never exists and recorded() returns an empty string.
        std::ofstream(fake) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> " << (scratch / "args").string()
                            << "\n";
        fs::permissions(fake, fs::perms::owner_all);
        ::setenv("PATH", (scratch.string() + ":" + old_path).c_str(), 1);
        ::setenv("DISPLAY", ":99", 1);
    }
    void TearDown() override {
        ::setenv("PATH", old_path.c_str(), 1);
        fs::remove_all(scratch);
    }
    std::string recorded() {
        std::ifstream in(scratch / "args");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
};

TEST_F(MessageBoxTest, ShowsTheTextAsItStandsAndOnStandardError) {
    ::testing::internal::CaptureStderr();
    // Tags and shell syntax must reach both outputs unchanged. The recorded arguments show that
    // --no-markup was passed and that $(claim) arrived unexpanded. An empty title still leaves the
    // ": " prefix on standard error.
    say("", "a <b>bold</b> $(claim)");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), ": a <b>bold</b> $(claim)\n");
    EXPECT_EQ(recorded(), "--info\n--no-markup\n--title=\n--text=a <b>bold</b> $(claim)\n");
}

TEST_F(MessageBoxTest, WithoutADesktopOnlyStandardErrorHearsIt) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::testing::internal::CaptureStderr();
    say("Title", "Text");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Title: Text\n");
    EXPECT_EQ(recorded(), "");
}

TEST_F(MessageBoxTest, AFailureShowsTheEditionStoppedWithWhereItArose) {
    // fatal() ends the process, so the body runs in a death-test child, and the empty pattern
    // accepts any standard error output. The parent then reads the args file that the child's box
    // wrote.
    EXPECT_DEATH(
        {
            product::set(product::ORGAN);
            windowed();
            tarnvik_core::fatal("unknown param wobble");
        },
        "");
    std::string args = recorded();
    // The title comes from the product set inside the child. The text carries this file's name and
    // a colon for where fatal was called, then the message.
    EXPECT_NE(args.find("--title=Bellowyn stopped\n"), std::string::npos) << args;
    EXPECT_NE(args.find("message_box_test.cpp:"), std::string::npos) << args;
    EXPECT_NE(args.find(": unknown param wobble\n"), std::string::npos) << args;
}

}  // namespace
}  // namespace tarnvik
