// Building the live state, step by step in the order the start needs.
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/preset_ids.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "tarnvik/base/environment.hpp"
#include "tarnvik/base/utf8.hpp"
#include "tarnvik/folders.hpp"
#include "tarnvik/live/save_preset.hpp"
#include "tarnvik/live/settings.hpp"
#include "tarnvik/live/start_choices.hpp"
#include "tarnvik/midiout/port.hpp"
#include "tarnvik/platform/cpu_time.hpp"
#include "tarnvik/platform/midi_ports.hpp"
#include "tarnvik/player/keys.hpp"
#include "tarnvik/player/midi_in.hpp"
#include "tarnvik/player/output_rate.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/presets.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/stream/engine.hpp"

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using player::OutputMode;

// The kept preset's engines are waited for this long at start, at most.
constexpr auto KEPT_PRESET_WAIT = 30s;
constexpr auto START_PUMP_STEP = 2ms;
using tarnvik_core::stream::layers::LayerMix;
using tarnvik_core::stream::layers::LayerSettings;

bool has_text(std::string_view text) {
    return std::ranges::any_of(text, [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
}

// The name a preset file's sound goes by: its file name without the last
// extension, as text (a byte sequence that is not UTF-8 shows as U+FFFD).
std::string stem_name(const fs::path& file) {
    if (!file.has_filename()) return "";
    return base::lossy(file.stem().string());
}

// The render-ahead the live state keeps: one that is not a number takes the
// mode's floor; any other is held to 0..2 s and, in a run with settings,
// raised to the mode's floor.
double live_delay_s(double delay_s, OutputMode mode, bool with_settings) {
    if (std::isnan(delay_s)) return player::piece_floor_s(mode);
    const double usable = player::usable_delay(delay_s);
    return with_settings ? std::max(usable, player::piece_floor_s(mode)) : usable;
}

// A layer mixer for `rate_hz` with the first engine in slot A.
std::expected<std::unique_ptr<LayerMix>, std::string> first_mix(const Seams& seams, const EngineSpec& spec,
                                                                const tarnvik_core::params::Params& params,
                                                                double rate_hz) {
    auto engine = seams.build_engine(spec, params, rate_hz);
    if (!engine) return std::unexpected(std::move(engine.error()));
    auto mix = std::make_unique<LayerMix>(rate_hz);
    mix->set(0, std::move(*engine), LayerSettings{});
    return mix;
}

}  // namespace

App::App(Seams seams) : seams_(std::move(seams)) {}

// The sides go in the reverse of their order (app.hpp), each before the sides
// it references, and the player after them all. What needs a set order besides
// stops here first, in this order:
App::~App() {
    // A take being recorded is written, and the take writers and the replay end,
    // while the player and the MIDI thru port they play on still run.
    if (output_record_.player) takes_.close_takes();
    // The OSC service goes first of the sides' threads, its part render just
    // before it: no request of the companion arrives while the rest stops.
    osc_.close();
    // A video still being made is cancelled and waited for (2 s at most) before
    // the file side goes: it renders the file the side holds.
    video_.close();
    // The file's render and the threads that play it end before the player goes.
    file_.close();
    // The MIDI input's connection ends before the player its notes go to.
    (void)midi_.let_go_of_input();
}

std::expected<std::unique_ptr<App>, std::string> App::open(LiveArgs args, Seams seams) {
    // 1. Starting parameters: the first layer of the chosen preset, adjusted.
    auto start_params = args.sound.player_params();
    if (!start_params) return std::unexpected(std::move(start_params.error()));

    // 2.-5. Output mode, settings file, sliders view and delay. In a run without
    // settings (the plug-in, or no application-data folder) the delay is used as
    // it came and nothing is read or kept.
    const bool host = args.host_rate.has_value();
    OutputMode mode = OutputMode::Host;
    std::optional<fs::path> settings_path;
    std::uint8_t sliders = FIRST_RUN_SLIDERS;
    double delay_s = args.delay;
    if (!host) {
        settings_path = args.settings ? args.settings : usual_settings_path();
        sliders = USUAL_SLIDERS;
        if (settings_path) {
            std::error_code unknown;
            sliders = sliders_view(setting(*settings_path, "sliders"), fs::exists(*settings_path, unknown));
        }
        const std::optional<std::string> kept_output =
            settings_path ? setting(*settings_path, "output") : std::nullopt;
        mode = start_output(args.silent, args.exclusive, kept_output);
        if (settings_path) delay_s = start_delay(args.delay, setting(*settings_path, "delay"));
    }

    // 6.-9. Output rate, mixer with the first engine, and player. An exclusive
    // device that cannot be asked or started leaves the system's mixer, which
    // starts again from its own rate with a new mixer and first engine.
    const std::uint32_t host_rate = args.host_rate.value_or(0);
    const bool with_settings = settings_path.has_value();
    EngineSpec spec{args.sound.seed, 0.0, quality_level(args.sound.quality)};
    std::optional<std::string> exclusive_problem;
    std::expected<double, std::string> rate;
    std::expected<std::unique_ptr<player::Player>, std::string> started;
    for (;;) {
        rate = output_rate_for(seams.devices, mode, host_rate);
        if (rate) {
            auto mix = first_mix(seams, spec, *start_params, *rate);
            if (!mix) return std::unexpected(std::move(mix.error()));
            started = player::Player::start(std::move(*mix), live_delay_s(delay_s, mode, with_settings), mode,
                                            host_rate, seams.devices);
            if (started) break;
        }
        std::string& problem = rate ? started.error() : rate.error();
        if (mode != OutputMode::Exclusive) {
            // The system's mixer, when it cannot be asked either, is told of as the exclusive device's problem.
            if (!rate && exclusive_problem) return std::unexpected(std::move(*exclusive_problem));
            return std::unexpected(std::move(problem));
        }
        exclusive_problem = std::move(problem);
        mode = OutputMode::Shared;
    }

    // 10. Volume, delay and dynamics.
    (*started)->stats->volume_db.store(0.0f, std::memory_order_relaxed);
    delay_s = live_delay_s(delay_s, mode, with_settings);
    spec.dynamics = with_settings ? start_dynamics(setting(*settings_path, "dynamics")) : START_DYNAMICS_DB;

    std::unique_ptr<App> app(new App(std::move(seams)));
    App& live = *app;
    live.output_record_.player = std::move(*started);

    // 11. The starting preset's name.
    const std::string preset_name =
        args.sound.preset_file ? stem_name(*args.sound.preset_file) : shown_name(args.sound.preset);

    // 12. What earlier runs chose.
    std::optional<std::string> kept_preset;
    std::optional<std::string> kept_midi_in;
    if (settings_path) {
        kept_midi_in = setting(*settings_path, "midi_in");
        kept_preset = setting(*settings_path, "preset");
    }
    live.midi_out_.set_port(args.midi_out ? *args.midi_out
                            : settings_path ? setting(*settings_path, "midi_out").value_or("")
                                            : "");
    // A port named on the command line by part of its name stands for the
    // port that opening it would find, so that it counts as connected.
    if (args.midi_out && !args.midi_out->empty()) {
        const std::vector<std::string> outputs = midiout::ports();
        if (auto found = platform::midi::choose_port(outputs, *args.midi_out, true)) live.midi_out_.set_port(outputs[*found]);
    }

    // 13. Data home, recordings, OSC port, the command line's video.
    live.core_.home = args.home.value_or(fs::path());
    live.core_.recordings = args.home ? *args.home / "recordings" : fs::path("recordings");
    if (args.home) sweep_left_parts(*args.home, live.core_.recordings, settings_path);
    live.osc_.set_port(host ? 0 : args.osc_in);
    // The command line's video waits for the first tick; a --preset typed with
    // it is the video's sound, read from a copy of the sound options.
    if (!host && args.video.make_video) {
        std::optional<SoundArgs> video_sound;
        if (args.video.preset) {
            video_sound = args.sound;
            video_sound->preset = preset_id(*args.video.preset);
        }
        live.video_.ask_video(args.video, std::move(video_sound));
    }
    live.core_.stats.since = live.now();

    // 14. Test and statistics switches.
    if (base::environment_is("TARNVIK_TEST_NO_KEYS", "1")) player::KEYS_OFF.store(true, std::memory_order_relaxed);
    live.core_.stats.cpu_seconds = platform::process_cpu_seconds();
    const StatsSwitches switches = stats_switches(std::getenv("TARNVIK_STATS_LOG"), std::getenv("TARNVIK_MEASURE"));
    if (switches.measure) tarnvik_core::stream::set_measuring(true);
    live.core_.stats.log = switches.log;
    if (switches.log) start_log(*switches.log);

    // 15. The rest of the live state.
    live.core_.settings_path = settings_path;
    live.output_record_.mode = mode;
    live.output_record_.delay_s = delay_s;
    live.output_record_.rate_hz = *rate;
    live.output_record_.host_rate = host_rate;
    live.sound_.bank().start(spec, *start_params, preset_name);
    live.sound_.knobs().start(sliders);

    // 16. A layered starting preset goes into the slots at once.
    auto chosen = args.sound.chosen();
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    if (*chosen && (*chosen)->layered) {
        for (LayerPreset& layer : (*chosen)->layers) {
            if (auto adjusted = args.sound.adjust(layer.params); !adjusted) {
                return std::unexpected(std::move(adjusted.error()));
            }
        }
        live.sound_.bank().load_layers(std::move((*chosen)->layers), preset_name);
        live.sound_.bank().forget_layout();  // nothing to undo at start
    }

    // 17. The preset kept from the last run, when the sound options chose none.
    // The window opens with its engines built, or after 30 s at most.
    if (!*chosen && kept_preset && live.presets_.open_kept_preset(*kept_preset)) live.settle_sound();

    // 18. The MIDI input named on the command line, or the one kept, with what
    // it says added after the status line as it was. A kept name is matched
    // whole first, so that it finds its own keyboard among longer names.
    {
        std::string before = live.status_.take();
        if (args.midi_in) {
            live.midi_.connect_midi(*args.midi_in);
        } else if (kept_midi_in && has_text(*kept_midi_in)) {
            live.midi_.reconnect_midi(*kept_midi_in, player::midi_ports());
        }
        std::string said = live.status_.take();
        live.status_.set(std::move(before));
        if (!said.empty()) live.say(said);
    }

    // 19. Without an input, the curve kept for no input.
    if (!live.midi_.connected()) live.midi_.load_touch("");

    // 20. A first run keeps its sliders view.
    if (settings_path && !setting(*settings_path, "sliders")) {
        keep_setting(*settings_path, "sliders", std::to_string(sliders));
    }

    // 21. The OSC listener on its port.
    live.osc_.listen_osc();
    // 22. The file given on the command line.
    if (args.file) live.midi_out_.open_file(*args.file, false);

    // 23. Notices.
    if (args.home) {
        if (auto note = fallback_note(*args.home)) live.say(*note);
    }
    if (settings_path && !live.midi_out_.port().empty()) {
        const std::string wanted = platform::midi::lowered(live.midi_out_.port());
        const std::vector<std::string> outputs = midiout::ports();
        if (std::ranges::none_of(outputs, [&](const std::string& port) { return platform::midi::lowered(port) == wanted; })) {
            live.say(fmt::format("The MIDI port “{}” isn't connected. Choose another.", live.midi_out_.port()));
        }
    }
    const player::Player& playing = live.output_.player();
    const std::string_view name = product::get().name;
    if (exclusive_problem) {
        live.status_.set(fmt::format("Exclusive mode isn't available ({}). {} plays through the system's mixer.",
                                         *exclusive_problem, name));
    } else if (mode == OutputMode::Exclusive) {
        live.status_.set(
            fmt::format("Output: {}, for {} alone. No other program sounds on it meanwhile.", playing.device, name));
    }
    if (playing.raised) live.say(longer_lead_sentence(playing));

    return app;
}

void App::say(std::string_view message) { status_.say(message); }

void App::settle_sound() {
    const Instant began = now();
    while (sound_.bank().settling() && now() - began < KEPT_PRESET_WAIT) {
        tick();
        seams_.clock->wait(START_PUMP_STEP);
    }
}

void App::ask_quit() {
    box_side_.open<dialog::Confirm>(QUIT_LABEL, then::Quit{}, "There are unsaved changes. Exit without saving?");
}

}  // namespace tarnvik::live
