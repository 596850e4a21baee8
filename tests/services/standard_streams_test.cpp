// The tool and the window program started with one standard stream closed
// (0, 1, 2 in turn), on the test services (scripts/services): the first file
// or socket they open, a JACK client's among them, never becomes the closed
// stream, so nothing meant for standard output or error lands in it, and
// output that cannot be written fails as a closed stream fails.
#include <gtest/gtest.h>

#include "window_program_run.hpp"
#include "window_rig.hpp"
// After the test framework, whose names the X headers' macros would spell.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "services/jack_peer.hpp"
#include "tarnvik/cli/tool_run.hpp"

namespace {
// The file's own names, apart from the other checks compiled with it.
namespace standard_streams_checks {

namespace fs = std::filesystem;
using tarnvik::testing::JackPeer;
using tarnvik::testing::Ran;
using tarnvik::testing::tool;

// The first bytes of each file of JACK's per-user metadata database (kept in
// /dev/shm by the JACK library); empty when there is none. A stream's text
// written into one of them lands there, where a freshly opened file starts,
// and only the start is read: a region file whose header was overwritten so
// claims a size of exabytes.
std::string jack_database_starts() {
    constexpr std::size_t START_BYTES = 64 * 1024;
    std::string text;
    std::error_code none;
    const fs::path folder = "/dev/shm/jack_db-" + std::to_string(::getuid());
    for (const auto& entry : fs::directory_iterator(folder, none)) {
        if (!entry.is_regular_file(none)) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string start(START_BYTES, '\0');
        in.read(start.data(), static_cast<std::streamsize>(start.size()));
        text += start.substr(0, static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

class StreamsClosedOnJack : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        if (!fs::exists(tool())) GTEST_SKIP() << "the tool is not built";
        fs::create_directories(folder);
        peer.emplace("midi", peer_name);
    }
    void TearDown() override { fs::remove_all(folder); }

    // A name no other JACK client of this user has.
    const std::string peer_name = "StreamsPeer" + std::to_string(::getpid());
    fs::path folder = fs::path(::testing::TempDir()) / ("streams-closed-" + std::to_string(::getpid()));
    std::optional<JackPeer> peer;
};

// The port listings open a JACK client before they print. With standard
// output closed they fail as every listing does, rather than writing into
// that client's socket or JACK's database (which every JACK client of the
// user would then find damaged); with standard input or error closed they
// list as ever.
TEST_F(StreamsClosedOnJack, PortListingsFailOnlyForAClosedOutputAndWriteNothingIntoJack) {
    struct Listing {
        std::string command;
        std::string port;  // the peer's port it lists
    };
    const Listing listings[] = {{"play --list", peer_name + ":out"}, {"send --list nothing.mid", peer_name + ":in"}};
    struct Closed {
        std::string redirection;
        int status;
        bool listed;
    };
    const Closed rows[] = {{"<&-", 0, true}, {">&-", 2, false}, {"2>&-", 0, true}};
    for (const Listing& listing : listings) {
        for (const Closed& row : rows) {
            const std::string what = listing.command + " " + row.redirection;
            // The inner redirection wins over run_line's own.
            const Ran ran = tarnvik::testing::run_line("{ " + tool().string() + " " + what + "; }", folder);
            EXPECT_EQ(ran.status, row.status) << what << "\n" << ran.err;
            EXPECT_EQ(ran.out.find(listing.port) != std::string::npos, row.listed) << what << "\n" << ran.out;
            if (row.redirection == ">&-") {
                EXPECT_EQ(ran.err, "error: cannot write standard output: Bad file descriptor\n") << what;
            }
        }
    }
    const std::string database = jack_database_starts();
    EXPECT_EQ(database.find("MIDI inputs:"), std::string::npos) << "a listing was written into JACK's database";
    EXPECT_EQ(database.find(peer_name), std::string::npos) << "a listing was written into JACK's database";
}

// What descriptor `fd` of process `pid` is: where it leads and how it was opened.
struct Descriptor {
    std::string target;  // the link in /proc: a path, "socket:[…]", "pipe:[…]"
    int access = -1;     // O_RDONLY, O_WRONLY or O_RDWR
    bool operator==(const Descriptor&) const = default;
};

Descriptor descriptor_of(const std::string& pid, int fd) {
    Descriptor found;
    std::error_code none;
    found.target = fs::read_symlink("/proc/" + pid + "/fd/" + std::to_string(fd), none).string();
    std::ifstream info("/proc/" + pid + "/fdinfo/" + std::to_string(fd));
    for (std::string word; info >> word;) {
        if (word != "flags:") continue;
        std::string octal;
        info >> octal;
        found.access = static_cast<int>(std::stol(octal, nullptr, 8)) & O_ACCMODE;
        break;
    }
    return found;
}

class StreamsClosedInTheWindowProgram : public tarnvik::testing::WindowProgramRun {
protected:
    StreamsClosedInTheWindowProgram() : WindowProgramRun("streams-closed") {}
};

// Started without one of its standard streams, the window program holds it
// with a stand-in that refuses what the closed stream refused (input: /dev/null
// opened for writing; an output: a pipe's read end), and the other two stay
// the check's own, once its first frame shows: after X, OpenGL and the live
// state opened their files and sockets.
TEST_F(StreamsClosedInTheWindowProgram, AClosedStreamIsHeldByAStandInThatRefusesAsItDid) {
    using namespace tarnvik::testing::window_place;
    for (const int closed : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
        start_program({"--silent", "--osc-in", "0"}, LEFT + 3, TOP + 3, BAR, {closed});
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            const Descriptor held = descriptor_of(std::to_string(pid), fd);
            if (fd == STDIN_FILENO && fd == closed) {
                EXPECT_EQ(held, (Descriptor{"/dev/null", O_WRONLY})) << held.target << ", access " << held.access;
            } else if (fd == closed) {
                EXPECT_TRUE(held.target.starts_with("pipe:[") && held.access == O_RDONLY)
                    << fd << ": " << held.target << ", access " << held.access;
            } else {
                EXPECT_EQ(held, descriptor_of("self", fd)) << fd << ": " << held.target;
            }
        }
        ::kill(pid, SIGTERM);
        EXPECT_EQ(ended(), 128 + SIGTERM);
    }
}

}  // namespace standard_streams_checks
}  // namespace

