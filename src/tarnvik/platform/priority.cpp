/*
 * Raises, lowers and reads the scheduling of the calling thread. `raise` first asks the kernel for
 * SCHED_FIFO directly, and only when that is refused asks RealtimeKit over the system bus; that
 * request first caps RLIMIT_RTTIME at the service's limit and clamps the priority to the service's
 * maximum. `fifo_level` maps a level to a priority under a ceiling for both paths, and `thread_id`
 * supplies the kernel thread id that `lower`, `nice_of` and the RealtimeKit call need.
 */
#include "tarnvik/platform/priority.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tarnvik/platform/dbus.hpp"

namespace tarnvik::platform::priority {

namespace {

// The gap between the two levels, 60 − 50 = 10, kept when a ceiling forces them down.
constexpr int BELOW_RENDER = RENDER_FIFO - HIGHEST_FIFO;

// RealtimeKit grants a thread its level only while the process limits how long
// a real-time thread may run without sleeping to at most what it allows.
bool limit_rttime(std::int64_t most_us) {
    if (most_us <= 0) return false;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
    const auto most = static_cast<rlim_t>(most_us);
    // A finite hard limit already at or below the allowed time needs no change; otherwise both
    // limits are only ever lowered here, which needs no privilege.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= most) return true;
    limit.rlim_cur = std::min(limit.rlim_cur, most);
    limit.rlim_max = most;
    return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

bool ask_realtimekit(Level level) {
    auto bus = dbus::open(dbus::Bus::System);
    if (!bus) return false;
    const std::string name = "org.freedesktop.RealtimeKit1";
    const std::string path = "/org/freedesktop/RealtimeKit1";
    auto most = bus->property<std::int32_t>(name, path, name, "MaxRealtimePriority");
    auto rttime_us = bus->property<std::int64_t>(name, path, name, "RTTimeUSecMax");
    // A missing property, a maximum below 1 or a limit that would not take means RealtimeKit is
    // not asked at all.
    if (!most || !rttime_us || *most < 1 || !limit_rttime(*rttime_us)) return false;
    const auto priority = static_cast<std::uint32_t>(fifo_level(level, *most));
    dbus::Call call{name, path, name, "MakeThreadRealtime",
                    {static_cast<std::uint64_t>(thread_id()), priority}, std::chrono::milliseconds(2000)};
    return bus->call(call).has_value();
}

}  // namespace

int fifo_level(Level level, int most) noexcept {
    // Worked cases: most 99 gives Render 60 and Highest 50; most 20 gives Render 20 and Highest 20
    // − 10 = 10; most 5 gives Render 5 and Highest max(1, −5) = 1.
    most = std::clamp(most, 1, 99);
    const int wanted = level == Level::Render ? RENDER_FIFO : HIGHEST_FIFO;
    if (wanted <= most) return wanted;
    // Lowered: keep the gap between the two levels where there is room for it.
    return level == Level::Render ? most : std::max(1, most - BELOW_RENDER);
}

Raised raise(Level level) noexcept {
    try {
        sched_param param{};
        // A −1 from a failing sched_get_priority_max is clamped to 1 by fifo_level.
        param.sched_priority = fifo_level(level, sched_get_priority_max(SCHED_FIFO));
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return Raised::Fifo;
        return ask_realtimekit(level) ? Raised::RealtimeKit : Raised::Not;
    } catch (...) {
        return Raised::Not;
    }
}

void to_normal() noexcept {
    // SCHED_OTHER takes only priority 0, which the zeroed param gives.
    const sched_param param{};
    (void)pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

bool lower(int steps) noexcept {
    const auto now = nice_of(0);
    if (!now) return false;
    // Negative steps count as zero, so this never raises a thread; the sum is kept in the nice
    // range −20..19.
    const int wanted = std::clamp(*now + std::max(steps, 0), -20, 19);
    // On Linux a nice value belongs to a thread: PRIO_PROCESS with a thread's id names that thread.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id()), wanted) == 0;
}

std::optional<int> nice_of(int id) noexcept {
    // getpriority may rightly return −1, so only −1 with errno set after clearing it counts as a
    // failure.
    errno = 0;
    const int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(id == 0 ? thread_id() : id));
    if (value == -1 && errno != 0) return std::nullopt;
    return value;
}

Scheduling scheduling_of(int id) noexcept {
    Scheduling out;
    sched_param param{};
    const pid_t tid = id == 0 ? 0 : static_cast<pid_t>(id);
    out.policy = sched_getscheduler(tid);
    if (out.policy < 0) return Scheduling{};
    // The kernel may report SCHED_RESET_ON_FORK in the policy; masking it lets the value compare
    // equal to SCHED_FIFO and the rest.
    out.policy &= ~SCHED_RESET_ON_FORK;
    if (sched_getparam(tid, &param) == 0) out.priority = param.sched_priority;
    return out;
}

// The kernel thread id via the raw syscall, not the pthread handle.
int thread_id() noexcept { return static_cast<int>(syscall(SYS_gettid)); }

}  // namespace tarnvik::platform::priority
