#pragma once
// Thread priorities of the real-time player, on Linux's real-time scheduler.
//
//   Render:  SCHED_FIFO 60  the render thread, the silent pacer, the layer pool's workers
//   Highest: SCHED_FIFO 50  threads that time events for the render thread (file play,
//                           transport, take replay, the MIDI-out follower)
//   everything else stays at the normal policy (SCHED_OTHER)
//
// Both levels stay below the sound server's own data thread (PipeWire and JACK
// run theirs in the 80s), which must never wait for us, and above every normal
// thread. The file play thread sits below the render thread: it only feeds the
// event channel ahead of time, while the render thread meets a deadline.
//
// Where the process may not use SCHED_FIFO (no CAP_SYS_NICE, RLIMIT_RTPRIO 0),
// RealtimeKit is asked over the system bus for the same level, lowered to the
// most it grants (often 20; Highest then goes 10 below it). A refusal of both
// is ignored: the thread runs on at its normal priority and the sound glitches
// sooner under load, which is no reason to stop playing.
#include <cstdint>
#include <optional>

namespace tarnvik::platform::priority {

enum class Level : std::uint8_t { Render, Highest };

inline constexpr int RENDER_FIFO = 60;
inline constexpr int HIGHEST_FIFO = 50;

// How a raise went.
enum class Raised : std::uint8_t { Fifo, RealtimeKit, Not };

// Raises the calling thread to the level; never fails (see above).
Raised raise(Level level) noexcept;

// Puts the calling thread back on the normal policy: the first step of
// background work started by a real-time thread, whose policy and priority a
// new thread inherits. Lowering is always allowed; a failure is ignored.
void to_normal() noexcept;

// Lowers the calling thread among the normal threads by `steps` nice steps
// (at most to 19), for background work that must never compete with the
// instrument (the video job). Threads it starts afterwards inherit the value.
// Answers whether the system took it; a refusal changes nothing.
bool lower(int steps) noexcept;

// The nice value of a thread of this process (0: the calling thread), as the
// kernel reports it; none when it cannot be read.
std::optional<int> nice_of(int thread_id = 0) noexcept;

// The level's FIFO priority when at most `most` is granted (1..99).
int fifo_level(Level level, int most) noexcept;

// The scheduling of a thread of this process (0: the calling thread), as the
// kernel reports it; policy −1 when it cannot be read (the thread has ended).
struct Scheduling {
    int policy = -1;  // SCHED_OTHER, SCHED_FIFO, SCHED_RR, ...
    int priority = 0;
};
Scheduling scheduling_of(int thread_id = 0) noexcept;

// The calling thread's kernel id (what `scheduling_of` and RealtimeKit take).
int thread_id() noexcept;

}  // namespace tarnvik::platform::priority
