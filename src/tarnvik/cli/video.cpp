// The video command: one MIDI file into one song video.
//
//   theme ─► the MIDI file ─► title, caption, flags ─► picture: its look,
//     position and the note colour (the picture's own unless given)
//     (the song checked first, so a refused song decodes no picture)
//     ─► folder (beside what --output replaces, else Documents/<edition>/videos;
//        --output checked against the song, the preset file and the picture)
//     ─► sound parameters ─► make::make on this thread, which writes --output
//        by the whole-file writer's rule (a device or FIFO written straight,
//        a link's target replaced), never into one of the inputs even when a
//        link was re-pointed meanwhile ─► one result line
//
// Nothing is written before the job runs; the job leaves its finished video or
// nothing. SIGINT and SIGTERM cancel the job (its work files go) and end the
// command with 128 + the signal, also while a FIFO's reader is awaited; the
// command prints nothing while it runs. A pipe whose reader left fails the
// save (the program ignores SIGPIPE).
#include <algorithm>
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
#include "tarnvik/platform/write_whole.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik/video/hand.hpp"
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

std::expected<draw::PictureLook, std::string> picture_look_word(std::string_view word) {
    std::string lower(word);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "as-is" || lower == "as is" || lower == "asis") return draw::PictureLook::AsIs;
    if (lower == "dim" || lower == "dimmed") return draw::PictureLook::Dimmed;
    if (lower == "blur" || lower == "blurred" || lower == "blurred and dimmed") return draw::PictureLook::Blurred;
    return std::unexpected("no picture look " + base::quoted(word) + ": as-is, dimmed or blurred");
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

std::expected<void, std::string> picture_of(const VideoArgs& args, draw::Look& look) {
    if (args.picture) {
        auto picture_look = picture_look_word(args.picture_look);
        if (!picture_look) return std::unexpected(picture_look.error());
        // A command line names files against the current folder; the picture's checks want the whole path.
        std::error_code unknown;
        look.picture = args.picture->empty() ? *args.picture : fs::absolute(*args.picture, unknown);
        if (unknown) look.picture = *args.picture;  // refused as it stands
        look.picture_look = *picture_look;
        look.position = static_cast<double>(std::clamp<std::int64_t>(args.picture_position, 0, 1000)) / 1000.0;
    }
    const std::string_view colour = args.note_color ? std::string_view(*args.note_color) : std::string_view();
    if (base::ascii_iequal(colour, "colors")) {
        look.note_colour.reset();
    } else if (!colour.empty()) {
        const auto hex = hand::hex_colour(colour);
        if (!hex) return std::unexpected(fmt::format("The video's note color must be colors or #RRGGBB, not \u201c{}\u201d.", colour));
        look.note_colour = *hex;
    } else if (look.picture) {
        auto own = hand::picture_colour(*look.picture);
        if (!own) return std::unexpected(own.error());
        look.note_colour = *own;
    }
    return {};
}

int run(VideoArgs args, Streams streams) { return run(std::move(args), streams, make::TestSettings{}); }

int run(VideoArgs args, Streams streams, make::TestSettings test) {
    auto look = look_of(args, product::get().name);
    if (!look) return fail_video(streams, look.error());
    // A command line names files against the current folder; the job wants the whole path.
    std::error_code unknown;
    fs::path input = fs::absolute(args.input, unknown);
    if (unknown || args.input.empty()) input = args.input;  // refused as it stands
    if (auto refused = make::midi_refused(input, product::get().name)) return fail_video(streams, *refused);
    // The song's own checks before the picture is opened: a refused song costs no decoding.
    if (auto refused = make::song_refused(input)) return fail_video(streams, *refused);
    if (auto chosen = picture_of(args, *look); !chosen) return fail_video(streams, chosen.error());

    const fs::path videos = documents_folder().value_or(fallback_folder()) / "videos";
    fs::path folder = videos;
    std::optional<fs::path> output;  // --output made absolute
    std::vector<fs::path> inputs;    // what --output may never replace
    if (args.output) {
        if (args.output->empty()) return fail_video(streams, "cannot make an empty path absolute");
        std::error_code error;
        output = fs::absolute(*args.output, error);
        if (error) return fail_video(streams, error.message());
        // Checked before any work: the video must never replace the song, the preset file or the picture.
        inputs.push_back(input);
        if (args.sound.preset_file) inputs.push_back(*args.sound.preset_file);
        if (look->picture) inputs.push_back(*look->picture);
        const std::vector<fs::path> outputs{*output};
        if (auto distinct = cli::check_outputs(inputs, outputs); !distinct) return fail_video(streams, distinct.error());
        // The whole-file writer's rule, as render keeps it: the job works beside
        // what the video replaces (a link's target), and for a device or FIFO,
        // which receives the finished bytes, in the user's videos folder.
        auto target = platform::write_target(*output);
        if (!target) return fail_video(streams, target.error());
        if (target->kind != platform::TargetKind::Straight) folder = target->path.parent_path();
    }

    auto params = args.sound.player_params();
    if (!params) return fail_video(streams, params.error());
    make::Job job;
    job.midi = input;
    job.folder = folder;
    job.engine = [sound = args.sound, params = std::move(*params)](double rate) { return sound.engine(params, rate); };
    job.look = std::move(*look);
    job.hardware = !args.software;
    job.output = output;
    job.inputs = std::move(inputs);  // checked again as the video is finished
    job.test = std::move(test);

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

    // The name as the user wrote it.
    const std::string shown = args.output ? args.output->string() : made->path.string();
    streams.out << fmt::format("{} ({:.1f} s, made in {:.1f} s{}): {}\n", base::printable(shown), made->seconds,
                               made->took, made->software ? ", on the system's own encoder after the hardware's failed" : "",
                               made->level);
    return 0;
}

}  // namespace tarnvik::video
