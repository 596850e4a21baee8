// The send command: a MIDI file played in real time to a MIDI output port, for
// whatever instrument listens there; the tool itself makes no sound.
//
//   main thread: song, port, start line, raw terminal ─► wait for a key, the song's end or a signal
//   send thread: the MIDI-out follower, stepped every 1 ms at
//                position = seconds since the start line + from − 0.2
//
// The song starts 0.2 s before the `--from` point so that the follower, which
// watches the position move steadily for 60 ms before it sends, is in step when
// the first message at that point comes due. Whatever ends the run (a key, the
// end, SIGINT or SIGTERM) leaves raw mode and silences the port.
#include <fmt/format.h>

#include <chrono>
#include <ostream>

#include "tarnvik/base/text.hpp"
#include "tarnvik/cli/runners.hpp"
#include "tarnvik/midiout/port.hpp"
#include "tarnvik/midiout/sender.hpp"
#include "tarnvik/midiout/time.hpp"
#include "tarnvik/platform/stop_signals.hpp"
#include "tarnvik/platform/terminal.hpp"

namespace tarnvik {
namespace {

constexpr double LEAD_IN_S = 0.2;  // the song starts this long before `from`
constexpr double TAIL_S = 0.5;     // the run ends this long after the last message
constexpr int KEY_WAIT_MS = 50;

double seconds_since(std::chrono::steady_clock::time_point instant) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - instant;
    return std::max(elapsed.count(), 0.0);
}

}  // namespace

std::expected<int, std::string> send_song(const midiout::SendArgs& args, Streams streams, int keys) {
    if (args.list) {
        for (const std::string& name : midiout::ports()) streams.out << name << "\n";
        return 0;
    }
    const auto from = midiout::parse_time(args.from);
    if (!from) return std::unexpected(fmt::format("--from: cannot read '{}' as a time", base::echoed(args.from)));
    auto song = midiout::Song::load(args.input);
    if (!song) return std::unexpected(song.error());
    const double last_s = song->last_time();
    const double stop_s = song->messages.empty() ? TAIL_S : last_s + TAIL_S;
    auto port = midiout::connect(args.port);
    if (!port) return std::unexpected(port.error());

    streams.err << fmt::format("sending {} to {} from {:.1f} s ({:.1f} s long); any key stops\n",
                               base::printable(args.input.string()), base::printable(port->second), *from, last_s)
                << std::flush;
    const auto began = std::chrono::steady_clock::now();
    const double start_s = *from - LEAD_IN_S;
    const auto position = [began, start_s] { return seconds_since(began) + start_s; };

    const platform::StopOnSignals stop_on_signals;
    auto sender = midiout::Sender::start(std::make_unique<midiout::PortSink>(std::move(port->first)),
                                         std::move(*song), [position] { return midiout::SongAt{true, position()}; });
    auto raw = platform::terminal::Raw::enter(keys);
    if (!raw) return std::unexpected(raw.error());  // the sender silences the port as it goes
    while (position() < stop_s && !platform::StopOnSignals::asked()) {
        if (platform::terminal::key_pressed(keys, KEY_WAIT_MS)) break;
    }
    return platform::StopOnSignals::asked() ? platform::StopOnSignals::status() : 0;
}

}  // namespace tarnvik
