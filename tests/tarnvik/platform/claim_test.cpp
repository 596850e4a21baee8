#include "tarnvik/platform/claim.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_folder.hpp"

namespace tarnvik::platform {
namespace {
namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::expected<void, int> make_new(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(errno);
    ::close(fd);
    return {};
}

// The series passes over names in use, moves on when another writer takes a
// name between the look and the claim, and gives up after its bound.
TEST(Claim, NumberedNamesAreClaimedNeverReplaced) {
    testing::ScratchFolder folder("claim");
    const auto name = [&](std::uint64_t n) { return folder.path() / ("take_" + std::to_string(n)); };
    const auto never = [](const fs::path&) { return false; };
    const auto was_taken = [](const fs::path&, int error) { return error == EEXIST; };
    ASSERT_TRUE(make_new(name(1)));
    ::symlink("nowhere", name(2).c_str());  // a dangling link is in use too

    // In use by the look: 1 and 2 are passed over.
    std::vector<fs::path> tried;
    auto made = claim_numbered(
        1, name, [](const fs::path& path) { return taken(path); },
        [&](const fs::path& path) {
            tried.push_back(path);
            return make_new(path);
        },
        was_taken);
    ASSERT_TRUE(made);
    EXPECT_EQ(tried, std::vector<fs::path>{name(3)});

    // Taken meanwhile: the claim itself fails and the next numbers are tried.
    tried.clear();
    made = claim_numbered(
        3, name, never,
        [&](const fs::path& path) {
            tried.push_back(path);
            return make_new(path);
        },
        was_taken);
    ASSERT_TRUE(made);
    EXPECT_EQ(tried, (std::vector<fs::path>{name(3), name(4)}));

    // A failure that is not a taken name comes back at once; so does the last try.
    tried.clear();
    auto refused = claim_numbered(
        1, name, never,
        [&](const fs::path& path) -> std::expected<void, int> {
            tried.push_back(path);
            return std::unexpected(EACCES);
        },
        was_taken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), EACCES);
    EXPECT_EQ(tried.size(), 1u);
    tried.clear();
    auto bounded = claim_numbered(
        1, name, never,
        [&](const fs::path& path) {
            tried.push_back(path);
            return make_new(path);
        },
        was_taken, 2);
    ASSERT_FALSE(bounded);  // 1, 2, 3 are all taken: two more tries after the first
    EXPECT_EQ(bounded.error(), EEXIST);
    EXPECT_EQ(tried.size(), 3u);
}

TEST(Claim, AppendAddsAtTheEndAndKeepsWhatIsThere) {
    testing::ScratchFolder folder("append");
    const fs::path log = folder.path() / "marks.txt";
    ASSERT_TRUE(append(log, "one\n"));
    ASSERT_TRUE(append(log, "two\n"));
    EXPECT_EQ(contents(log), "one\ntwo\n");
    ASSERT_TRUE(append(log, "header\n", {.only_if_empty = true}));
    EXPECT_EQ(contents(log), "one\ntwo\n");  // a file holding anything is left as it is
    const fs::path fresh = folder.path() / "fresh.csv";
    ASSERT_TRUE(append(fresh, "header\n", {.only_if_empty = true}));
    EXPECT_EQ(contents(fresh), "header\n");

    // Failures carry the system's reason.
    const auto missing = append(folder.path() / "no folder" / "x.txt", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ENOENT);
    const fs::path fifo = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto unread = append(fifo, "x", {.never_block = true});  // nobody reads it: no waiting
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error(), ENXIO);
}

// A line the file cannot take whole (a full disk; here a size limit in a
// child process) is not left cut for the next line to join: the file goes
// back to its length before, and the failure is said.
TEST(Claim, AnAppendThatCannotWriteTheWholeLineCutsTheFileBack) {
    testing::ScratchFolder folder("append-short");
    const fs::path log = folder.path() / "marks.txt";
    const std::string before = "one\n";
    const std::string line = "line two\n";
    struct Case {
        const char* what;
        rlim_t most_bytes;  // the file size the child may write up to
        int error;          // 0: the line is added
        std::string after;
    };
    const Case cases[] = {
        {"room for all of it", before.size() + line.size(), 0, before + line},
        {"room for part of it", before.size() + 3, EFBIG, before},
        {"no room at all", before.size(), EFBIG, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(log, std::ios::trunc) << before;
        const pid_t child = ::fork();
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{c.most_bytes, c.most_bytes};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
            const auto added = append(log, line);
            ::_exit(added ? 0 : added.error());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.error) << std::strerror(WEXITSTATUS(status));
        EXPECT_EQ(contents(log), c.after);
    }
}

// With regular_only, only a regular file that the name itself is takes the
// line; anything else fails at once with its reason and changes nothing
// anywhere (a link's target keeps its bytes, a dangling link's is not made,
// a FIFO's reader gets nothing).
TEST(Claim, AppendRegularOnlyWritesIntoNothingButARegularFile) {
    testing::ScratchFolder folder("append-regular");
    const fs::path victim = folder.path() / "victim";
    std::ofstream(victim) << "keep\n";
    int reader = -1;  // the FIFO's reader while a case runs, so the open itself does not fail
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;  // what stands at the name
        int error;                                   // 0: the line is added
        std::string after;                           // the name's bytes after (regular files)
    };
    const std::vector<Case> cases = {
        {"a regular file", [](const fs::path& at) { std::ofstream(at) << "one\n"; }, 0, "one\nline\n"},
        {"nothing yet", [](const fs::path&) {}, 0, "line\n"},
        {"a link to a file", [&](const fs::path& at) { fs::create_symlink(victim, at); }, ELOOP, ""},
        {"a dangling link", [&](const fs::path& at) { fs::create_symlink(folder.path() / "made", at); }, ELOOP, ""},
        {"a FIFO nobody reads", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, ENXIO, ""},
        {"a FIFO someone reads",
         [&](const fs::path& at) {
             ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
             reader = ::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(reader, 0);
         },
         EPERM, ""},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }, EISDIR, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path at = folder.path() / ("marks" + std::to_string(n++));
        c.make(at);
        const auto added = append(at, "line\n", {.regular_only = true});
        if (c.error == 0) {
            ASSERT_TRUE(added) << std::strerror(added.error());
            EXPECT_EQ(contents(at), c.after);
        } else {
            ASSERT_FALSE(added);
            EXPECT_EQ(added.error(), c.error) << std::strerror(added.error());
        }
        if (reader >= 0) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "the reader got nothing";
            ::close(std::exchange(reader, -1));
        }
    }
    EXPECT_EQ(contents(victim), "keep\n");
    EXPECT_FALSE(taken(folder.path() / "made"));

    // Without it the appender still writes into a FIFO, as the statistics log does into a pipe.
    const fs::path pipe = folder.path() / "log";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(append(pipe, "row\n", {.never_block = true}));
    char got[8] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), "row\n");
    ::close(reader);
}

}  // namespace
}  // namespace tarnvik::platform
