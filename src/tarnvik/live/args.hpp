#pragma once
// The options of one run of the instrument (`LiveArgs`, with the shared sound
// options and the make-video options flattened into it): what the window
// program's command line gives (cli/window.hpp), or what the plug-in sets as
// a value (live/hosted.hpp).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tarnvik/sound_options.hpp"
#include "tarnvik/video/hand.hpp"

namespace tarnvik::live {

inline constexpr double DEFAULT_DELAY = 0.02;  // s

struct LiveArgs {
    std::optional<std::filesystem::path> file;  // the MIDI file to start playing
    std::optional<std::string> midi_in;         // part of an input port's name
    double delay = DEFAULT_DELAY;               // s of render-ahead, 0..2
    std::uint16_t osc_in = 0;                   // OSC listening port (0: none); parsing starts from the edition's
    bool silent = false;
    bool exclusive = false;
    std::optional<std::string> midi_out;
    SoundArgs sound;
    std::optional<std::filesystem::path> settings;  // instead of the usual settings file
    video::hand::MakeVideoArgs video;
    std::optional<std::filesystem::path> home;   // no option: the data home, set by the start-up or the plug-in
    std::optional<std::uint32_t> host_rate;      // no option: the host's rate in Hz, set by the plug-in

    friend bool operator==(const LiveArgs&, const LiveArgs&) = default;
};

}  // namespace tarnvik::live
