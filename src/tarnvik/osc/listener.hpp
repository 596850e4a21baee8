#pragma once
// The OSC listener: the thread that owns the receiving side of the service's
// socket. For each datagram it reads the player's frame once, decodes the
// messages into one list kept from datagram to datagram, gives each its
// meaning and carries it out: events to the player (or, while routed, bytes to
// the MIDI router), requests to the window thread, picture colour requests to
// the picture colours' queue, pongs at once. A datagram is heard only when the
// socket it came from is the program's own user's (the kernel's socket table
// says whose): any other is dropped unread, unanswered, and counted in
// `refused`. The messages of a bundle timed more than MOST_AHEAD_S ahead are
// refused at the door: counted as ignored, never carried out or kept.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tarnvik/osc/asks.hpp"
#include "tarnvik/osc/picture_colours.hpp"
#include "tarnvik/osc/service.hpp"
#include "tarnvik/platform/udp.hpp"

namespace tarnvik::osc {

// How far ahead a bundle may be timed. Every other producer of the player's
// events (MIDI input, the file play, the transport, the take replay) sends
// them at most the player's lead (2 s at most, or a device period more) ahead
// of their frame; a bundle's delay comes on top of that lead. Ten seconds
// leave a sender room to time a few bars ahead at a slow tempo, and keep what
// a flood can put into the player's schedule to what falls due within them.
inline constexpr double MOST_AHEAD_S = 10.0;

// A bundle's delay in seconds: its NTP time tag less the wall clock's now (NTP
// seconds); 0 when that is negative. Past MOST_AHEAD_S the bundle is refused.
double bundle_delay_s(std::uint64_t tag, double now_ntp_s) noexcept;
// The wall clock's now in NTP seconds (since 1900).
double ntp_now_s() noexcept;

struct Listener {
    PlayerSide player;
    AskSenders asks;
    std::shared_ptr<std::atomic<bool>> stop;
    platform::udp::Socket socket;
    std::shared_ptr<LiveOut> live_out;
    std::shared_ptr<std::atomic<std::uint64_t>> heard;
    std::shared_ptr<std::atomic<std::uint64_t>> ignored;
    std::string name;  // the instrument's, in pongs
    std::shared_ptr<ReportTarget> report;
    std::vector<Message> messages;  // kept from datagram to datagram
    std::shared_ptr<std::atomic<std::uint64_t>> refused =
        std::make_shared<std::atomic<std::uint64_t>>(0);  // datagrams from another user's socket
    // Answers "/tq/picture_color" (none: such requests go unanswered); kept by the service's owner.
    std::shared_ptr<PictureColours> pictures = nullptr;
    // Rung with the stop flag: the listener then waits for datagrams without
    // a time-out. None: it looks at the flag every 100 ms besides.
    std::shared_ptr<const platform::udp::WaitBreaker> breaker = nullptr;

    // Receives until the stop flag is found set, hearing only the user's own datagrams.
    void run();
    // Carries out one datagram from `from`.
    void hear(std::span<const std::uint8_t> datagram, const Address& from);

    void carry_out(const Message& message, Ask&& meaning, std::uint64_t frame, Due due, const Address& from);
};

}  // namespace tarnvik::osc
