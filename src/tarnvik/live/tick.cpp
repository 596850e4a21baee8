// The live state's housekeeping of one frame: twenty stages in a fixed order.
// Each stage does its real work only when its deadline has passed, its cadence
// is due or a message waits; otherwise it is one comparison or one empty
// receive, so an idle tick costs next to nothing. When two stages write the
// status line in one tick, the later one wins.
#include "tarnvik/live/app.hpp"

#include <algorithm>

#include "tarnvik/platform/cpu_time.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live {

void App::tick() {
    sound_.publish_keyboard_channel();
    takes_.end_finished_replay();
    follow_midi_out_with_thru();
    sound_.apply_due_edit();
    presets_.find_previous_and_next();
    look_for_midi_ports();
    osc_.retry_osc();
    sound_.install_built_engines();
    sound_.keep_own_range();
    takes_.collect_takes();
    take_file_box_result();
    takes_.collect_finished_jobs();
    file_.take_render_result_and_start_video();
    osc_.answer_video_request();
    follow_video_job();
    osc_.answer_render_request();
    osc_.answer_channels_request();
    osc_.answer_space_request();
    osc_.answer_preset_request();
    update_meters();
}

// 3. MIDI thru is on exactly while MIDI out is on.
void App::follow_midi_out_with_thru() {
    if (midi_out_.on() != midi.thru_on) set_thru(midi_out_.on());
}

// 6. MIDI input and output ports looked for again, once a second.
void App::look_for_midi_ports() {
    const Instant looked_at = midi.check_at;
    check_midi_in();
    // The MIDI out port is looked for in the same look-up, after the input.
    midi_out_.look_for_midi_out(midi.check_at != looked_at);
}

// 11. The MIDI file chosen in the file-open box.

// 15. Progress and result of the running video job.
void App::follow_video_job() {}

// 20. Meters, peak hold, the statistics' second and the end of a played file.
void App::update_meters() {
    player::Stats& shared = *output.player->stats;
    // One exchange each, so a peak between two ticks is counted exactly once.
    const std::array<float, 2> peaks{shared.peak_left.take(), shared.peak_right.take()};
    output.meters.fall(peaks, shared.limiting_db.take());
    diag_tick();
    output.meters.hold_peaks(peaks, now());
    file_.tell_file_finished();
}

void App::diag_tick() {
    player::Stats& shared = *output.player->stats;
    const std::optional<Period> period = take_period(shared);
    if (!period) return;
    const Moment moment{
        .now = now(),
        .cpu_s = platform::process_cpu_seconds(),
        .frames = core.frames,
        .layers_on = static_cast<std::size_t>(std::ranges::count(sound_.on(), true)),
        .rate_hz = output.player->clock->rate,
        .device_frames = shared.device_frames.load(std::memory_order_relaxed),
        .dropouts = shared.dropouts.load(std::memory_order_relaxed),
        .late_notes = shared.late_notes.load(std::memory_order_relaxed),
    };
    core.stats.add(*period, moment, product::get().name);
}

}  // namespace tarnvik::live
