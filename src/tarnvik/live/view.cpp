// The live state's snapshot for the window: copied out of the sides' records
// once a frame, after the tick; each side builds its own part (its slots,
// knobs, keys, takes, statistics, file and video), and this puts them together. It asks the system nothing (no port lists), so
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
    return std::visit([](const auto& box) -> BoxView { return box; }, *open);
}

}  // namespace

LiveView App::view() const {
    LiveView v;
    v.status = status_.line();
    v.box = box_view(box_.shown());
    v.preset_name = sound_.bank().preset_name();
    v.unsaved = sound_.bank().unsaved();
    v.output_mode = output_.mode();
    v.host_label = output_.host_label().value_or("");
    v.dynamics = output_.dynamics_said();
    v.dynamics_db = sound_.bank().engine_spec().dynamics;
    if (const OwnRange* own = sound_.bank().own_range_of_edited()) v.own_range_db = own->range_db;
    v.volume_db = output_.volume_db();
    v.muted = output_.muted();
    v.fine = core.fine;
    v.sliders = sound_.knobs().sliders();
    v.comparing = sound_.comparison().comparing() != nullptr;
    v.quit = core.quit;

    const player::Player& playing = output_.player();
    v.top = TopBar{
        .preset_name = sound_.bank().preset_name(),
        .has_previous = presets_.has_previous(),
        .has_next = presets_.has_next(),
        .midi_in = midi_.input_name(),
        .osc_port = osc_.listening() ? osc_.service()->port : std::uint16_t{0},
        .file = file_.loaded() ? file_name(file_.loaded()->path) : std::string(),
        .output = playing.output_name(),
        .delay_ms = output_.delay_s() * 1000.0,
    };

    v.slots = sound_.bank().slot_views();
    v.knobs = sound_.knobs().knob_views();
    v.panels = PanelsView{
        .engine = knob_display::engine_of(sound_.bank().edited()),
        .reverb_type = sound_.knobs().reverb_type(),
        .space = sound_.knobs().selections(),
        .touch = midi_.touch(),
        .touch_input = midi_.touch_input(),
        .last_note = playing.touch->last(),
        .preset_id = presets_.opened() && presets_.opened()->name == sound_.bank().preset_name() ? presets_.opened()->id
                                                                                            : std::string(),
        .organ_switch = sound_.knobs().organ_switch(),
    };

    const Meters& meters = output_.meters();
    v.meters = MetersView{meters.level, meters.hold, meters.limiter};

    v.file = file_.file_view();

    v.take = takes_.view();
    v.take.rendering = file_.rendering();

    v.ports = PortsView{
        .midi_in = v.top.midi_in,
        .midi_in_wanted = midi_.wanted(),
        .midi_out = midi_out_.port(),
        .midi_out_on = midi_out_.on(),
        .osc_port = osc_.port(),
        .osc_listening = osc_.listening(),
    };

    v.keys = midi_.keys_view();
    v.stats = output_.stats_view();
    if (const auto done = file_.render_progress()) v.stats.render_percent = *done / 10.0;

    v.video = video_.view();

    v.pacing = Pacing{
        .voices = playing.stats->voices.load(std::memory_order_relaxed),
        .meter_level = std::max(meters.level[0], meters.level[1]),
        .record_state = v.take.record_state,
        .file_playing = v.file && v.file->playing,
        .busy = sound_.builds().building() || file_.rendering() || video_.making(),
        .edit_waiting = sound_.bank().edit_waiting(),
        .frames = core.frames,
    };
    return v;
}

}  // namespace tarnvik::live
