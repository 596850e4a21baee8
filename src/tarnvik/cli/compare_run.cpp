// The compare command: rendered versions of pieces, loudness-matched and
// played in a loop through the sound server, switched from the terminal.
//
//   paths ─► collect, group, find_midi ─► load the first piece ─► Player (Shared, 0.1 s)
//        ─► App ─► MIDI version's sender ─► terminal (raw, alternate screen, mouse) ─► loop
//        ─► terminal restored ─► App dropped (MIDI silenced, player stopped)
//
// SIGINT, SIGTERM and SIGHUP end the loop like `q`, with 128 + the signal; a
// fatal error restores the terminal before the program ends.
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ostream>

#include "tarnvik/base/text.hpp"
#include "tarnvik/base/time_text.hpp"
#include "tarnvik/cli/runners.hpp"
#include "tarnvik/compare/loop.hpp"
#include "tarnvik/midiout/port.hpp"
#include "tarnvik/midiout/time.hpp"
#include "tarnvik/platform/stop_signals.hpp"
#include "tarnvik/platform/terminal.hpp"
#include "tarnvik/player/output_rate.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/fatal.hpp"

namespace tarnvik::compare {
namespace terminal = platform::terminal;

namespace {

constexpr double COMPARE_DELAY_S = 0.1;
constexpr double LIST_FALLBACK_RATE = 48000.0;
constexpr float COMPARE_LIFT_DB = 6.0f;  // what the player's volume of 0 dB adds

// The hook that was set before the compare player's: it runs after the terminal is restored.
std::atomic<tarnvik_core::FailureHook> compare_previous_hook{nullptr};

void compare_failure_hook(std::string_view description) {
    terminal::restore_on_failure();
    if (tarnvik_core::FailureHook before = compare_previous_hook.load()) before(description);
}

std::string compare_lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return lower;
}

std::expected<int, std::string> compare_list(const CompareArgs& args, Streams streams) {
    const double rate = player::output_rate(player::OutputMode::Shared, 0).value_or(LIST_FALLBACK_RATE);
    auto files = collect(args.paths);
    if (!files) return std::unexpected(files.error());
    for (const Set& set : group(*files)) {
        auto loaded = load(set, rate, !args.no_match);
        if (!loaded) return std::unexpected(loaded.error());
        // Names and paths are escaped as the screen draws them: a file name cannot steer the terminal.
        streams.out << fmt::format("{}  ({})\n", base::printable(set.name), frames_time(loaded->control.length, rate));
        for (std::size_t i = 0; i < set.versions.size(); ++i) {
            streams.out << fmt::format("  {}  {:24} {:+5.1f} dB  {}\n", i + 1, base::printable(set.versions[i].name),
                                       i < loaded->gains_db.size() ? loaded->gains_db[i] : 0.0,
                                       base::printable(set.versions[i].file.string()));
        }
    }
    streams.out << std::flush;
    return 0;
}

// Steps 3 to 6: each piece's MIDI file, as one more version, when a port matches.
std::string compare_midi_versions(std::vector<Set>& pieces, const std::string& wanted) {
    std::vector<std::optional<std::filesystem::path>> found;
    bool any = false;
    for (const Set& set : pieces) {
        found.push_back(find_midi(set));
        any = any || found.back().has_value();
    }
    const std::vector<std::string> names = midiout::ports();
    const bool present = std::any_of(names.begin(), names.end(), [&wanted](const std::string& name) {
        return compare_lower(name).find(compare_lower(wanted)) != std::string::npos;
    });
    if (!present) {
        if (!any) return {};
        std::string listed;
        for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
        return fmt::format("no MIDI out: there is no MIDI output port matching '{}' ({})", wanted, listed);
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!found[i]) continue;
        pieces[i].versions.push_back(Version{fmt::format("{} MIDI out", pieces[i].versions.size() + 1), *found[i]});
        pieces[i].midi = found[i];
    }
    return {};
}

// Raw mode, the alternate screen and the mouse while the loop runs; all of it
// undone whatever ends the loop (a fatal error: through the failure hook).
std::expected<void, std::string> compare_on_terminal(App& app, Terminal term) {
    auto raw = terminal::Raw::enter(term.in);
    if (!raw) return std::unexpected(raw.error());
    if (auto entered = terminal::write_all(term.out, terminal::ENTER_SCREEN); !entered) {
        (void)terminal::write_all(term.out, terminal::LEAVE_SCREEN);
        return std::unexpected(entered.error());
    }
    const tarnvik_core::FailureHook before = tarnvik_core::set_failure_hook(compare_failure_hook);
    if (before != compare_failure_hook) compare_previous_hook.store(before);
    auto ran = run_loop(app, term, product::get().cli_name, [] { return platform::StopOnSignals::asked(); });
    (void)terminal::write_all(term.out, terminal::LEAVE_SCREEN);
    return ran;  // raw mode is left as `raw` goes
}

std::expected<int, std::string> compare_play(const CompareArgs& args, Streams streams, Terminal term) {
    const platform::StopOnSignals stop_on_signals;
    streams.err << "loading ...\n" << std::flush;
    auto files = collect(args.paths);
    if (!files) return std::unexpected(files.error());
    std::vector<Set> pieces = group(*files);
    std::string status;
    if (!args.no_midi) status = compare_midi_versions(pieces, args.midi_out);
    const auto rate = player::output_rate(player::OutputMode::Shared, 0);
    if (!rate) return std::unexpected(rate.error());
    auto loaded = load(pieces.front(), *rate, !args.no_match);
    if (!loaded) return std::unexpected(loaded.error());
    auto started = player::Player::start(std::move(loaded->engine), COMPARE_DELAY_S, player::OutputMode::Shared, 0);
    if (!started) return std::unexpected(started.error());

    App app;
    app.player = std::move(*started);
    // The versions play at their own (matched) level: the player's volume of 0 dB lifts by 6 dB.
    app.player->stats->volume_db.store(-COMPARE_LIFT_DB);
    app.pieces = std::move(pieces);
    app.overviews = std::move(loaded->overviews);
    app.gains_db = std::move(loaded->gains_db);
    app.control = loaded->control;
    app.status = status;
    if (!args.no_midi) app.midi_port = args.midi_out;
    app.rate = *rate;
    app.matched = !args.no_match;
    app.start_midi();
    if (args.origin) {
        const auto seconds = midiout::parse_time(*args.origin);
        if (!seconds) return std::unexpected(fmt::format("--origin: cannot read '{}' as a time", base::echoed(*args.origin)));
        if (app.control.length > 0) {
            const double frames = std::max(*seconds * app.rate, 0.0);
            const std::uint64_t frame =
                std::min<std::uint64_t>(app.control.length - 1, static_cast<std::uint64_t>(std::min(frames, 1e18)));
            app.control.origin->store(frame);
            app.control.seek->store(frame);
        }
    }

    auto ran = compare_on_terminal(app, term);
    if (!ran) return std::unexpected(ran.error());
    return platform::StopOnSignals::asked() ? platform::StopOnSignals::status() : 0;
}

}  // namespace

int run(CompareArgs args, Streams streams) {
    auto done = args.list ? compare_list(args, streams) : compare_play(args, streams, Terminal{STDIN_FILENO, STDOUT_FILENO});
    if (done) return *done;
    streams.err << "error: " << base::printable(done.error()) << "\n";
    return 2;
}

}  // namespace tarnvik::compare
