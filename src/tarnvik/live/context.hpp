#pragma once
// live/: the live state: one playing instrument composed of sides (sound slots, preset shelf, MIDI, take desk,
// file, video, OSC, MIDI out, output), one view out and actions in; the window, the plug-in and the video maker use it.
//
// What every side of the live state shares: the reporter to the status line,
// the box side (the one open box), the settings (the core), the player (the output record, which only the
// output side replaces), and the seams the live state was built with (the
// clock, the engine builder, the devices, the file box). A side takes a
// `Context` and references to the few other sides it calls; it never reaches
// through `App`.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "tarnvik/browse.hpp"
#include "tarnvik/live/box_side.hpp"
#include "tarnvik/live/sound/own_range.hpp"
#include "tarnvik/live/clock.hpp"
#include "tarnvik/live/core.hpp"
#include "tarnvik/live/output.hpp"
#include "tarnvik/live/slots.hpp"
#include "tarnvik/live/status.hpp"
#include "tarnvik/player/player.hpp"

namespace tarnvik::live {

// What a live state is built with besides its options: the programs take the
// defaults; tests move the clock by hand and hand out engines of their own.
struct Seams {
    std::shared_ptr<const Clock> clock = steady_clock();
    EngineBuilder build_engine = build_from_spec();
    RangeMeasure measure_range = measure_from_levels();
    player::Devices devices;  // the output's rate and the system's mixer, unless tests stand in for them
    // Opens the MIDI file box with the remembered folder and the loaded file.
    std::function<browse::FileAnswer(const std::optional<std::filesystem::path>&,
                                     const std::optional<std::filesystem::path>&)>
        file_box = browse::midi_file;
};

struct Context {
    Core& core;
    Output& output;
    const Seams& seams;
    Reporter report;  // the status line: what a side has to say
    BoxSide& box;     // the one open box: a side asks it to open or close one

    Instant now() const { return seams.clock->now(); }
};

}  // namespace tarnvik::live
