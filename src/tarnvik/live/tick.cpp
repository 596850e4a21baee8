// The live state's housekeeping of one frame: twenty stages in a fixed order.
// Each stage does its real work only when its deadline has passed, its cadence
// is due or a message waits; otherwise it is one comparison or one empty
// receive, so an idle tick costs next to nothing. When two stages write the
// status line in one tick, the later one wins.
#include "tarnvik/live/app.hpp"

#include "tarnvik/player/player.hpp"

namespace tarnvik::live {

void App::tick() {
    sound_.bank().publish_keyboard_channel();
    takes_.end_finished_replay();
    midi_.follow_midi_out();  // 3. MIDI thru is on exactly while MIDI out is on
    sound_.bank().apply_due_edit();
    presets_.find_previous_and_next();
    look_for_midi_ports();
    osc_.retry_osc();
    sound_.bank().install_built_engines();
    sound_.bank().keep_own_range();
    takes_.collect_takes();
    take_file_box_result();
    takes_.collect_finished_jobs();
    file_.take_render_result();
    if (!file_.rendering()) video_.open_waiting_request();  // 13. then the command line's video
    if (auto ask = osc_.video_ask()) video_.answer_video_request(*ask);  // 14. only while OSC runs
    video_.follow_video_job();
    osc_.answer_render_request();
    osc_.answer_channels_request();
    osc_.answer_space_request();
    osc_.answer_preset_request();
    output_.update_meters();     // 20. meters, peak hold and the statistics' second,
    file_.tell_file_finished();  //     then the end of a played file
}

// 6. MIDI input and output ports looked for again, once a second.
void App::look_for_midi_ports() {
    // The MIDI out port is looked for in the same look-up, after the input.
    midi_out_.look_for_midi_out(midi_.look_for_ports());
}

}  // namespace tarnvik::live
