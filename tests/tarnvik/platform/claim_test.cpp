#include "tarnvik/platform/claim.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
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

}  // namespace
}  // namespace tarnvik::platform
