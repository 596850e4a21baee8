// The compare command run as a program with no sound server: its list, its
// failures and their statuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tarnvik/cli/tool_run.hpp"
#include "tarnvik/compare/wav_files.hpp"

namespace tarnvik {
namespace {
namespace fs = std::filesystem;
using tarnvik::testing::Ran;
using tarnvik::testing::tool;

// Each test gets its own folder, named from the process id and the test's name, so tests never
// share files. SetUp fills the folder with two renders of one piece and TearDown deletes it.
class CompareTool : public ::testing::Test {
protected:
    fs::path folder = fs::path(::testing::TempDir()) /
                      ("compare-" + std::to_string(::getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override {
        // When the tool binary is absent, every test here is skipped rather than failed.
        if (!fs::exists(tool())) GTEST_SKIP() << "the tool is not built";
        fs::create_directories(folder / "renders");
        // 1.5 s at 48 kHz, 6 dB apart: matched, both peak at −1 dBFS.
        testing::write_float_wav(folder / "renders" / "song_1_a.wav", testing::sine(72000, 1000.0, 48000.0, 0.5),
                                 testing::sine(72000, 1000.0, 48000.0, 0.5), 48000);
        // The second version has half the amplitude of the first, 20·log10(0.5) ≈ −6 dB, so
        // matching has a level difference to make up.
        testing::write_float_wav(folder / "renders" / "song_1_b.wav", testing::sine(72000, 1000.0, 48000.0, 0.25),
                                 testing::sine(72000, 1000.0, 48000.0, 0.25), 48000);
    }
    void TearDown() override { fs::remove_all(folder); }
    // Runs the compare subcommand in a shell line from the folder. PULSE_SERVER names a socket
    // that does not exist, so any attempt to open sound output fails, and stdin comes from
    // /dev/null.
    Ran compare(const std::string& words) {
        return testing::run_line("PULSE_SERVER=unix:/nonexistent " + tool().string() + " compare " + words + " </dev/null",
                                 folder);
    }
};

TEST_F(CompareTool, ListPrintsPiecesVersionsAndGainsAtTheFallbackRate) {
    const std::string renders = (folder / "renders").string();
    const Ran matched = compare("--list " + renders);
    ASSERT_EQ(matched.status, 0) << matched.err;
    // The matched gains are +5.0 and +11.0 dB, 6 dB apart, the same gap as between amplitudes 0.5
    // and 0.25. The length 72000 / 48000 = 1.5 s shows as 0:01.5.
    EXPECT_EQ(matched.out, "song  (0:01.5)\n"
                           "  1  1 a                       +5.0 dB  " + renders + "/song_1_a.wav\n"
                           "  2  1 b                      +11.0 dB  " + renders + "/song_1_b.wav\n");
    // With --no-match, every version's gain stays at +0.0 dB.
    const Ran plain = compare("--list --no-match " + renders);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("  1  1 a                       +0.0 dB  "), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("  2  1 b                       +0.0 dB  "), std::string::npos) << plain.out;
}

TEST_F(CompareTool, ListEscapesNamesAndPathsAsTheScreenDoes) {
    // A title-setting OSC sequence ended by BEL in the piece's name, a C1 CSI (U+009B) and a newline in the
    // versions', with a right-to-left override and a lone CSI byte (not UTF-8) after the newline.
    const fs::path odd = folder / "odd";
    fs::create_directories(odd);
    testing::write_float_wav(odd / "t\x1b]0;x\x07une_1_\xc2\x9b""2J.wav", testing::sine(4800, 1000.0, 48000.0, 0.5),
                             testing::sine(4800, 1000.0, 48000.0, 0.5), 48000);
    testing::write_float_wav(odd / "t\x1b]0;x\x07une_1_b\nc\xe2\x80\xae\x9b.wav", testing::sine(4800, 1000.0, 48000.0, 0.5),
                             testing::sine(4800, 1000.0, 48000.0, 0.5), 48000);
    const Ran ran = compare("--list --no-match '" + odd.string() + "'");
    ASSERT_EQ(ran.status, 0) << ran.err;
    // The escaped prefix that both paths share, up to the version part of the name.
    const std::string at = odd.string() + "/t\\u{1b}]0;x\\u{7}une_1_";
    EXPECT_EQ(ran.out, "t\\u{1b}]0;x\\u{7}une  (0:00.1)\n"
                       "  1  1 b\\nc\\u{202e}\\x9b        +0.0 dB  " + at + "b\\nc\\u{202e}\\x9b.wav\n"
                       "  2  1 \\u{9b}2J                +0.0 dB  " + at + "\\u{9b}2J.wav\n");
}

TEST_F(CompareTool, FailuresEndWithStatusTwo) {
    struct Case {
        std::string words;
        std::string err;
    };
    const std::string renders = (folder / "renders").string();
    // Before any device is touched, too few files or a missing one fails. Plain compare prints
    // "loading ..." first and --list does not. The last case loads both files and then fails at
    // opening output, because no sound server is reachable.
    const Case cases[] = {
        {"", "error: give at least two audio files (or a folder holding them).\n"},
        {renders + "/song_1_a.wav", "loading ...\nerror: give at least two audio files (or a folder holding them).\n"},
        {renders + " missing.wav", "loading ...\nerror: missing.wav: not found\n"},
        {"--list " + renders + " missing.wav", "error: missing.wav: not found\n"},
        {renders, "loading ...\nerror: no audio output device\n"},
    };
    for (const Case& c : cases) {
        const Ran ran = compare(c.words);
        EXPECT_EQ(ran.status, 2) << c.words;
        // Only the ending is compared, since stderr may hold earlier lines.
        EXPECT_TRUE(ran.err.ends_with(c.err)) << c.words << "\n" << ran.err;
    }
}

}  // namespace
}  // namespace tarnvik
