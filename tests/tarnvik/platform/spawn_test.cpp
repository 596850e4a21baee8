#include "tarnvik/platform/spawn.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>

namespace tarnvik::platform {
namespace {

// The programs ignore SIGPIPE and SIGXFSZ; a helper they start gets the
// defaults back, so that a pipeline inside it ends as it would from a shell.
TEST(Spawn, AHelperStartsWithTheIgnoredSignalsAtTheirDefaults) {
    const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
    const auto old_size = std::signal(SIGXFSZ, SIG_IGN);
    const auto read = run_and_read({"grep", "^SigIgn:", "/proc/self/status"});
    std::signal(SIGPIPE, old_pipe);
    std::signal(SIGXFSZ, old_size);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->status, 0);
    const std::string line = read->output;  // "SigIgn:\t0000000000000000\n"
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::uint64_t ignored = std::stoull(line.substr(tab + 1), nullptr, 16);
    for (const int signal : {SIGPIPE, SIGXFSZ})
        EXPECT_EQ(ignored & (std::uint64_t{1} << (signal - 1)), 0u) << "signal " << signal << ": " << line;
}

}  // namespace
}  // namespace tarnvik::platform
