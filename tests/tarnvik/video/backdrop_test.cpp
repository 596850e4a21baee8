#include "tarnvik/video/backdrop.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tarnvik::video::backdrop {
namespace backdrop_test {

// A mount table as /proc/self/mounts gives it. The mount points do not exist,
// so statfs cannot place a path under them and the table decides.
constexpr std::string_view MOUNTS =
    "proc /proc proc rw,relatime 0 0\n"
    "/dev/vda / ext4 rw,relatime 0 0\n"
    "nas:/export /fixture-mnt/nas nfs4 rw,relatime 0 0\n"
    "//srv/music /fixture-mnt/music\\040share cifs rw 0 0\n"
    "/dev/vdb1 /fixture-mnt/nas/local ext4 rw 0 0\n"
    "me@host: /fixture-mnt/ssh fuse.sshfs rw 0 0\n"
    "ntfs /fixture-mnt/disk fuse.ntfs-3g rw 0 0\n"
    "nas:/old /fixture-mnt/over nfs rw 0 0\n"
    "/dev/vdc1 /fixture-mnt/over ext4 rw 0 0\n";

std::string characters(std::size_t n, std::string_view each) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += each;
    return out;
}

TEST(BackdropLocalPath, PlacesEachKindOfPath) {
    // "/fixture-mnt/nas/" + 983 letters = 1000 characters; é is one character of two bytes.
    const std::string at_most = "/fixture-mnt/nas/" + characters(983, "\xC3\xA9");
    struct Case {
        std::string path;
        Place place;
    };
    const std::vector<Case> cases = {
        {"smb://nas/a.mid", Place::Network},
        {"https://example.org/songs/a.mid", Place::Network},
        {"/fixture-mnt/nas/songs/a.mid", Place::Network},
        {"/fixture-mnt/nas", Place::Network},
        {"/fixture-mnt/music share/a.mid", Place::Network},  // the table's \040 is a space
        {"/fixture-mnt/ssh/a.mid", Place::Network},
        {"/fixture-mnt/nas/local/a.mid", Place::ThisPc},  // the longest mount point wins
        {"/fixture-mnt/nas-old/a.mid", Place::ThisPc},    // a mount point holds whole names only
        {"/fixture-mnt/nas/../elsewhere/a.mid", Place::ThisPc},
        {"/fixture-mnt/disk/a.mid", Place::ThisPc},  // FUSE, but a local disk
        {"/fixture-mnt/over/a.mid", Place::ThisPc},  // the later of two mounts on one point
        {"/", Place::ThisPc},                        // statfs reaches it: the table is not asked
        {"", Place::Unreadable},
        {"a.mid", Place::Unreadable},
        {"songs/a.mid", Place::Unreadable},
        {"./a.mid", Place::Unreadable},
        {"~/a.mid", Place::Unreadable},
        {"/fixture-mnt/nas/\xFF.mid", Place::Unreadable},
        {at_most, Place::Network},  // 1000 characters are examined
        {at_most + "x", Place::Unreadable},
        {"/" + characters(1000, "a"), Place::Unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 60));
        EXPECT_EQ(local_path(c.path, MOUNTS), c.place);
    }
}

// With no table to ask, a path statfs cannot reach is on this PC.
TEST(BackdropLocalPath, NoTableMeansThisPc) {
    EXPECT_EQ(local_path("/fixture-mnt/nas/a.mid", ""), Place::ThisPc);
    EXPECT_EQ(local_path("/fixture-mnt/nas/a.mid", "garbage\n\n \t\n"), Place::ThisPc);
    EXPECT_EQ(local_path("/tmp"), Place::ThisPc);
    EXPECT_EQ(local_path("nfs://nas/a.mid"), Place::Network);
}

TEST(BackdropNameOf, FileNameElseTheWholePath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/songs/a.mid", "a.mid"},
        {"smb://nas/songs/a.mid", "a.mid"},
        {"/songs/a.mid/", "a.mid"},
        {"/songs/a.mid/.", "a.mid"},
        {"a.mid", "a.mid"},
        {"/", "/"},
        {"/songs/..", "/songs/.."},
        {"..", ".."},
        {"", ""},
        {"/songs/\xFF.mid", "\xEF\xBF\xBD.mid"},  // shown with U+FFFD
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(name_of(path), name) << path;
}

}  // namespace backdrop_test
}  // namespace tarnvik::video::backdrop
