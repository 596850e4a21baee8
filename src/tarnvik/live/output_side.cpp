// The output mode, the render-ahead delay and the dynamic range of the live
// state, and the restart of the player that the first two need: a player
// cannot change its mode or delay in place, so a new one starts and takes over
// everything that belonged to the old one.
//
//   restart ─ either mode Exclusive ─► old player lets go of its device
//           │                          ─► wanted ─fail─► current ─fail─► Shared ─fail─► failure (old plays on, mute)
//           └ otherwise ─► wanted, started while the old one still plays ─fail─► failure (nothing changed)
//   new player ─► MIDI input and OSC closed ─► old render thread joined ─► its takes collected ─► old player dropped
//              ─► touch, mode, volume, mute ─► every slot rebuilt ─► MIDI input reconnected ─► OSC again
//
// The volume, the mute switch and the meters live here too: they act on the
// player's shared statistics, and a new player takes the first two over.
#include "tarnvik/live/output_side.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "tarnvik/live/midi_out.hpp"
#include "tarnvik/live/midi_side.hpp"
#include "tarnvik/live/osc_side.hpp"
#include "tarnvik/live/take_desk.hpp"
#include "tarnvik/live/settings.hpp"
#include "tarnvik/live/sound/slot_bank.hpp"
#include "tarnvik/platform/cpu_time.hpp"
#include "tarnvik/player/output_rate.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::live {
namespace {

using player::OutputMode;
using tarnvik_core::stream::layers::LayerMix;

constexpr double DELAY_STEPS_PER_S = 200.0;  // delays go in steps of 5 ms
constexpr double LONGEST_DELAY_S = 2.0;
constexpr double DYNAMICS_LEAST_DB = 6.0;
constexpr double DYNAMICS_MOST_DB = 60.0;
// Under this the player renders in pieces and a full chord may still drop out.
constexpr double SHORT_DELAY_S = 0.03;
constexpr double VOLUME_STEP_DB = 1.0;
constexpr double VOLUME_LIMIT_DB = 18.0;

// A delay that is not a number takes the mode's floor; any other is raised to it.
double floored_delay_s(double delay_s, OutputMode mode) {
    const double floor_s = player::piece_floor_s(mode);
    return std::isnan(delay_s) ? floor_s : std::max(delay_s, floor_s);
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return out;
}

double ms(double seconds) { return seconds * 1000.0; }

}  // namespace

std::expected<double, std::string> output_rate_for(const player::Devices& devices, OutputMode mode,
                                                   std::uint32_t host_rate) {
    if (devices.rate) return *devices.rate;
    return player::output_rate(mode, host_rate);
}

std::string longer_lead_sentence(const player::Player& playing) {
    const double rate = playing.clock->rate;
    const auto frames_ms = [&](std::uint64_t frames) { return static_cast<double>(frames) / rate * 1000.0; };
    return fmt::format(
        "{} takes {:.0f} ms of sound at a time, so {} plays {:.0f} ms after the keys here instead of {:.0f} (no "
        "dropouts).",
        playing.device, frames_ms(playing.period), product::get().name, frames_ms(playing.lead),
        frames_ms(playing.ahead));
}

OutputSide::OutputSide(Context ctx, MidiSide& midi, const MidiOutSide& midi_out, TakeDesk& takes, OscSide& osc,
                       SlotBank& bank)
    : ctx_(ctx),
      midi_(midi),
      midi_out_(midi_out),
      takes_(takes),
      osc_(osc),
      bank_(bank) {
    meters_.hold_at = ctx_.now();
}

std::expected<std::unique_ptr<player::Player>, std::string> OutputSide::start_player(double delay_s, OutputMode mode,
                                                                             std::uint32_t host_rate) {
    auto rate = output_rate_for(ctx_.seams.devices, mode, host_rate);
    if (!rate) return std::unexpected(std::move(rate.error()));
    player::Devices devices = ctx_.seams.devices;
    devices.rate = *rate;  // asked once: the mixer and the player run at the same rate
    return player::Player::start(std::make_unique<LayerMix>(*rate), floored_delay_s(delay_s, mode), mode, host_rate,
                                 std::move(devices));
}

Restarted OutputSide::restart(double delay_s, OutputMode mode, std::uint32_t host_rate) {
    const OutputMode current = output_.mode;
    const std::uint32_t current_rate = output_.host_rate;
    std::optional<std::string> remark;
    OutputMode running = mode;
    std::uint32_t running_rate = host_rate;

    auto started = [&]() -> std::expected<std::unique_ptr<player::Player>, std::string> {
        if (mode != OutputMode::Exclusive && current != OutputMode::Exclusive) {
            return start_player(delay_s, mode, host_rate);  // the old player plays on meanwhile
        }
        // A card taken for one program alone opens only once the old player has let go of it.
        output_.player->release_output();
        auto wanted = start_player(delay_s, mode, host_rate);
        if (wanted) return wanted;
        const std::string reason = std::move(wanted.error());
        const bool current_differs = current != mode || (current == OutputMode::Host && current_rate != host_rate);
        if (current_differs) {
            if (auto kept = start_player(delay_s, current, current_rate)) {
                running = current;
                running_rate = current_rate;
                remark = reason;
                return kept;
            }
        }
        // The system's mixer last, unless it was wanted or was just tried as the current mode.
        const bool shared_tried = current_differs && current == OutputMode::Shared;
        if (mode != OutputMode::Shared && !shared_tried) {
            if (auto shared = start_player(delay_s, OutputMode::Shared, 0)) {
                running = OutputMode::Shared;
                running_rate = 0;
                remark = reason;
                return shared;
            }
        }
        return std::unexpected(reason);
    }();
    if (!started) return std::unexpected(std::move(started.error()));
    std::unique_ptr<player::Player> next = std::move(*started);

    // Nothing may send to the old player once its threads are gone.
    std::optional<std::string> input = midi_.let_go_of_input();
    osc_.stop();

    // A take in progress ends at once; the render thread stops before its last
    // messages are collected, so the take keeps everything it recorded.
    player::Player& old = *output_.player;
    for (int i = 0; i < 2; ++i) (void)old.cmd.send(player::Cmd{player::Cmd::Record{std::nullopt, false}});
    old.stop_rendering();
    takes_.collect_takes(true);  // written here, before the old player goes
    output_.player = std::move(next);

    player::Player& playing = *output_.player;
    playing.touch->fill(midi_.touch());
    output_.mode = running;
    output_.host_rate = running_rate;
    output_.rate_hz = playing.clock->rate;
    playing.stats->muted.store(output_.muted, std::memory_order_relaxed);
    playing.stats->volume_db.store(static_cast<float>(volume_db_), std::memory_order_relaxed);

    // Builds in flight were made for the old rate; the caller's sentence outlives the engines' arrival.
    bank_.restart_builds();

    if (input) midi_.connect_midi(*input, player::NameMatch::WholeFirst);
    osc_.listen_osc();  // on the new player, whether or not it listened before

    output_.delay_s = static_cast<double>(playing.ahead) / playing.clock->rate;
    return remark;
}

void OutputSide::set_output(bool exclusive) {
    const OutputMode mode = exclusive ? OutputMode::Exclusive : OutputMode::Shared;
    if (mode == output_.mode) return;
    const Restarted restarted = restart(floored_delay_s(output_.delay_s, mode), mode, 0);
    if (!restarted) {
        ctx_.report.set(restarted.error());
        return;
    }
    if (*restarted) {
        ctx_.report.set(
            fmt::format("The output is still {}: {}.", lower(player::output_mode_name(output_.mode)), **restarted));
        return;
    }
    if (core_.settings_path) keep_setting(*core_.settings_path, "output", exclusive ? "exclusive" : "shared");
    const player::Player& playing = *output_.player;
    ctx_.report.set(exclusive ? fmt::format("Output: {}, for {} alone. No other program sounds on it meanwhile.",
                                             playing.device, product::get().name)
                               : fmt::format("Output: {}, shared with other programs.", playing.device));
}

void OutputSide::set_delay(double seconds) {
    const double floor_s = player::piece_floor_s(output_.mode);
    const double stepped_s = std::round(seconds * DELAY_STEPS_PER_S) / DELAY_STEPS_PER_S;
    const double wanted_s = std::min(std::max(stepped_s, floor_s), LONGEST_DELAY_S);
    if (std::abs(wanted_s - output_.delay_s) < 1e-9) return;

    const Restarted restarted = restart(wanted_s, output_.mode, output_.host_rate);
    if (!restarted) {
        ctx_.report.set(restarted.error());
        return;
    }
    if (*restarted) {
        ctx_.report.set(fmt::format("Delay {:.0f} ms. {} now plays through the system's mixer: {}.",
                                     ms(output_.delay_s), product::get().name, **restarted));
        return;
    }
    if (core_.settings_path) keep_setting(*core_.settings_path, "delay", fmt::format("{:.3f}", output_.delay_s));
    const player::Player& playing = *output_.player;
    std::string_view warning;
    if (playing.pieces && output_.delay_s < SHORT_DELAY_S) {
        warning = output_.mode == OutputMode::Exclusive
                      ? " That's short: a full chord can still drop out under 20 ms, so watch the dropouts."
                      : " That's short: a full chord can still drop out under 30 ms, so watch the dropouts.";
    } else if (playing.pieces) {
        warning = " That's short, so it's played in pieces of 3 ms; the sound is the same.";
    }
    ctx_.report.set(fmt::format("Delay {:.0f} ms.{}", ms(output_.delay_s), warning));
    if (playing.raised) ctx_.report.set(longer_lead_sentence(playing));
}

dialog::List OutputSide::output_list() const {
    dialog::List list;
    list.title = "Sound output";
    list.kind = ListKind::Outputs;
    list.rows = {
        {"shared",
         "Shared\tthrough the system's mixer, with every other program's sound; the delay goes down to 20 ms"},
        {"exclusive",
         "Exclusive\tthe sound card for the player alone: heard sooner, the delay goes down to 15 ms; other "
         "programs are silent on it meanwhile"},
    };
    list.selected = output_.mode == OutputMode::Exclusive ? 1 : 0;
    return list;
}

void OutputSide::choose_output(std::string_view key) { set_output(key == "exclusive"); }

void OutputSide::step_dynamics(bool up) {
    const double own_db = std::round(bank_.measure_own_range().range_db);
    const double dynamics_db = bank_.engine_spec().dynamics;
    const double from_db = dynamics_db > 0.0 ? dynamics_db : own_db;
    const double next_db = std::clamp(from_db + (up ? 1.0 : -1.0), DYNAMICS_LEAST_DB, DYNAMICS_MOST_DB);
    bank_.set_dynamics(next_db == own_db ? 0.0 : next_db);
    if (core_.settings_path) {
        keep_setting(*core_.settings_path, "dynamics", tarnvik_core::numbers::text(bank_.engine_spec().dynamics));
    }
    bank_.rebuild_all();
    ctx_.report.set(fmt::format("Dynamic range: {}.", dynamics_said()));
}

std::string OutputSide::dynamics_said() const {
    const double dynamics_db = bank_.engine_spec().dynamics;
    if (const OwnRange* own = bank_.own_range_of_edited()) {
        return dynamics_db > 0.0 ? fmt::format("{:.0f} dB (the sound's own {:.0f})", dynamics_db, own->range_db)
                                 : fmt::format("the sound's own, {:.0f} dB", own->range_db);
    }
    return dynamics_db > 0.0 ? fmt::format("{:.0f} dB", dynamics_db) : std::string("the sound's own");
}

void OutputSide::step_volume(bool up) {
    const double step_db = up ? VOLUME_STEP_DB : -VOLUME_STEP_DB;
    set_volume(std::clamp(volume_db_ + step_db, -VOLUME_LIMIT_DB, VOLUME_LIMIT_DB));
    ctx_.report.set(fmt::format("Volume {:+.0f} dB.", volume_db_));
}

void OutputSide::set_volume(double volume_db) {
    volume_db_ = volume_db;
    player().stats->volume_db.store(static_cast<float>(volume_db_), std::memory_order_relaxed);
}

void OutputSide::toggle_mute() {
    output_.muted = !output_.muted;
    // While MIDI out plays the notes elsewhere the player stays silent after unmuting.
    player().stats->muted.store(output_.muted || midi_out_.on(), std::memory_order_relaxed);
    ctx_.report.set(output_.muted ? fmt::format("Muted. {} is still playing; Mute again unmutes it.", product::get().name)
                                : "Unmuted.");
}

void OutputSide::set_host_label(std::string label) { host_label_ = std::move(label); }

void OutputSide::update_meters() {
    player::Stats& shared = *player().stats;
    // One exchange each, so a peak between two ticks is counted exactly once.
    const std::array<float, 2> peaks{shared.peak_left.take(), shared.peak_right.take()};
    meters_.fall(peaks, shared.limiting_db.take());
    diag_tick();
    meters_.hold_peaks(peaks, ctx_.now());
}

void OutputSide::diag_tick() {
    player::Stats& shared = *player().stats;
    const std::optional<Period> period = take_period(shared);
    if (!period) return;
    const Moment moment{
        .now = ctx_.now(),
        .cpu_s = platform::process_cpu_seconds(),
        .frames = core_.frames,
        .layers_on = static_cast<std::size_t>(std::ranges::count(bank_.on(), true)),
        .rate_hz = player().clock->rate,
        .device_frames = shared.device_frames.load(std::memory_order_relaxed),
        .dropouts = shared.dropouts.load(std::memory_order_relaxed),
        .late_notes = shared.late_notes.load(std::memory_order_relaxed),
    };
    core_.stats.add(*period, moment, product::get().name);
}

void OutputSide::add_view(LiveView& view) const {
    const player::Player& playing = player();
    view.output_mode = mode();
    view.host_label = host_label_.value_or("");
    view.dynamics = dynamics_said();
    view.volume_db = volume_db_;
    view.muted = muted();
    view.top.output = playing.output_name();
    view.top.delay_ms = delay_s() * 1000.0;
    view.panels.last_note = playing.touch->last();
    view.meters = MetersView{meters_.level, meters_.hold, meters_.limiter};

    const player::Stats& stats = *playing.stats;
    StatsView& shown = view.stats;
    shown.load_percent = static_cast<double>(stats.load.load(std::memory_order_relaxed)) / 10.0;
    shown.voices = stats.voices.load(std::memory_order_relaxed);
    shown.dropouts = stats.dropouts.load(std::memory_order_relaxed);
    shown.dropouts_seen = core_.stats.reset_mark;
    shown.late_notes = stats.late_notes.load(std::memory_order_relaxed);
    shown.ringing = stats.retired_engines.load(std::memory_order_relaxed);
    shown.recorded_s = static_cast<double>(stats.take_frames.load(std::memory_order_relaxed)) / playing.clock->rate;
    for (std::size_t c = 0; c < shown.band_levels.size(); ++c)
        shown.band_levels[c] = stats.levels[c].load(std::memory_order_relaxed);

    view.pacing.voices = shown.voices;
    view.pacing.meter_level = std::max(meters_.level[0], meters_.level[1]);
}

}  // namespace tarnvik::live
