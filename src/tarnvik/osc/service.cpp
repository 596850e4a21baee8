/*
 * Starts the OSC service on a loopback port and stops it again. listen binds the socket and makes
 * the shared counters, stop flag, report target and request queues. It then starts a report thread
 * on a duplicate of the socket and a listener thread on the socket itself, and both read the same
 * stop flag. The report thread sends limiter readings to whichever address the report target
 * holds. The destructor raises the flag, wakes both threads and joins them, listener first.
 */
#include "tarnvik/osc/service.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "tarnvik/base/thread_entry.hpp"
#include "tarnvik/osc/listener.hpp"
#include "tarnvik/player/player.hpp"

namespace tarnvik::osc {

namespace {

constexpr std::chrono::milliseconds REPORT_EVERY{100};

struct Reporter {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<player::Stats> stats;
    std::shared_ptr<ReportTarget> target;
    platform::udp::Socket socket;  // a duplicate of the service's, so reports come from the OSC port
    std::string name;

    bool stopping() const { return stop->load(std::memory_order_acquire); }

    // A stream of reports every 100 ms while the limiter works, closed by one 0.
    // While nobody asks for them the thread sleeps until someone does.
    void run() {
        // A service stopped before this thread ran sends nothing.
        if (stopping()) return;
        bool last_sent_limiting = false;
        while (true) {
            std::this_thread::sleep_for(REPORT_EVERY);
            // The reading is taken every tick, so each report covers only the last 100 ms.
            const float db = stats->limiting_db_osc.take();
            std::unique_lock lock(target->mutex);
            if (!target->to) {
                // The destructor sets the stop flag under this mutex, so this wait cannot miss it.
                target->changed.wait(lock, [&] { return target->to.has_value() || stopping(); });
                // Woken with no target only by the stop.
                if (!target->to) return;
                lock.unlock();
                // What the limiter did while nobody asked is nobody's: the
                // first report covers the 100 ms after the asking.
                stats->limiting_db_osc.take();
                last_sent_limiting = false;
                continue;
            }
            const Address to = *target->to;
            lock.unlock();
            const float rounded = report_db(db);
            // Reports go out while the rounded reading is at least 0.1, plus one more after it
            // falls below. Readings 0.34, 0.06 and 0.02 send 0.3, 0.1 and 0.0, then nothing until
            // the limiter works again.
            const bool limiting = rounded >= 0.1f;
            if (limiting || last_sent_limiting) {
                const std::array<Arg, 2> args{rounded, name};
                socket.send_to(encode("/tq/limiting_db", args), to);
            }
            last_sent_limiting = limiting;
            if (stopping()) return;
        }
    }
};

}  // namespace

PlayerSide PlayerSide::of(const player::Player& player) {
    return PlayerSide{player.events, player.cmd, player.clock, player.lead, player.stats, player.touch};
}

// 1.25 becomes 12.5 tenths, rounds to 13, and is reported as 1.3.
float report_db(float db) noexcept { return std::round(db * 10.0f) / 10.0f; }

std::expected<std::unique_ptr<OscIn>, std::string> listen(std::uint16_t port, PlayerSide player, std::string name,
                                                         std::shared_ptr<PictureColours> pictures) {
    auto bound = platform::udp::Socket::bind_loopback(port);
    if (!bound) {
        if (bound.error().in_use) return std::unexpected(fmt::format("port {} is in use by another program", port));
        return std::unexpected(fmt::format("port {} cannot be opened ({})", port, bound.error().text));
    }
    auto local = bound->local_port();
    if (!local) return std::unexpected(std::move(local.error()));
    auto duplicate = bound->duplicate();
    if (!duplicate) return std::unexpected(std::move(duplicate.error()));
    auto breaker = platform::udp::WaitBreaker::make();
    if (!breaker) return std::unexpected(std::move(breaker.error()));

    // Built with new because the constructor is private to its friend listen.
    std::unique_ptr<OscIn> service(new OscIn);
    service->port = *local;
    service->heard = std::make_shared<std::atomic<std::uint64_t>>(0);
    service->ignored = std::make_shared<std::atomic<std::uint64_t>>(0);
    service->refused = std::make_shared<std::atomic<std::uint64_t>>(0);
    service->stop = std::make_shared<std::atomic<bool>>(false);
    service->live_out = std::make_shared<LiveOut>(service->ignored);
    service->report = std::make_shared<ReportTarget>();
    service->breaker_ = std::make_shared<const platform::udp::WaitBreaker>(std::move(*breaker));
    // Requests let go by a full queue count in ignored, beside messages not understood.
    auto [senders, asks] = ask_channels(service->ignored);
    service->asks = std::move(asks);

    try {
        service->reporter_ = std::thread(
            [reporter = Reporter{service->stop, player.stats, service->report, std::move(*duplicate), name}]() mutable {
                base::guarded("limiting report", [&] { reporter.run(); });
            });
        pthread_setname_np(service->reporter_.native_handle(), "limiting report");
        auto listener = std::make_unique<Listener>(Listener{std::move(player), std::move(senders), service->stop,
                                                            std::move(*bound), service->live_out, service->heard,
                                                            service->ignored, std::move(name), service->report, {},
                                                            service->refused, std::move(pictures),
                                                            service->breaker_});
        // Each thread owns what it reads: the reporter its duplicate socket, the listener the
        // bound socket and the senders, none of which the service keeps.
        service->listener_ = std::thread([listener = std::move(listener)] { listener->run(); });
    } catch (const std::system_error& e) {
        // The destructor stops whichever thread did start.
        return std::unexpected(std::string(e.what()));
    }
    return service;
}

OscIn::~OscIn() {
    // Routing is cut before the threads stop, so live notes go back to the engine from here on.
    live_out->route(nullptr);
    {
        // Under the target's lock: the report thread either sees the flag or is asleep to hear the notice.
        const std::lock_guard lock(report->mutex);
        stop->store(true, std::memory_order_release);
    }
    report->changed.notify_all();
    // Wakes the listener at once; the breaker covers a lost datagram.
    if (breaker_) breaker_->ring();
    platform::udp::send_once(encode("/tq/stop", {}), Address{0x7F000001, port});
    // The listener is joined first; the notice above has already woken the reporter.
    if (listener_.joinable()) listener_.join();
    if (reporter_.joinable()) reporter_.join();
}

}  // namespace tarnvik::osc
