// Render to audio from the live state: starting, stopping and collecting the
// render of the loaded file.
#include <fmt/format.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/file_render.hpp"
#include "tarnvik/live/takes.hpp"
#include "tarnvik/sentence.hpp"

namespace tarnvik::live {
// Builds the "left out" part of the render report from the slots that are on but not heard. For
// example, with A, B and C on and B soloed, it gives ", without A and C (muted or not soloed)". It
// gives an empty string when every slot that is on is heard.
std::string App::left_out_text() const {
    std::vector<std::string> letters;
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        if (sound_.on()[s] && !sound_.heard(s)) letters.push_back(slot_letter(s));
    }
    if (letters.empty()) return "";
    return fmt::format(", without {} (muted or not soloed)", fmt::join(letters, " and "));
}

// Render works as a toggle: a press while a render runs cancels that render instead of starting a
// second one. Host mode ignores it. A render needs a loaded file and at least one heard layer.
void App::render_file() {
    if (output.mode == player::OutputMode::Host) return;
    if (rendering) {
        rendering->cancel();
        core.status.set("Stopping the render.");
        return;
    }
    if (!file) {
        core.status.set("Open a MIDI file first. Render to audio then writes it as audio with the sound as it is.");
        return;
    }
    Heard heard = sound_.heard_layers();
    if (heard.layers.empty()) {
        core.status.set("Nothing is heard: every layer is muted, so there's nothing to render.");
        return;
    }
    // The job is built from the sound, the touch setting, the clock rate, the level and the ending
    // as they are at this press.
    FileRender job{
        .file = file->path,
        .folder = core.recordings,
        .heard = std::move(heard),
        .touch = midi.touch,
        .spec = sound_.engine_spec(),
        .build = seams_.build_engine,
        .rate_hz = output.player->clock->rate,
        .level = takes.file_level,
        .ending = takes.file_ending,
        .stem = render_stem(file->path, sound_.preset_name()),
        .left_out = left_out_text(),
    };
    rendering = std::make_unique<Rendering>(std::move(job));
    core.status.set("Rendering the file to audio. Press Render again to stop it.");
}

// Polled: nothing happens until the render hands back a result. `rendering` is cleared before the
// result is reported, so the next Render press starts a new render. An empty error gets a generic
// message, a stop message is shown as it is, and any other error is wrapped after its full stops
// are removed.
void App::take_render_result() {
    if (!rendering) return;
    std::optional<RenderResult> result = rendering->poll();
    if (!result) return;
    rendering.reset();
    if (!*result) {
        const std::string& error = result->error();
        if (error.empty()) core.status.set("The render failed.");
        else if (error.starts_with("The render was stopped")) core.status.set(error);
        else core.status.set(fmt::format("The render failed: {}.", without_full_stops(error)));
        return;
    }
    auto& [report, path] = **result;
    // The saved box opens only when no other dialog is showing, so it never replaces one. The
    // status line gets the report either way.
    if (!core.dialog) core.dialog = Dialog{dialog::AudioSaved{path, report}};
    core.status.set(std::move(report));
}

void App::open_file_options() {
    if (output.mode == player::OutputMode::Host) return;
    core.dialog = Dialog{file_options_list(takes.file_level, takes.file_ending)};
}

// The key is matched against the file levels first and then against the endings. A name found in
// both changes only the level. An unknown key changes nothing and sets no status.
void App::choose_file_option(std::string_view key) {
    for (const auto& choice : tarnvik_core::loudness::FILE_LEVELS) {
        if (choice.name != key) continue;
        takes.file_level = choice.level;
        core.status.set(fmt::format("Files: {} ({}).", choice.name, choice.description));
        return;
    }
    for (const auto& choice : FILE_ENDINGS) {
        if (choice.name != key) continue;
        takes.file_ending = choice.ending;
        core.status.set(fmt::format("Files: {} ({}).", choice.name, choice.description));
        return;
    }
}

}  // namespace tarnvik::live
