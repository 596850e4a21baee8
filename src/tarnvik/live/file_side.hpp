#pragma once
// The file side of the live state: the loaded MIDI file with its transport
// (file_play.cpp) and its render to audio (file_side.cpp). MIDI out plays the file on its port through the
// follower this side holds for it; MIDI out's side, above this one, opens,
// closes, plays and stops the file where MIDI out follows it (`MidiOutSide::open_file`).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tarnvik/live/context.hpp"
#include "tarnvik/live/file_play.hpp"
#include "tarnvik/live/file_render.hpp"
#include "tarnvik/live/midi_side.hpp"
#include "tarnvik/live/view.hpp"
#include "tarnvik/video/hand.hpp"

namespace tarnvik::midiout {
class Sink;
}

namespace tarnvik::live {

class SlotBank;
class TakeDesk;

class FileSide {
public:
    // `bank` and `midi` are read for a render (the sound spec, the preset's
    // name, the slots on, the touch curve); `takes` holds the level and ending
    // of the files written.
    FileSide(Context context, const TakeDesk& takes, const SlotBank& bank, const MidiSide& midi);

    // [section] the loaded file and its transport (file_play.cpp)

    // Closes any loaded file first; a file that cannot be read or parsed leaves none.
    void load_file(const std::filesystem::path& path, bool play);
    // Closes the loaded file; its follower silences the MIDI out port.
    void stop_file();
    // Seeks are clamped into the file.
    void set_origin(std::optional<double> seconds);
    void to_origin();
    void jump_file(double seconds);
    // The file's buttons and keys, with a file loaded (with MIDI out's part:
    // `MidiOutSide::play_stop`, `MidiOutSide::play_from_start`): Stop of a
    // playing file, Play from the start point of a playing one, Clear start
    // point, and the jumps of -5 and +5 s.
    void stop_playing();
    void back_to_start();
    void clear_start();
    void jump(int seconds);

    // [section] MIDI out's hold on the file

    // The file's follower on the MIDI out port goes, silencing its port.
    void drop_follower();
    // A new follower plays the file's notes into `sink` while `on` is set;
    // only with a file of notes loaded (`loaded()->song`).
    void follow(std::unique_ptr<midiout::Sink> sink, std::string port, std::shared_ptr<const std::atomic<bool>> on);
    // The loaded file plays to the MIDI out port (true) or the player: both
    // take it up from the same place, the start point or where it is now.
    void send_to_port(bool on);

    // [section] render (file_side.cpp)

    // RenderFile: renders the loaded file as `heard`, or stops the running render.
    void render_file(Heard heard);

    // [section] the tick's stages

    // 13. The result of a file render (the video side then starts a waiting video).
    void take_render_result();
    // 20. The end of a played file, told once over an empty status line.
    void tell_file_finished();
    // The live state closes: the running render is stopped and waited for, then
    // the loaded file's threads end.
    void close() {
        rendering_.reset();
        loaded_.reset();
    }

    // [section] queries

    // The loaded file, read only; none when no file is loaded.
    const FilePlay* loaded() const { return loaded_ ? &*loaded_ : nullptr; }
    // The file as the window shows it; none when no file is loaded.
    // Its part of the window's view: the loaded file (in the top bar too), the
    // render running and its progress, and what the pacing reads of both.
    void add_view(LiveView& view) const;
    // A render runs.
    bool rendering() const { return rendering_ != nullptr; }
    // Thousandths of the running render done; none while none runs.
    std::optional<std::uint32_t> render_progress() const {
        return rendering_ ? std::optional(rendering_->progress()) : std::nullopt;
    }

private:
    Context ctx_;
    const TakeDesk& takes_;
    const SlotBank& bank_;
    const MidiSide& midi_;
    std::optional<FilePlay> loaded_;  // its threads end before the player goes
    std::unique_ptr<Rendering> rendering_;  // the running render; let go, it is stopped and waited for
};

}  // namespace tarnvik::live
