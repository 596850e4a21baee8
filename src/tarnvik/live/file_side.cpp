// The file side's render to audio: starting, stopping and collecting the
// render of the loaded file.
#include "tarnvik/live/file_side.hpp"

#include <fmt/format.h>

#include "tarnvik/live/sound/slot_bank.hpp"
#include "tarnvik/live/take_desk.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/sentence.hpp"

namespace tarnvik::live {

FileSide::FileSide(Context context, const TakeDesk& takes, const SlotBank& bank, const MidiSide& midi)
    : ctx_(context), takes_(takes), bank_(bank), midi_(midi) {}

void FileSide::render_file(Heard heard) {
    // A host has no file render: the request is ignored without a report.
    if (ctx_.output.mode == player::OutputMode::Host) return;
    // A second Render while one runs acts as its stop. The job is only cancelled here; its stop
    // result is collected later by take_render_result.
    if (rendering_) {
        rendering_->cancel();
        ctx_.report.set("Stopping the render.");
        return;
    }
    if (!loaded_) {
        ctx_.report.set(
            "Open a MIDI file first. Render to audio then writes it as audio with the sound as it is.");
        return;
    }
    if (heard.layers.empty()) {
        ctx_.report.set("Nothing is heard: every layer is muted, so there's nothing to render.");
        return;
    }
    // Worked out before `heard` is moved into the job below.
    std::string left_out = left_out_text(bank_.on(), heard);
    FileRender job{
        .file = loaded_->path,
        .folder = ctx_.core.recordings,
        .heard = std::move(heard),
        .touch = midi_.touch(),
        .spec = bank_.engine_spec(),
        .build = ctx_.seams.build_engine,
        .rate_hz = ctx_.output.player->clock->rate,
        .level = takes_.file_level(),
        .ending = takes_.file_ending(),
        .stem = render_stem(loaded_->path, bank_.preset_name()),
        .left_out = std::move(left_out),
    };
    rendering_ = std::make_unique<Rendering>(std::move(job));
    ctx_.report.set("Rendering the file to audio. Press Render again to stop it.");
}

void FileSide::take_render_result() {
    if (!rendering_) return;
    std::optional<RenderResult> result = rendering_->poll();
    if (!result) return;
    // Released before reporting, so rendering() reads false from here on.
    rendering_.reset();
    if (!*result) {
        const std::string& error = result->error();
        if (error.empty()) ctx_.report.set("The render failed.");
        else if (error.starts_with("The render was stopped")) ctx_.report.set(error);
        else ctx_.report.set(fmt::format("The render failed: {}.", without_full_stops(error)));
        return;
    }
    auto& [report, path] = **result;
    // The saved-audio box opens only when no other box is showing; the report line is set either
    // way.
    if (!ctx_.box.is_open()) ctx_.box.open<dialog::AudioSaved>(path, report);
    ctx_.report.set(std::move(report));
}

}  // namespace tarnvik::live
