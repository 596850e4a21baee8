// The play command: the instrument without a window, in real time.
//
//   sound options ─► engine at the output's rate ─► player (shared, exclusive, silent) ─► "engine ready"
//                    (an exclusive start that fails falls back to shared, with a line saying why)
//   file ─► file play thread ─► the player's event channel
//   MIDI input ─► its delivery thread (touch curve) ─► the player's event channel
//              (watched once a second: lost, its held keys let go; back, listened to again)
//   OSC on 127.0.0.1 ─► the listener thread ─► the player's event channel
//                       (picture colour requests ─► their own job, answered as the window program does)
//   main thread: once a second the status line; ends after --duration, when
//                the file has ended and its sound died away, or on SIGINT/SIGTERM
//
// The OSC service is stopped, the file play thread stopped and joined and the
// MIDI input closed before the player goes, and the player goes before the sound options it was built
// from. Port names are outside text (any local program chooses its own):
// the listing and the status lines write their control characters as escapes.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <ostream>
#include <thread>

#include "tarnvik/base/text.hpp"
#include "tarnvik/cli/inputs.hpp"
#include "tarnvik/cli/runners.hpp"
#include "tarnvik/live/picture_colours.hpp"
#include "tarnvik/osc/service.hpp"
#include "tarnvik/platform/stop_signals.hpp"
#include "tarnvik/player/midi_in.hpp"
#include "tarnvik/player/output_rate.hpp"
#include "tarnvik/player/play_file.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::play {

namespace {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr float QUIET_PEAK = 1e-5f;
constexpr auto QUIET_FOR = 2s;
constexpr auto CHECK_EVERY = 1s;
constexpr auto SIGNAL_POLL = 20ms;

// Whether the file's sound has died away: no voice, and both peaks below
// QUIET_PEAK at every check for more than QUIET_FOR.
class QuietWatch {
public:
    bool quiet_long_enough(player::Stats& stats, steady::time_point now) {
        if (stats.voices.load(std::memory_order_relaxed) != 0) {
            timing_ = false;
            return false;
        }
        const float peak = std::max(stats.peak_left.take(), stats.peak_right.take());
        if (!(peak < QUIET_PEAK)) {
            timing_ = false;
            return false;
        }
        if (!timing_) {
            timing_ = true;
            since_ = now;
            return false;
        }
        return now - since_ > QUIET_FOR;
    }

private:
    bool timing_ = false;  // quiet at every check since `since_`
    steady::time_point since_{};
};

// Drops the requests that wait for a live state, counting them as ignored:
// the command has none to answer them, and they would pile up while it plays.
void drop_requests(osc::OscIn& service) {
    std::uint64_t dropped = 0;
    const auto drain = [&](auto& receiver) {
        while (receiver.try_recv()) ++dropped;
    };
    drain(service.asks.video);
    drain(service.asks.render);
    drain(service.asks.preset);
    drain(service.asks.channels);
    drain(service.asks.space);
    service.ignored->fetch_add(dropped, std::memory_order_relaxed);
}

// The MIDI input listened to by its full name, watched as the live state
// watches its own: a port gone (the keyboard pulled out, its JACK server
// stopped) is closed, which lets go of the keys it held, and said in one line;
// the port of that name back is listened to again, and that is said too.
void watch_midi_in(player::MidiConnection& input, const std::string& name, player::Player& p, Streams& streams) {
    switch (player::look_at_ports(player::midi_ports(), name, input)) {
        case player::PortLook::Same:
            return;
        case player::PortLook::Gone:
            input.reset();
            streams.err << fmt::format("\nMIDI input '{}' is gone; the keys it held are let go, and it is listened to "
                                       "again as soon as it is back\n",
                                       base::printable(name))
                        << std::flush;
            return;
        case player::PortLook::Back: {
            // A port listed but not opened (busy, or gone again) is tried at the next look.
            auto again = player::connect_midi_thru(p, name, std::make_shared<player::ThruPort>(),
                                                   player::NameMatch::WholeFirst);
            if (!again) return;
            input = std::move(again->first);
            streams.err << fmt::format("\nlistening on MIDI input '{}' again\n", base::printable(again->second))
                        << std::flush;
            return;
        }
    }
}

struct Played {
    std::uint8_t status = 0;  // 0, or 128 + the signal that stopped it
};

std::expected<Played, std::string> play(PlayArgs args, Streams streams) {
    if (!args.file && !args.midi_in && !args.osc_in) {
        return std::unexpected("give a MIDI file to play, or --midi-in PORT (see --list), or --osc-in PORT");
    }
    player::OutputMode mode = args.silent      ? player::OutputMode::Silent
                              : args.exclusive ? player::OutputMode::Exclusive
                                               : player::OutputMode::Shared;
    // A card that cannot be had for this program alone (held by another,
    // refused, absent) leaves the shared output, with a line saying why.
    const auto fall_back = [&](const std::string& why) {
        streams.err << base::printable(why) << "; playing through the system's mixer instead\n" << std::flush;
        mode = player::OutputMode::Shared;
        return player::output_rate(mode, 0);
    };
    std::expected<double, std::string> rate = player::output_rate(mode, 0);
    if (!rate && mode == player::OutputMode::Exclusive) rate = fall_back(rate.error());
    if (!rate) return std::unexpected(rate.error());
    const auto params = args.sound.params();
    if (!params) return std::unexpected(params.error());
    const auto began = steady::now();
    auto engine = args.sound.engine(*params, *rate);
    if (!engine) return std::unexpected(engine.error());
    auto started = player::Player::start(std::move(*engine), args.delay, mode, 0);
    if (!started && mode == player::OutputMode::Exclusive) {
        rate = fall_back(started.error());
        if (!rate) return std::unexpected(rate.error());
        engine = args.sound.engine(*params, *rate);  // the first went with the failed start
        if (!engine) return std::unexpected(engine.error());
        started = player::Player::start(std::move(*engine), args.delay, mode, 0);
    }
    if (!started) return std::unexpected(started.error());
    std::unique_ptr<player::Player>& p = *started;
    p->stats->volume_db.store(args.volume, std::memory_order_relaxed);
    // The delay in use: the asked one held to the mode's floor and raised to fit the device's period.
    const double delay_ms = std::round(static_cast<double>(p->lead) * 10'000.0 / *rate) / 10.0;
    streams.err << fmt::format("engine ready in {:.1f}s; output {} at {} Hz; delay {} ms\n",
                               std::chrono::duration<double>(steady::now() - began).count(),
                               base::printable(p->output_name()), tarnvik_core::numbers::text(*rate),
                               tarnvik_core::numbers::text(delay_ms))
                << std::flush;

    player::MidiConnection midi_in;  // none without --midi-in, or while its port is gone
    std::string midi_in_name;        // the port's full name, waited for while it is gone
    if (args.midi_in) {
        auto connected = player::connect_midi(*p, *args.midi_in);
        if (!connected) return std::unexpected(connected.error());
        midi_in = std::move(connected->first);
        midi_in_name = std::move(connected->second);
        streams.err << fmt::format("listening on MIDI input '{}'\n", base::printable(midi_in_name)) << std::flush;
    }

    // Declared before the service, so it goes after it: its job is cancelled and waited for last.
    std::shared_ptr<osc::PictureColours> pictures;
    std::unique_ptr<osc::OscIn> osc_in;
    if (args.osc_in) {
        pictures = live::video_picture_colours();
        auto listening =
            osc::listen(*args.osc_in, osc::PlayerSide::of(*p), std::string(product::get().name), pictures);
        if (!listening) return std::unexpected("OSC: " + listening.error());
        osc_in = std::move(*listening);
        streams.err << fmt::format("listening for OSC on 127.0.0.1:{}\n", osc_in->port) << std::flush;
    }

    std::optional<player::FilePlayback> file_play;
    if (args.file) {
        auto song = cli::read_song(*args.file, std::nullopt);
        if (!song) return std::unexpected(song.error());
        file_play.emplace(player::play_file(*p, std::move(*song)));
    }
    std::optional<std::uint64_t> frame_limit;
    if (args.duration) frame_limit = tarnvik_core::numbers::saturate<std::uint64_t>(*args.duration * *rate);

    const platform::StopOnSignals stop_on_signals;
    player::Stats& stats = *p->stats;
    const player::Clock& clock = *p->clock;
    QuietWatch quiet;
    for (;;) {
        const auto wake = steady::now() + CHECK_EVERY;
        while (steady::now() < wake && !platform::StopOnSignals::asked()) std::this_thread::sleep_for(SIGNAL_POLL);
        if (platform::StopOnSignals::asked()) {
            // Closed from outside: nothing more is said, the player still stops cleanly.
            streams.err << "\n" << std::flush;
            osc_in.reset();
            file_play.reset();
            midi_in.reset();
            return Played{platform::StopOnSignals::status()};
        }
        if (args.midi_in) watch_midi_in(midi_in, midi_in_name, *p, streams);
        const std::uint64_t played = clock.played.load(std::memory_order_relaxed);
        streams.err << fmt::format("\r{:7.1f}s  voices {:3}  engine load {:5.1f}% of real time  underruns {}  late events {}   ",
                                   static_cast<double>(played) / clock.rate, stats.voices.load(),
                                   static_cast<double>(stats.load.load()) / 10.0, stats.dropouts.load(),
                                   stats.late_notes.load())
                    << std::flush;
        if (osc_in) {
            drop_requests(*osc_in);
            streams.err << fmt::format("OSC messages {} (ignored {})   ", osc_in->heard->load(), osc_in->ignored->load())
                        << std::flush;
        }
        if (frame_limit && played >= *frame_limit) break;
        if (file_play && file_play->done() && played > file_play->end_frame() + p->ahead &&
            quiet.quiet_long_enough(stats, steady::now())) {
            break;
        }
    }
    const std::uint64_t played = clock.played.load(std::memory_order_relaxed);
    streams.err << fmt::format("\ndone: {:.1f}s played, underruns {}, late events {}\n",
                               static_cast<double>(played) / clock.rate, stats.dropouts.load(), stats.late_notes.load())
                << std::flush;
    osc_in.reset();
    file_play.reset();
    midi_in.reset();
    return Played{};
}

}  // namespace

int run(PlayArgs args, Streams streams) {
    if (args.list) {
        if (auto found = platform::midi::port_layer_found(); !found) {
            streams.err << "error: no MIDI inputs to list: " << found.error() << "\n";
            return 2;
        }
        streams.out << "MIDI inputs:\n";
        for (const std::string& name : player::midi_ports()) streams.out << "  " << base::printable(name) << "\n";
        streams.out << std::flush;
        return 0;
    }
    const auto played = play(std::move(args), streams);
    if (!played) {
        streams.err << "error: " << base::printable(played.error()) << "\n";
        return 2;
    }
    return played->status;
}

}  // namespace tarnvik::play
