// The live state's snapshot for the window: copied out of the sides' records
// once a frame, after the tick. It asks the system nothing (no port lists), so
// it costs a few string copies and one pass over the visible knobs.
#include <algorithm>
#include <atomic>

#include "tarnvik/knob_display/label.hpp"
#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/knob_display/values.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/takes.hpp"
#include "tarnvik/player/player.hpp"

namespace tarnvik::live {
namespace {

BoxView box_view(const std::optional<Dialog>& open) {
    if (!open) return std::monostate{};
    return std::visit(
        [](const auto& box) -> BoxView {
            if constexpr (std::is_same_v<std::decay_t<decltype(box)>, dialog::Video>) {
                return VideoBoxOpen{};
            } else {
                return box;
            }
        },
        *open);
}

// The keys heard now: the key ring read at the player clock's frame (a short
// hold of its reader lock), nothing while the test switch hides them.
KeysView keys_view(const player::Player& playing, const MidiSide& midi) {
    KeysView keys;
    keys.frame = playing.clock->now();
    keys.rate_hz = playing.clock->rate;
    if (!player::KEYS_OFF.load(std::memory_order_relaxed)) {
        const player::KeysHeard heard = playing.keys->at(keys.frame);
        keys.down = heard.down;
        keys.sustain = heard.pedals[0];
        for (std::size_t s = 0; s < keys.lit.size(); ++s) {
            keys.lit[s] = heard.lit[s].lit;
            keys.lit_at[s] = heard.lit[s].at;
        }
    }
    const ScreenKeys& screen = midi.screen_keys();
    if (screen.down) keys.mouse_key = screen.key;
    keys.letting_go = screen.letting_go(keys.frame);
    keys.screen_pedal = midi.screen_pedal();
    return keys;
}

}  // namespace

LiveView App::view() const {
    LiveView v;
    v.status = status_.line();
    v.box = box_view(core.dialog);
    v.preset_name = sound_.preset_name();
    v.unsaved = sound_.unsaved();
    v.output_mode = output_.mode();
    v.host_label = output_.host_label().value_or("");
    v.dynamics = output_.dynamics_said();
    v.dynamics_db = sound_.engine_spec().dynamics;
    if (const OwnRange* own = sound_.own_range_of_edited()) v.own_range_db = own->range_db;
    v.volume_db = output_.volume_db();
    v.muted = output_.muted();
    v.fine = core.fine;
    v.sliders = sound_.sliders();
    v.comparing = sound_.comparing() != nullptr;
    v.quit = core.quit;

    const player::Player& playing = output_.player();
    v.top = TopBar{
        .preset_name = sound_.preset_name(),
        .has_previous = presets_.has_previous(),
        .has_next = presets_.has_next(),
        .midi_in = midi_.input_name(),
        .osc_port = osc_.listening() ? osc_.service()->port : std::uint16_t{0},
        .file = file_.loaded() ? file_name(file_.loaded()->path) : std::string(),
        .output = playing.output_name(),
        .delay_ms = output_.delay_s() * 1000.0,
    };

    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        const bool edited = s == sound_.edit_slot();
        const auto& mix = sound_.mix(s);
        v.slots[s] = SlotView{
            .name = sound_.slot_name(s),
            .on = sound_.on()[s],
            .muted = sound_.muted()[s],
            .solo = sound_.solo()[s],
            .heard = sound_.heard(s),
            .edited = edited,
            .changed = sound_.slot_changed(s),
            .room = s == sound_.room_slot(),
            .level_db = mix.level_db,
            .octave = mix.octave,
            .delay_ms = mix.delay_ms,
            .channels = mix.channels,
        };
    }

    const std::optional<std::string_view> chosen = sound_.selected();
    for (std::string_view name : sound_.visible()) {
        const double value = sound_.edited().get(name);
        v.knobs.push_back(KnobView{
            .name = name,
            .label = knob_display::label(name),
            .value = value,
            .position = knob_display::knob_frac(name, value),
            .text = knob_display::fmt_knob(value, knob_display::known_row(name)),
            .chosen = chosen == name,
            .loaded = sound_.loaded().get(name),
            .loaded_position = knob_display::knob_frac(name, sound_.loaded().get(name)),
        });
    }
    v.panels = PanelsView{
        .engine = knob_display::engine_of(sound_.edited()),
        .reverb_type = sound_.reverb_type(),
        .space = sound_.selections(),
        .touch = midi_.touch(),
        .touch_input = midi_.touch_input(),
        .last_note = playing.touch->last(),
        .preset_id = presets_.opened() && presets_.opened()->name == sound_.preset_name() ? presets_.opened()->id
                                                                                            : std::string(),
        .organ_switch = sound_.organ_switch(),
    };

    const Meters& meters = output_.meters();
    v.meters = MetersView{meters.level, meters.hold, meters.limiter};

    v.file = file_.file_view();

    const std::uint8_t record_state = playing.stats->record_state.load(std::memory_order_relaxed);
    v.take = TakeView{
        .have_take = takes_.take() != nullptr,
        .replaying = takes_.replaying(),
        .looping = takes_.looping(),
        .summary = takes_.take() ? take_summary(*takes_.take()) : std::string(),
        .recording_keyboard = playing.take->recording(),
        .record_state = record_state,
        .writing = takes_.writing(),
        .rendering = file_.rendering(),
        .file_level = std::string(takes_.file_level().name()),
        .file_ending = std::string(tarnvik_core::loudness::name(takes_.file_ending())),
    };

    v.ports = PortsView{
        .midi_in = v.top.midi_in,
        .midi_in_wanted = midi_.wanted(),
        .midi_out = midi_out_.port(),
        .midi_out_on = midi_out_.on(),
        .osc_port = osc_.port(),
        .osc_listening = osc_.listening(),
    };

    v.keys = keys_view(playing, midi_);
    const player::Stats& stats = *playing.stats;
    v.stats = StatsView{
        .load_percent = static_cast<double>(stats.load.load(std::memory_order_relaxed)) / 10.0,
        .voices = stats.voices.load(std::memory_order_relaxed),
        .dropouts = stats.dropouts.load(std::memory_order_relaxed),
        .dropouts_seen = core.stats.reset_mark,
        .late_notes = stats.late_notes.load(std::memory_order_relaxed),
        .ringing = stats.retired_engines.load(std::memory_order_relaxed),
        .recorded_s = static_cast<double>(stats.take_frames.load(std::memory_order_relaxed)) / playing.clock->rate,
        .band_levels = {},
        .building = sound_.building(),
        .render_percent = {},
    };
    for (std::size_t c = 0; c < v.stats.band_levels.size(); ++c)
        v.stats.band_levels[c] = stats.levels[c].load(std::memory_order_relaxed);
    if (const auto done = file_.render_progress()) v.stats.render_percent = *done / 10.0;

    v.video = video_.view();

    v.pacing = Pacing{
        .voices = playing.stats->voices.load(std::memory_order_relaxed),
        .meter_level = std::max(meters.level[0], meters.level[1]),
        .record_state = record_state,
        .file_playing = v.file && v.file->playing,
        .busy = sound_.building() || file_.rendering() || video_.making(),
        .edit_waiting = sound_.edit_waiting(),
        .frames = core.frames,
    };
    return v;
}

}  // namespace tarnvik::live
