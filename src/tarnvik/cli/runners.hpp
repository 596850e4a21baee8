#pragma once
// cli/: the command-line tool: its command table, one runner per command, their inputs and reports.
//
// The tool's commands, one runner each, and the main routine that reads the
// command line and dispatches to them. Runners write to the streams they are
// given (standard output and standard error in the tool), so checks can run
// them in-process.
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <string>

#include "tarnvik/cli/args.hpp"

namespace tarnvik::product {
struct Product;
}

namespace tarnvik {

struct Streams {
    std::ostream& out;  // listings, JSON documents, result lines for scripts
    std::ostream& err;  // progress, warnings, errors
};

// A failed render: status 1 up to and including building the sound, 2 when
// one of its files cannot be written.
struct RenderFailure {
    std::uint8_t status;
    std::string message;
};

// Renders a MIDI file or an event-list text offline to FLAC or WAV, with the
// optional band level, peak normalisation and loudness target in that order,
// then the reports. Prints only on the error stream. No output replaces an
// input: checked before the work, and again as each file is written (a link
// re-pointed meanwhile), status 2 then with "{output}: would overwrite the input".
std::expected<void, RenderFailure> render_with(RenderArgs args, Streams streams);

// What a check of the render changes.
struct RenderTestSettings {
    std::function<void()> before_writes;  // once the sound is made, before the files that follow it are written
};

// The same with the check's settings.
std::expected<void, RenderFailure> render_with(RenderArgs args, Streams streams, RenderTestSettings test);

// Writes the impulse responses of a reverb setting as a 32-bit float WAV file.
std::expected<void, std::string> write_room(RoomArgs args);

// The listings; they cannot fail.
void list_presets(bool json, Streams streams);
void list_params(bool json, Streams streams);
void list_selections(bool json, Streams streams);

// Measures each file; the exit status: 0, or 1 after printing "error: {}: {}"
// for the first file that cannot be read.
int measure_loudness(const LoudnessArgs& args, Streams streams);

namespace play {
// Plays in real time until --duration, the end of the file's sound, or SIGINT
// or SIGTERM; prints on the error stream. The exit status: 0; 2 with
// "error: {}" when it cannot play; 128 + the signal that stopped it.
int run(PlayArgs args, Streams streams);
}  // namespace play

namespace video {
// Makes a song video of a MIDI file (into the edition's videos folder, or
// moved to --output) and prints its result line on the output stream. The
// exit status: 0; 1 for a picture (not built yet); 2 with "error: {}";
// 128 + the signal that cancelled it, after "error: The video was cancelled.
// Nothing was saved.".
int run(VideoArgs args, Streams streams);

namespace make {
struct TestSettings;
}
// The same with the job's test settings.
int run(VideoArgs args, Streams streams, make::TestSettings test);
}  // namespace video

namespace compare {
// Plays rendered versions of pieces in the terminal, switching between them
// (or lists them with --list). The exit status: 0; 2 with "error: {}";
// 128 + the signal that stopped it.
int run(CompareArgs args, Streams streams);
}  // namespace compare

// Plays a MIDI file to a MIDI output port until it ends or a key is pressed on
// the terminal `keys` (standard input in the tool), or lists the output ports.
// Gives the exit status (0, or 128 + the signal that stopped it) or the
// failure's sentence.
std::expected<int, std::string> send_song(const midiout::SendArgs& args, Streams streams, int keys);

// Runs one parsed command and gives the process's exit status.
int run(Command command, Streams streams);

// The tool: sets the edition, reads the arguments (the program's path first),
// runs the command and gives the exit status.
int main(const product::Product& product, int argc, char** argv);

}  // namespace tarnvik
