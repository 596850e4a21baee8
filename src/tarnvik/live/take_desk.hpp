#pragma once
// The take desk of the live state: the keyboard's take (record, replay once
// or round and round) and Record, which keeps what the instrument plays as
// files, and the Files choices (the level and the ending of what Render and
// Record write).
//
//   TakeRecord ─► the player's key take ─► keytake::Take ─► TakePlay ─► replay
//   Record ─► the render thread's Rec messages ─► collect_takes ─► Take ─► a take writer (a job)
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tarnvik/live/context.hpp"
#include "tarnvik/live/midi_side.hpp"
#include "tarnvik/live/takes.hpp"
#include "tarnvik/live/view.hpp"

namespace tarnvik::live {

class SlotBank;

class TakeDesk {
public:
    // `bank` gives the keyboard slot's channel and `midi` the thru port a replay plays on.
    TakeDesk(Context context, const SlotBank& bank, const MidiSide& midi);

    // [section] actions

    // TakeRecord: starts the keyboard's take, or ends it and keeps what was played.
    void take_record();
    // TakePlay: plays the keyboard's take (ending a recording first), or stops its replay.
    void take_play();
    // TakeLoop: the replay goes round and round, or plays once.
    void take_loop();
    // Record: arms, disarms or ends the recorded take, by the player's record state.
    void record();
    // The Files list's row `key`: a level or an ending.
    void choose_file_option(std::string_view key);
    // Takes every waiting recording message; `final` writes a take still open
    // at once on this thread (a restart of the player side, closing).
    void collect_takes(bool final = false);
    // Closing: a take being recorded is ended and written, every writer waited for.
    void close_takes();

    // [section] the tick's stages

    // 2. A keyboard-take replay that has played to its end is let go.
    void end_finished_replay();
    // 12. Finished take writers report.
    void collect_finished_jobs();

    // [section] queries

    // The keyboard's last finished take; none yet.
    const keytake::Take* take() const { return takes_.take.get(); }
    bool replaying() const { return takes_.playing.has_value(); }
    bool looping() const { return takes_.take_loop->load(std::memory_order_relaxed); }
    // A recorded take is being received.
    bool recording() const { return takes_.recording.has_value(); }
    // Take files being written.
    std::size_t writing() const { return takes_.jobs.size(); }
    const tarnvik_core::loudness::FileLevel& file_level() const { return takes_.file_level; }
    tarnvik_core::loudness::FileEnding file_ending() const { return takes_.file_ending; }
    // The takes as the window shows them; a render running (`rendering`) is the file side's to tell.
    // Its part of the window's view: the takes, and the record state the pacing reads.
    void add_view(LiveView& view) const;

private:
    // Ends the take being received and writes it: on a worker, or (`final`) at once.
    void finish_take(std::uint64_t cut_frames, bool final);
    // ", round and round" while the keyboard's take loops.
    std::string loop_text() const;

    Context ctx_;
    const SlotBank& bank_;
    const MidiSide& midi_;
    Takes takes_;
};

}  // namespace tarnvik::live
