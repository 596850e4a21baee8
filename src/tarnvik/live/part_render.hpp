#pragma once
// Part renders for the companion program: one part file (an event list or a
// MIDI file) rendered offline with the sound heard now, into a 32-bit float
// WAV file, answered with "/tq/rendered". The render has engines of its own;
// nothing of the live player is touched. It runs as a job of its own, and the
// tick answers the asker once it has ended.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnvik/base/job.hpp"
#include "tarnvik/live/slots.hpp"
#include "tarnvik/osc/requests.hpp"
#include "tarnvik/player/touch.hpp"
#include "tarnvik_core/midi.hpp"

namespace tarnvik::live {

// Everything a part render uses, copied from the live state when it starts.
struct PartJob {
    osc::RenderAsk ask;
    Heard heard;
    std::optional<touch::Touch> touch;  // the MIDI input's curve, if one is connected
    EngineSpec spec;
    EngineBuilder build;
    double rate_hz = 48000.0;
};

// The answer: ("done", "{} s, {} layer{}{}") or ("error", the reason).
struct PartAnswer {
    std::string kind;
    std::string text;
};

// Whether a peer may have a WAV file written at `out`: an absolute path ending
// in ".wav" (any case) whose folder exists. The write itself refuses links,
// devices, FIFOs and folders at the moment it writes; the render refuses an
// output that is the part with "{out}: would overwrite the input".
std::optional<std::string> refuse_output(const std::filesystem::path& out);

// The sound of the heard layers for an offline render (a part, the loaded file,
// a video): a layer mixer at `rate_hz` with each layer's engine, built by
// `build` with `spec`, in its slot with its settings, in the room slot's room;
// a room slot's layer that is only lent for its room is silent. Or the first
// build's sentence.
std::expected<std::unique_ptr<tarnvik_core::stream::layers::LayerMix>, std::string> heard_mix(
    const Heard& heard, const EngineSpec& spec, const EngineBuilder& build, double rate_hz);

// Shapes every note-on velocity above 0 by the curve, when it applies to all notes.
void apply_touch(const std::optional<touch::Touch>& touch, std::vector<tarnvik_core::midi::Event>& events);

// Renders the job's part and writes its file, on the calling thread. Once
// `control` is cancelled the render stops within one block and the file is
// not written.
PartAnswer render_part(const PartJob& job, const base::JobControl& control);

// A part render running, and the request it answers.
struct RunningPart {
    osc::RenderAsk ask;
    base::Job<PartAnswer> job;
};

// Starts the render as a job of its own. Letting it go stops it.
RunningPart start_part_render(PartJob job);

// Once the render has ended, answers its asker (a render that failed without
// an answer answers that the part could not be rendered) and returns true;
// false while it runs. Never waits.
bool answer_when_ended(RunningPart& running);

}  // namespace tarnvik::live
