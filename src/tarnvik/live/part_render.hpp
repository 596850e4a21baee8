#pragma once
// Part renders for the companion program: one part file (an event list or a
// MIDI file) rendered offline with the sound heard now, into a 32-bit float
// WAV file, answered with "/tq/rendered". The render has engines of its own;
// nothing of the live player is touched.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    std::shared_ptr<std::atomic<bool>> busy;  // cleared just before the answer
};

// The answer: ("done", "{} s, {} layer{}{}") or ("error", the reason).
struct PartAnswer {
    std::string kind;
    std::string text;
};

// Whether a peer may have a WAV file written at `out`: an absolute path ending
// in ".wav" (any case) whose folder exists. The write itself refuses links,
// devices, FIFOs and folders at the moment it writes.
std::optional<std::string> refuse_output(const std::filesystem::path& out);

// Shapes every note-on velocity above 0 by the curve, when it applies to all notes.
void apply_touch(const std::optional<touch::Touch>& touch, std::vector<tarnvik_core::midi::Event>& events);

// Renders the job's part and writes its file, on the calling thread.
PartAnswer render_part(const PartJob& job);

// Starts the render on a thread of its own, never joined: it clears `busy`
// and answers the asker when it ends.
void render_part_in_background(PartJob job);

}  // namespace tarnvik::live
