/*
 * Tests the desktop helpers. open() passes an existing path or an http or https address to the
 * system opener and refuses anything else. show_in_folder refuses missing paths. open_guide_of
 * looks for the user guide beside a program or plugin path and falls back to the online address.
 * guide_failure, file_uri, system_line and copy are also covered. The fixture makes a canonical
 * scratch folder the current folder and keeps a fake opener there; opened() reads back its
 * recorded calls, given how many to expect. SetUp sets the product first, because the expected
 * sentences and address come from it. TearDown leaves the folder before removing it.
 */
#include "tarnvik/platform/shell.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/fake_opener.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::desktop {
namespace {
namespace fs = std::filesystem;

// A scratch folder, the current folder while the check runs, with a stand-in
// opener on PATH.
class ShellTest : public ::testing::Test {
protected:
    fs::path scratch;
    fs::path old_folder = fs::current_path();
    std::optional<testing::FakeOpener> opener;

    void SetUp() override {
        product::set(product::ORGAN);
        char pattern[] = "/tmp/shell-test-XXXXXX";
        // canonical resolves any symlink in the temporary folder's path, so paths built from the
        // current folder match the expected strings.
        scratch = fs::canonical(::mkdtemp(pattern));
        opener.emplace(scratch);
        fs::current_path(scratch);
    }
    void TearDown() override {
        fs::current_path(old_folder);
        opener.reset();
        fs::remove_all(scratch);
    }

    std::string opened(std::size_t wanted = 1) { return opener->calls(wanted); }
    void touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
    // The online guide address that every fallback sentence ends with.
    const std::string address{product::ORGAN.help_address};
};

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits on newlines, dropping any text after the last one; sorting makes the comparison
    // independent of the order in which the openers ran.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(ShellTest, OpensOnlyHttpAddressesAndAbsolutePathsThatExist) {
    touch(scratch / "-x");
    touch(scratch / "take 1.flac");
    struct Case {
        std::string target;
        std::string handed;  // empty: refused
    };
    // Relative names are joined to the current folder without normalising, so "." becomes
    // scratch/. and "-x" arrives as a path. Only the http and https schemes pass, in either case.
    // Other schemes, addresses with a space or newline, missing files and the empty string all get
    // the same refusal sentence.
    const Case cases[] = {
        {"-x", (scratch / "-x").string()},  // never an option of the opener
        {"take 1.flac", (scratch / "take 1.flac").string()},
        {(scratch / "take 1.flac").string(), (scratch / "take 1.flac").string()},
        {".", scratch.string() + "/."},
        {"https://mirelund.example/guide?a=1", "https://mirelund.example/guide?a=1"},
        {"HTTP://mirelund.example", "HTTP://mirelund.example"},
        {"javascript:alert(1)", ""},
        {"file:///etc/passwd", ""},
        {"mailto:someone@mirelund.example", ""},
        {"https://mirelund.example/a b", ""},
        {"https://mirelund.example/\n--help", ""},
        {"missing.flac", ""},
        {(scratch / "gone" / "take.flac").string(), ""},
        {"", ""},
    };
    std::string expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const auto result = open(c.target);
        if (c.handed.empty()) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "The system could not open " + c.target);
        } else {
            ASSERT_TRUE(result) << result.error();
            expected += c.handed + "\n";
        }
    }
    // Each opener writes its line when it runs, in any order; the refused ones never ran.
    EXPECT_EQ(sorted_lines(opened(sorted_lines(expected).size())), sorted_lines(expected));
}

TEST_F(ShellTest, AnOpenerThatKeepsRunningIsNotWaitedForAndIsReapedWhenItEnds) {
    // This opener writes its process id, then waits until the check lets it go.
    ASSERT_EQ(::mkfifo((scratch / "go").c_str(), 0600), 0);
    // Reading from the named pipe blocks the script until the test writes to it, so the opener is
    // still running when open() returns.
    opener->write_script("echo $$ >> " + opener->record().string() + "\nread line < " + (scratch / "go").string());
    ASSERT_TRUE(open(scratch.string()));  // would hang here if it waited
    const std::string pid = opened();
    // The recorded line is the process id plus a newline; the newline is cut off to name the /proc
    // entry.
    const fs::path process = "/proc/" + pid.substr(0, pid.size() - 1);
    ASSERT_TRUE(fs::exists(process)) << pid;
    // Writing a line to the pipe releases the script.
    std::ofstream(scratch / "go") << "go\n";
    // Once it ends, it is reaped: no zombie keeps its entry.
    for (int i = 0; i < 1000 && fs::exists(process); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A zombie keeps its /proc entry, so the entry vanishing within the ten-second poll shows the
    // child was waited for.
    EXPECT_FALSE(fs::exists(process));
}

TEST_F(ShellTest, AnOpenerThatCannotStartFails) {
    ::setenv("PATH", (scratch / "nowhere").string().c_str(), 1);
    // PATH points at a folder that does not exist, so no opener can start, and open() reports a
    // failure.
    const auto result = open(scratch.string());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The system could not open " + scratch.string());
}

TEST_F(ShellTest, ShowInFolderRefusesWhatIsGoneWithoutStartingAnything) {
    touch(scratch / "take.flac");
    fs::remove(scratch / "take.flac");
    // A relative path is reported in its absolute form; an empty path gives the system's
    // invalid-argument text after ": ".
    const std::pair<fs::path, std::string> cases[] = {
        {scratch / "take.flac", (scratch / "take.flac").string() + " isn't there any more."},
        {"take.flac", (scratch / "take.flac").string() + " isn't there any more."},
        {"", ": " + std::make_error_code(std::errc::invalid_argument).message()},
    };
    for (const auto& [path, sentence] : cases) {
        const auto result = show_in_folder(path);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error(), sentence);
    }
    // None of these refusals reached the opener.
    EXPECT_FALSE(opener->called());
}

TEST_F(ShellTest, TheGuideOpensFromTheInstalledDataFolderElseOnline) {
    // The program in bin and the library deep inside the plugin bundle both lead to the same data
    // folder under share.
    const fs::path program = scratch / "bin" / "Bellowyn";
    const fs::path plugin = scratch / "lib" / "vst3" / "Bellowyn.vst3" / "Contents" / "x86_64-linux" / "Bellowyn.so";
    const fs::path data = scratch / "share" / "bellowyn";
    const fs::path guide = data / "help" / "index.html";
    const std::string fallback = "The user guide isn't installed beside Bellowyn (";

    // No guide yet; then a folder where the page belongs is no guide either.
    EXPECT_EQ(open_guide_of(program, false),
              fallback + "no help/index.html in " + data.string() + "), so the online guide is opening: " + address);
    // Creating directories along the page's own path makes index.html a folder, which must not
    // count as the guide.
    fs::create_directories(guide);
    EXPECT_EQ(open_guide_of(plugin, true),
              fallback + "no help/index.html in " + data.string() + "), so the online guide is opening: " + address);
    // No program path, a program at the root, and a plugin library outside any bundle all mean no
    // installation was found.
    EXPECT_EQ(open_guide_of(std::nullopt, false),
              fallback + "no installed Bellowyn was found), so the online guide is opening: " + address);
    EXPECT_EQ(open_guide_of(fs::path("/Bellowyn"), false),
              fallback + "no installed Bellowyn was found), so the online guide is opening: " + address);
    EXPECT_EQ(open_guide_of(scratch / "Bellowyn.so", true),
              fallback + "no installed Bellowyn was found), so the online guide is opening: " + address);
    std::string five_times;
    for (int i = 0; i < 5; ++i) five_times += address + "\n";
    // Each of the five fallbacks also passed the online address to the opener.
    EXPECT_EQ(opened(5), five_times);

    fs::remove(guide);
    touch(guide);
    EXPECT_EQ(open_guide_of(program, false), std::nullopt);
    EXPECT_EQ(open_guide_of(plugin, true), std::nullopt);
    // After the five address lines, the openings from the program and from the plugin both passed
    // the page's own path.
    EXPECT_EQ(opened(7).substr(5 * (address.size() + 1)), guide.string() + "\n" + guide.string() + "\n");

    ::setenv("PATH", (scratch / "nowhere").string().c_str(), 1);
    // With no opener on PATH, the failure carries open()'s sentence for the page. Once the page is
    // gone, the fallback address itself fails and is named instead.
    EXPECT_EQ(open_guide_of(program, false),
              "Can't open the user guide: The system could not open " + guide.string() + ". It's at " + address);
    fs::remove(guide);
    EXPECT_EQ(open_guide_of(program, false),
              "Can't open the user guide: The system could not open " + address + ". It's at " + address);
}

TEST_F(ShellTest, TheBuiltProgramFindsTheGuideOfItsBuildTree) {
    // This check program lies in build/tests, as the programs lie in build/programs.
    EXPECT_EQ(open_guide(false), std::nullopt);
    // open_guide returns nullopt when it succeeds, and the opener received the build tree's page.
    EXPECT_TRUE(opened().ends_with("/share/bellowyn/help/index.html\n")) << opened();
}

TEST(GuideFailure, EndsInOneFullStop) {
    // Trailing full stops are removed before one is added, so "wait..." ends in a single stop, and
    // an empty failure still gets one.
    const std::pair<const char*, const char*> cases[] = {
        {"no opener", "no opener"},
        {"the desktop said no.", "the desktop said no"},
        {"wait...", "wait"},
        {"", ""},
    };
    for (const auto& [failure, shown] : cases)
        EXPECT_EQ(guide_failure(failure, "https://mirelund.example/help"),
                  std::string("Can't open the user guide: ") + shown + ". It's at https://mirelund.example/help");
}

TEST(FileUri, EncodesWhatAnAddressMustNotHold) {
    EXPECT_EQ(file_uri("/home/ann/Takes/take 1.flac"), "file:///home/ann/Takes/take%201.flac");
    // Slashes and the characters - _ . ~ stay as they are. é becomes its two UTF-8 bytes, and each
    // reserved or control byte becomes an upper-case %XX.
    EXPECT_EQ(file_uri("/tmp/é#%?&;'\"\n-_.~"), "file:///tmp/%C3%A9%23%25%3F%26%3B%27%22%0A-_.~");
}

TEST(SystemLine, NamesTheDistributionAndTheKernel) {
    char pattern[] = "/tmp/os-release-XXXXXX";
    const fs::path folder = ::mkdtemp(pattern);
    const struct {
        const char* file;  // none: no file at all
        const char* kernel;
        const char* line;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n", "6.1.0-18-amd64",
         "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64"},
        {"PRETTY_NAME=Plainix\n", "6.8.0", "Plainix, kernel 6.8.0"},
        {"PRETTY_NAME='Quoted \"Linux\" 1'", "6.8.0", "Quoted \"Linux\" 1, kernel 6.8.0"},
        {"PRETTY_NAME=\"Escaped \\\"Linux\\\" 2\"\n", "6.8.0", "Escaped \"Linux\" 2, kernel 6.8.0"},
        {"NAME=Nameonly\nPRETTY_NAME=\"\"\n", "6.8.0", "Linux, kernel 6.8.0"},
        {"ID=none\n", "", "Linux"},
        {nullptr, "6.8.0", "Linux, kernel 6.8.0"},
    };
    // PRETTY_NAME may be in double or single quotes, and backslash escapes are removed. An empty
    // or missing PRETTY_NAME, or no file at all, falls back to Linux. An empty kernel drops the
    // kernel part.
    for (const auto& c : cases) {
        const fs::path file = folder / "os-release";
        fs::remove(file);
        if (c.file != nullptr) std::ofstream(file) << c.file;
        EXPECT_EQ(system_line(file, c.kernel), c.line) << (c.file ? c.file : "(no file)");
    }
    fs::remove_all(folder);
    // system_version reads the real machine, so only the shape of its line is checked.
    EXPECT_TRUE(system_version().find(", kernel ") != std::string::npos) << system_version();
}

TEST(Clipboard, NeedsTheWindowOfThisThread) {
    // No window is open on the test's thread, so copying fails with this sentence.
    const auto result = copy("text");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the clipboard: no window is open");
}

}  // namespace
}  // namespace tarnvik::desktop
