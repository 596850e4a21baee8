// The video command: one MIDI file into one song video.
//
//   --picture? (not built yet) ─► theme ─► the MIDI file ─► title, caption, flags
//     ─► folder (--output's, else Documents/<edition>/videos; --output checked
//        against the inputs) ─► sound parameters ─► make::make on this thread
//     ─► rename to --output ─► one result line
//
// Nothing is written before the job runs; the job leaves its finished video or
// nothing. SIGINT and SIGTERM cancel the job (its work files go) and end the
// command with 128 + the signal; the command prints nothing while it runs.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <ostream>
#include <thread>
#include <vector>

#include "tarnvik/base/job.hpp"
#include "tarnvik/base/text.hpp"
#include "tarnvik/cli/inputs.hpp"
#include "tarnvik/cli/runners.hpp"
#include "tarnvik/cli/video_look.hpp"
#include "tarnvik/folders.hpp"
#include "tarnvik/platform/stop_signals.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik/video/make.hpp"
#include "tarnvik/video/song.hpp"
#include "tarnvik_core/stream/engine.hpp"

namespace tarnvik::video {
namespace {

namespace fs = std::filesystem;

// How often the signal watch looks: a cancel reaches the job within this.
constexpr auto SIGNAL_LOOK = std::chrono::milliseconds(20);

std::expected<draw::ThemeName, std::string> theme_word(std::string_view word) {
    if (base::ascii_iequal(word, "quillo") || base::ascii_iequal(word, "dark")) return draw::ThemeName::Quillo;
    if (base::ascii_iequal(word, "warm")) return draw::ThemeName::Warm;
    if (base::ascii_iequal(word, "light")) return draw::ThemeName::Light;
    return std::unexpected("no theme " + base::quoted(word) + ": quillo, warm or light");
}

// The "Made with" line: the organ edition's name, else the synthesizer's.
std::string made_with(std::string_view edition, bool scribbane) {
    return fmt::format("Made with {}{}", scribbane ? "Scribbane + " : "", edition == "Bellowyn" ? "Bellowyn" : "Quorzel");
}

int fail_video(Streams streams, std::string_view message) {
    streams.err << "error: " << base::printable(message) << "\n";
    return 2;
}

}  // namespace

std::expected<draw::Look, std::string> look_of(const VideoArgs& args, std::string_view edition) {
    auto theme = theme_word(args.theme);
    if (!theme) return std::unexpected(theme.error());
    draw::Look look;
    look.title = args.title ? *args.title : song::title_of(args.input);
    look.second = args.second_line;
    look.caption = made_with(edition, args.scribbane);
    look.tag = !args.no_tag;
    look.card = !args.no_end_card;
    look.bar = !args.no_progress_bar;
    look.landscape = args.landscape;
    look.theme = *theme;
    return look;
}

int run(VideoArgs args, Streams streams) {
    if (args.picture) {
        streams.err << "error: the video command's --picture is not built yet in this version\n";
        return 1;
    }
    auto look = look_of(args, product::get().name);
    if (!look) return fail_video(streams, look.error());
    // A command line names files against the current folder; the job wants the whole path.
    std::error_code unknown;
    fs::path input = fs::absolute(args.input, unknown);
    if (unknown || args.input.empty()) input = args.input;  // refused as it stands
    if (auto refused = make::midi_refused(input, product::get().name)) return fail_video(streams, *refused);

    fs::path folder;
    fs::path output;  // --output made absolute
    if (args.output) {
        if (args.output->empty()) return fail_video(streams, "cannot make an empty path absolute");
        std::error_code error;
        output = fs::absolute(*args.output, error);
        if (error) return fail_video(streams, error.message());
        // Checked before any work: the last rename must never replace the song or the preset file.
        std::vector<fs::path> inputs{input};
        if (args.sound.preset_file) inputs.push_back(*args.sound.preset_file);
        const std::vector<fs::path> outputs{output};
        if (auto distinct = cli::check_outputs(inputs, outputs); !distinct) return fail_video(streams, distinct.error());
        folder = output.parent_path();
    } else {
        folder = documents_folder().value_or(fallback_folder()) / "videos";
    }

    auto params = args.sound.player_params();
    if (!params) return fail_video(streams, params.error());
    make::Job job;
    job.midi = input;
    job.folder = folder;
    job.engine = [sound = args.sound, params = std::move(*params)](double rate) { return sound.engine(params, rate); };
    job.look = std::move(*look);
    job.hardware = !args.software;

    make::Watch watch;
    std::expected<make::Made, std::string> made;
    {
        const platform::StopOnSignals stop_on_signals;
        // The job runs here; a signal reaches it through its cancel flag.
        auto signals = base::Job<bool>::start("video signals", [&watch](base::JobControl& control) {
            while (!control.cancelled()) {
                if (platform::StopOnSignals::asked()) watch.cancel.store(true, std::memory_order_relaxed);
                std::this_thread::sleep_for(SIGNAL_LOOK);
            }
            return true;
        });
        made = make::make(std::move(job), watch);
        signals = {};
        if (!made && platform::StopOnSignals::asked() && made.error() == make::CANCELLED) {
            streams.err << "error: " << make::CANCELLED << "\n";
            return platform::StopOnSignals::status();
        }
    }
    if (!made) return fail_video(streams, made.error());

    std::string shown = made->path.string();
    if (args.output) {
        if (::rename(made->path.c_str(), output.c_str()) != 0)
            return fail_video(streams, fmt::format("{}: {}", args.output->string(), std::strerror(errno)));
        shown = args.output->string();
    }
    streams.out << fmt::format("{} ({:.1f} s, made in {:.1f} s{}): {}\n", base::printable(shown), made->seconds,
                               made->took, made->software ? ", on the system's own encoder after the hardware's failed" : "",
                               made->level);
    return 0;
}

}  // namespace tarnvik::video
