#include "tarnvik/platform/priority.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace tarnvik::platform::priority {
namespace {

TEST(Priority, LevelsAreLoweredToWhatIsGrantedKeepingTheirOrder) {
    struct Case {
        int most;
        int render;
        int highest;
    };
    const Case cases[] = {{99, 60, 50}, {60, 60, 50}, {20, 20, 10}, {5, 5, 1}, {1, 1, 1}, {0, 1, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(fifo_level(Level::Render, c.most), c.render) << c.most;
        EXPECT_EQ(fifo_level(Level::Highest, c.most), c.highest) << c.most;
    }
}

// Where the machine grants SCHED_FIFO (CI runs as root) the thread really runs
// at its level; elsewhere the raise is refused and the thread runs on.
TEST(Priority, RaisedThreadRunsFifoAtItsLevel) {
    for (Level level : {Level::Render, Level::Highest}) {
        Raised raised = Raised::Not;
        Scheduling seen;
        std::thread([&] {
            raised = raise(level);
            seen = scheduling_of(thread_id());
        }).join();
        if (raised != Raised::Fifo) GTEST_SKIP() << "this machine refuses SCHED_FIFO (no CAP_SYS_NICE or RLIMIT_RTPRIO)";
        EXPECT_EQ(seen.policy, SCHED_FIFO);
        EXPECT_EQ(seen.priority, level == Level::Render ? RENDER_FIFO : HIGHEST_FIFO);
    }
    EXPECT_EQ(scheduling_of().policy, SCHED_OTHER);  // the raise stayed on its own thread
}

// A thread started by a raised one inherits its level; background work puts
// itself back on the normal policy.
TEST(Priority, AThreadStartedByARaisedOneGoesBackToNormal) {
    Raised raised = Raised::Not;
    Scheduling inherited, lowered;
    std::thread([&] {
        raised = raise(Level::Highest);
        std::thread([&] {
            inherited = scheduling_of();
            to_normal();
            lowered = scheduling_of();
        }).join();
    }).join();
    if (raised != Raised::Fifo) GTEST_SKIP() << "this machine refuses SCHED_FIFO (no CAP_SYS_NICE or RLIMIT_RTPRIO)";
    EXPECT_EQ(inherited.policy, SCHED_FIFO);
    EXPECT_EQ(lowered.policy, SCHED_OTHER);
    EXPECT_EQ(lowered.priority, 0);
}

}  // namespace
}  // namespace tarnvik::platform::priority
